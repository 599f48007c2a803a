// The main dialog's procedure: its start (interactive or batch), the commands (GO,
// pick, swap, Clear DB, the copy buttons, close), folder drops, and the settings file.
#include "ui/dialog_proc.h"

#include <sys/stat.h>
#include <climits>

// Only the narrow reader is used, so no text conversion is needed and the settings
// text is kept byte for byte. Debian's header compiles its template code only with
// SI_IMPLEMENTATION; it is instantiated here, which needs no library to link.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/jobs.h"
#include "app/start.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_guard.h"
#include "platform/log.h"
#include "platform/system.h"
#include "ui/controls.h"
#include "ui/layout.h"
#include "ui/outcome.h"
#include "ui/results.h"

namespace sondmark {

namespace {

constexpr std::intptr_t FALSE = 0;
constexpr std::intptr_t TRUE = 1;

constexpr const char* kDialogTitle = "Sondmark - Version " SONDMARK_VERSION_TEXT;

// The installed window layer's services; used on the dialog's thread only. Process-wide
// because Dlg_Proc keeps the dialog procedure's shape (a dialog, a message and its two
// parameters, with no room for a context) and the process runs one dialog at a time.
std::atomic<DialogHost*> Host{nullptr};

// The jobs of the installed host's dialog, or nullptr without a host.
Jobs* HostJobs() {
  DialogHost* host = Host.load();
  return host != nullptr ? &host->DialogJobs() : nullptr;
}

// True when the host's jobs run a batch check (BatchMode); false without a host.
bool HostBatchMode() {
  const Jobs* jobs = HostJobs();
  return jobs != nullptr && jobs->BatchMode();
}

// True while a check of the host's jobs runs; false without a host.
bool HostJobsRunning() {
  const Jobs* jobs = HostJobs();
  return jobs != nullptr && jobs->JobsRunning();
}

// The layout of the installed host's dialog, or nullptr.
std::shared_ptr<DialogLayout> HostLayout() {
  DialogHost* host = Host.load();
  return host != nullptr ? host->Layout() : nullptr;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// GO while this window's check runs: Stop. The jobs are asked to end and waited for in
// order (the scans, then the comparison); checksums already stored stay in the
// catalogue. A comparison that had ended anyway keeps its list; otherwise the list is
// emptied and the failure line says that the check was stopped.
void OnStop(WindowHandle dialog) {
  WriteLog(kNoWindow, "%s", "INN Stop\n");
  Jobs* jobs = HostJobs();
  if (jobs != nullptr) jobs->StopAllJobs();
  if (jobs == nullptr || !jobs->LastComparisonCompleted()) {
    if (const std::shared_ptr<DialogLayout> layout = HostLayout()) layout->SetListShowsTable(false);
    Windows().ListDeleteAll(ResultsListWindow.load());
    ShowStoppedOutcome(HostLayout().get(), dialog);
  }
  WriteLog(kNoWindow, "%s", "OUT Stop\n");
}

void OnGo(WindowHandle dialog) {
  Jobs* jobs = HostJobs();
  if (jobs == nullptr) return;
  if (!jobs->BatchMode() && jobs->JobsRunning()) {
    OnStop(dialog);
    return;
  }
  Windows().Invalidate(IDC_GO, true);
  WriteProbe(dialog);
  WriteLog(kNoWindow, "%s", "INN IDC_GO\n");
  Windows().ListDeleteAll(ResultsListWindow.load());
  ClearRunOutcome(HostLayout().get());
  Windows().SetText(IDC_COPY_NOTE, "");
  jobs->DoScanDir(dialog);
  // The earlier jobs have ended: the last run's checksum figures go, like its counters.
  Windows().SetText(IDC_CHECKSUMS_A, "");
  Windows().SetText(IDC_CHECKSUMS_B, "");
  WriteLog(kNoWindow, "%s", "OUT IDC_GO\n");
}

void OnPick(int id) {
  const WindowHandle box = id == IDC_PICK_A ? IDC_DIR_A : IDC_DIR_B;
  DialogHost* host = Host.load();
  if (host == nullptr) return;
  const std::string start = BoxText(box);
  if (const std::optional<std::string> chosen = host->PickFolder(start)) {
    Windows().SetText(box, *chosen);
  }
}

void OnSwap() {
  const std::string a = BoxText(IDC_DIR_A);
  const std::string b = BoxText(IDC_DIR_B);
  Windows().SetText(IDC_DIR_A, b);
  Windows().SetText(IDC_DIR_B, a);
}

// Clear DB. It never runs under a check: a check's rows and checksums going from under
// it would make its answer wrong (every file of A "without a copy" or none at all). While
// a check of this window runs, it does nothing and says so; otherwise it takes the
// catalogue's check lock without waiting, and while another program's check holds that
// lock it leaves the catalogue alone and says so. Before the first scan of the run there
// is no connection yet: the catalogue is opened (under the lock) first, so that the rows
// are really deleted before "DB Empty" is logged, and nothing is claimed when the
// catalogue cannot be opened (the open logs why). The window lets the lock go again
// afterwards; a batch run keeps it to its end.
void OnClearDb() {
  if (HostJobsRunning()) {
    WriteLog(IDC_LOG, "%s", kClearDbWhileChecking);
    return;
  }
  switch (LockCatalogueForCheck(false)) {
    case CatalogueLockResult::kAcquired: break;
    case CatalogueLockResult::kBusy: WriteLog(IDC_LOG, "%s", kClearDbWhileOtherCheck); return;
    case CatalogueLockResult::kFailed: WriteLog(IDC_LOG, "%s", kClearDbWithoutLock); return;
  }
  const bool open = CatalogueConnection() != nullptr ||
                    (OpenCatalogue() == 0 && CatalogueConnection() != nullptr);
  if (open) ClearCatalogue();
  if (!HostBatchMode()) UnlockCatalogueAfterCheck();
}

}  // namespace

std::string CopyNoteText(std::size_t paths, bool selectedOnly) {
  if (paths == 0) {
    return selectedOnly ? "Nothing copied: no row of the list is selected"
                        : "Nothing copied: the list is empty";
  }
  return "Copied " + std::to_string(paths) + (paths == 1 ? " path" : " paths") +
         " to the clipboard";
}

namespace {

// Copies the full paths of the selected result rows (or of all rows the list shows),
// one per line in list order, to the clipboard. Nothing is copied while the list does not show the
// table (after GO, before the comparison has shown its rows).
void OnCopy(bool selectedOnly) {
  DialogHost* host = Host.load();
  if (host == nullptr) return;
  std::vector<int> positions;
  // With a filter on, Copy All copies the rows shown.
  std::optional<std::vector<int>> shown = selectedOnly ? std::nullopt : host->ShownResultRows();
  const bool listed = selectedOnly || shown.has_value();
  if (listed) {
    positions = selectedOnly ? host->SelectedResultRows() : std::move(*shown);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }
  std::string text;
  std::size_t lines = 0;
  if (const std::shared_ptr<DialogLayout> layout = HostLayout();
      layout != nullptr && layout->ListShowsTable()) {
    std::lock_guard lock(ResultTableLock());
    if (ResultTable()) {
      const std::size_t rows = ResultTable()->GetSize();
      const auto append = [&](std::size_t row) {
        if (lines++ > 0) text.push_back('\n');
        text += JoinPath(ResultTable()->Cell(row, 1), ResultTable()->Cell(row, 2));
      };
      if (listed) {
        for (const int position : positions) {
          if (position >= 0 && static_cast<std::size_t>(position) < rows) {
            append(static_cast<std::size_t>(position));
          }
        }
      } else {
        for (std::size_t row = 0; row < rows; ++row) append(row);
      }
    }
  }
  if (lines > 0) host->SetClipboardText(text);
  Windows().SetText(IDC_COPY_NOTE, CopyNoteText(lines, selectedOnly));
}

void OnCancel(WindowHandle dialog) {
  DialogClosing() = true;
  WriteSettings(dialog);
  DeleteDialogGdiObjects();
  if (DialogHost* host = Host.load()) host->EndDialog(IDCANCEL);
}

// The settings file in the configuration folder (made when createFolder is set), or
// std::nullopt with *error set when there is no such folder (no usable HOME).
std::optional<std::string> SettingsFilePath(bool createFolder, int* error = nullptr) {
  const std::optional<std::string> folder = ConfigFolder(createFolder, error);
  if (!folder) return std::nullopt;
  return JoinPath(*folder, kSettingsFile);
}

// Reads the settings file at path into ini. Anything but a regular file (a folder, a
// device) is not handed to the reader, which would take its apparent size for the text's.
// Returns the reader's result, or SI_FILE with errno set.
SI_Error LoadSettings(CSimpleIniA& ini, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return SI_FILE;
  }
  return ini.LoadFile(path.c_str());
}

// True when something is at path, or it cannot be told that nothing is.
bool SettingsFileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// A directory box's text as the settings keep it. The file does not lie beside the
// current directory, so a relative text is kept as the absolute path that a check
// started now would take it for (made absolute the way the scan does it).
std::string SettingsValue(const std::string& text) {
  if (text.empty() || text.front() == '/') return text;
  return AbsolutePath(text);
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The INI reader and writer: section and key names without regard to case, as profile
// files have them; a value with blanks at either end is written in quotes and read back
// without them.
void PrepareIni(CSimpleIniA& ini) {
  ini.SetUnicode(true);
  ini.SetMultiKey(false);
  ini.SetMultiLine(false);
  ini.SetQuotes(true);
  ini.SetSpaces(false);
}

// Says in a box that the directories were not remembered in the file at path, and why.
void ReportSettingsNotSaved(std::string_view path, std::string_view what, int error) {
  std::string text = "The directories were not saved to ";
  text.append(path).append(": ").append(what);
  if (error != 0) text.append(" (").append(std::strerror(error)).append(")");
  text.append("\r\n");
  ShowMessageBox("Sondmark", text);
}

}  // namespace

void SetDialogHost(DialogHost* host) { Host.store(host); }

std::string LimitText(std::string_view text, std::size_t maxBytes) {
  return std::string(Utf8Prefix(text, maxBytes));
}

std::string BoxText(WindowHandle box) { return LimitText(Windows().GetText(box), kMaxBoxText); }

std::intptr_t Dlg_Proc(WindowHandle dialog, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam, const ColumnClick* click) {
  switch (message) {
    case WM_INITDIALOG: OnInitDialog(dialog); return FALSE;
    case WM_COMMAND: OnCommand(dialog, static_cast<int>(wParam & 0xFFFF)); return TRUE;
    case WM_SIZE:
      if (const std::shared_ptr<DialogLayout> layout = HostLayout()) {
        layout->StartLayoutForSize(dialog, static_cast<int>(wParam), static_cast<int>(lParam));
      }
      return TRUE;
    case WM_CLOSE:
      // The window layer turns the close into IDCANCEL after this returns FALSE.
      DialogClosing() = true;
      DeleteDialogGdiObjects();
      return FALSE;
    case WM_GETMINMAXINFO:
      if (lParam != 0) {
        // The message carries the structure's address in its integer parameter.
        auto* info = reinterpret_cast<MinMaxInfo*>(lParam);  // NOLINT(performance-no-int-to-ptr)
        info->minTrackWidth = kMinTrackWidth;
        info->minTrackHeight = kMinTrackHeight;
      }
      return FALSE;
    case WM_NOTIFY:
      if (wParam == static_cast<std::uintptr_t>(IDC_RESULTS) && lParam == LVN_COLUMNCLICK &&
          click != nullptr) {
        DialogHost* host = Host.load();
        ShowResults(click->column, host != nullptr ? host->Sort() : nullptr);
        if (const std::shared_ptr<DialogLayout> layout = HostLayout()) {
          layout->SetListShowsTable(true);
        }
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

JobHooks MainDialogJobHooks(const std::shared_ptr<DialogLayout>& layout) {
  JobHooks hooks;
  hooks.logBox = IDC_LOG;
  hooks.fullChecksumsBox = IDC_FULL_CHECKSUMS;
  hooks.directoryBox[0] = IDC_DIR_A;
  hooks.directoryBox[1] = IDC_DIR_B;
  hooks.dirsBox[0] = IDC_DIRS_A;
  hooks.dirsBox[1] = IDC_DIRS_B;
  hooks.dirsTotalBox[0] = IDC_DIRS2_A;
  hooks.dirsTotalBox[1] = IDC_DIRS2_B;
  hooks.filesBox[0] = IDC_FILES_A;
  hooks.filesBox[1] = IDC_FILES_B;
  hooks.checksumsBox[0] = IDC_CHECKSUMS_A;
  hooks.checksumsBox[1] = IDC_CHECKSUMS_B;
  hooks.closeCommand = IDCANCEL;
  hooks.clearCounters = ClearCounters;
  hooks.startLayout = [layout](WindowHandle dialog) {
    if (layout) layout->StartLayoutThread(dialog);
  };
  hooks.boxText = BoxText;
  hooks.showResults = [] { ShowResults(-1, nullptr, !HostBatchMode()); };
  hooks.setListShowsTable = [layout](bool shows) {
    if (layout) layout->SetListShowsTable(shows);
  };
  hooks.showRunOutcome = [layout](WindowHandle dialog, std::string_view pathA,
                                  std::string_view pathB, std::size_t unreadable) {
    ShowRunOutcome(layout.get(), dialog, pathA, pathB, unreadable);
  };
  return hooks;
}

void OnInitDialog(WindowHandle dialog) {
  WindowOps& windows = Windows();
  windows.SetText(dialog, kDialogTitle);
  ResultsListWindow = IDC_RESULTS;
  const std::shared_ptr<DialogLayout> layout = HostLayout();
  Jobs* jobs = HostJobs();
  if (jobs != nullptr) jobs->SetHooks(MainDialogJobHooks(layout));
  if (layout) layout->ResumeLayoutPasses();
  const CheckStart commandLine = jobs != nullptr ? jobs->CommandLine() : CheckStart{};
  if (!commandLine.directoryA.empty()) {
    // Batch start: the command line's directories, GO before the dialog is shown.
    windows.SetText(IDC_DIR_A, commandLine.directoryA);
    windows.SetText(IDC_DIR_B, commandLine.directoryB);
    windows.SetChecked(IDC_FULL_CHECKSUMS, commandLine.full);
    jobs->SetBatchMode(true);
    Dlg_Proc(dialog, WM_COMMAND, IDC_GO, 0);
  } else {
    ReadSettings(dialog);
  }
}

void OnCommand(WindowHandle dialog, int id) {
  switch (id) {
    case IDCANCEL: OnCancel(dialog); break;
    case IDC_PICK_A:
    case IDC_PICK_B: OnPick(id); break;
    case IDC_SWAP: OnSwap(); break;
    case IDC_GO: OnGo(dialog); break;
    case IDC_CLEAR_DB: OnClearDb(); break;
    case IDC_COPY_SELECTED: OnCopy(true); break;
    case IDC_COPY_ALL: OnCopy(false); break;
    default:
      // IDOK (the Enter key) and every other id do nothing.
      break;
  }
}

void WriteProbe(WindowHandle dialog) {
  int error = 0;
  const std::optional<std::string> folder = LocalAppDataFolder(&error);
  if (!folder) {
    char text[64];
    std::snprintf(text, sizeof text, "ERROR could not open dir, Error:%d\r\n", error);
    ShowMessageBox("here", text);
    return;
  }
  const std::string path = JoinPath(*folder, "New Doc.txt");
  FilePtr file(std::fopen(path.c_str(), "a+"));
  if (!file) {
    ShowMessageBox("here", "could not write local file");
    return;
  }
  std::fputs("hello from Sondmark", file.get());
  file.reset();
  WriteLog(dialog, "Wrote to %s\n", AbsolutePath(path).c_str());
}

void ReadSettings(WindowHandle) {
  // Earlier versions kept the file in the current directory. It is read from there only
  // while the configuration folder holds none yet (the close then writes the directories
  // into the configuration folder), and it is never written there.
  std::string path = kSettingsFile;
  if (std::optional<std::string> configured = SettingsFilePath(false);
      configured && SettingsFileExists(*configured)) {
    path = std::move(*configured);
  }
  CSimpleIniA ini;
  PrepareIni(ini);
  std::string a;
  std::string b;
  if (LoadSettings(ini, path) >= 0) {
    a = LimitText(ini.GetValue(kSettingsSection, "PathDirA", ""), kMaxBoxText);
    b = LimitText(ini.GetValue(kSettingsSection, "PathDirB", ""), kMaxBoxText);
  }
  Windows().SetText(IDC_DIR_A, a);
  Windows().SetText(IDC_DIR_B, b);
  Windows().SetChecked(IDC_FULL_CHECKSUMS, std::string_view(ini.GetValue(
                                               kSettingsSection, "FullChecksums", "0")) == "1");
  WindowPlacement place;
  const auto number = [&ini](const char* key) {
    return static_cast<int>(
        std::clamp(ini.GetLongValue(kSettingsSection, key, 0), -100000L, 100000L));
  };
  place.x = number("WindowX");
  place.y = number("WindowY");
  place.width = number("WindowWidth");
  place.height = number("WindowHeight");
  if (DialogHost* host = Host.load(); host != nullptr && place.width > 0 && place.height > 0) {
    host->RestorePlacement(place);
  }
}

void WriteSettings(WindowHandle) {
  WriteDirectorySettings(BoxText(IDC_DIR_A), BoxText(IDC_DIR_B), !HostBatchMode());
}

void WriteDirectorySettings(std::string_view directoryA, std::string_view directoryB,
                            bool windowKeys) {
  const std::string a = SettingsValue(std::string(directoryA));
  const std::string b = SettingsValue(std::string(directoryB));
  int folderError = 0;
  const std::optional<std::string> path = SettingsFilePath(true, &folderError);
  if (!path) {
    ReportSettingsNotSaved(kSettingsFile,
                           folderError == ENOENT
                               ? "there is no folder for it (set HOME or XDG_CONFIG_HOME)"
                               : "its folder could not be made",
                           folderError == ENOENT ? 0 : folderError);
    return;
  }
  CSimpleIniA ini;
  PrepareIni(ini);
  // An existing file that cannot be read is left alone: writing it anew would lose
  // its other sections. Either way the user hears that the directories were not kept
  // (the log is closed by now, so it is said in a box).
  errno = 0;
  if (LoadSettings(ini, *path) < 0 && SettingsFileExists(*path)) {
    ReportSettingsNotSaved(*path, "could not read it", errno);
    return;
  }
  if (!HasLineBreak(a)) ini.SetValue(kSettingsSection, "PathDirA", a.c_str());
  if (!HasLineBreak(b)) ini.SetValue(kSettingsSection, "PathDirB", b.c_str());
  if (windowKeys) {
    // The window's own keys: a batch run's box came from its command line, its window
    // was never placed by the user.
    ini.SetValue(kSettingsSection, "FullChecksums",
                 Windows().IsChecked(IDC_FULL_CHECKSUMS) ? "1" : "0");
    DialogHost* host = Host.load();
    if (const std::optional<WindowPlacement> place = host ? host->Placement() : std::nullopt;
        place && place->width > 0 && place->height > 0) {
      ini.SetLongValue(kSettingsSection, "WindowX", place->x);
      ini.SetLongValue(kSettingsSection, "WindowY", place->y);
      ini.SetLongValue(kSettingsSection, "WindowWidth", place->width);
      ini.SetLongValue(kSettingsSection, "WindowHeight", place->height);
    }
  }
  std::string text;
  if (ini.Save(text, false) < 0) {
    ReportSettingsNotSaved(*path, "could not form its text", 0);
    return;
  }
  errno = 0;
  FilePtr file(std::fopen(path->c_str(), "wb"));
  bool written =
      file != nullptr && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  int error = errno;
  if (file) {
    written = std::fflush(file.get()) == 0 && written;
    if (error == 0) error = errno;
    written = std::fclose(file.release()) == 0 && written;
    if (error == 0) error = errno;
  }
  if (!written) ReportSettingsNotSaved(*path, "could not write it", error);
}

void DeleteDialogGdiObjects() {
  if (DialogHost* host = Host.load()) host->DeleteDialogGdiObjects();
}

bool AcceptDroppedFolder(WindowHandle box, const std::vector<std::string>& paths) {
  if (box != IDC_DIR_A && box != IDC_DIR_B) return false;
  if (paths.size() != 1) return false;
  const std::string& path = paths.front();
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) {
    return false;
  }
  if (!IsDirectory(path)) return false;
  Windows().SetText(box, path);
  return true;
}

}  // namespace sondmark
