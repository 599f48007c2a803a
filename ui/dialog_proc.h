// The main dialog's behaviour, independent of the window framework: the dialog
// procedure with one handler per message, the start (interactive or batch), the
// commands and the settings file. The window layer forwards its events to Dlg_Proc and
// supplies the few services of DialogHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "platform/window.h"
#include "ui/layout.h"
#include "ui/results.h"

namespace sondmark {

// The messages that the window layer forwards.
enum DialogMessage : unsigned {
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,  // wParam: the control id
  WM_SIZE = 0x0005,     // wParam: client width, lParam: client height
  WM_CLOSE = 0x0010,
  WM_GETMINMAXINFO = 0x0024,
  WM_NOTIFY = 0x004E,  // wParam: the control id, lParam: the notification code
};
inline constexpr std::intptr_t LVN_COLUMNCLICK = -108;
// With LVN_COLUMNCLICK the window layer passes the clicked column in ColumnClicked.
struct ColumnClick {
  int column = -1;
};

// Where the dialog's outer window is on the desktop, in pixels.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Services of the window layer that only the dialog's own thread uses.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Ends the modal dialog with this result.
  virtual void EndDialog(int result) = 0;
  // The folder picker, starting in startFolder; the chosen folder, or nullopt on cancel.
  virtual std::optional<std::string> PickFolder(const std::string& startFolder) = 0;
  // Puts text on the clipboard.
  virtual void SetClipboardText(const std::string& text) = 0;
  // Positions in ResultTable of the selected rows of the results list, in list order.
  virtual std::vector<int> SelectedResultRows() = 0;
  // Positions in ResultTable of the rows the list shows while a filter hides some, in
  // list order; nullopt while it shows every row.
  virtual std::optional<std::vector<int>> ShownResultRows() { return std::nullopt; }
  // Releases the fonts and brushes that the window layer made for the dialog
  // (BannerFont, LabelFont, ButtonBrush); a second call releases nothing.
  virtual void DeleteDialogGdiObjects() {}
  // The outer window's place now, or nullopt when the window layer does not know it.
  virtual std::optional<WindowPlacement> Placement() { return std::nullopt; }
  // Asks for the window to open at this place (before it is first shown); the window
  // layer keeps it only where it fits the screen.
  virtual void RestorePlacement(const WindowPlacement&) {}
  // The dialog's layout, owned by the window layer's dialog and shared with the jobs'
  // hooks (a job may ask for a pass after the window has gone; it then finds the passes
  // stopped). nullptr: the dialog is never laid out.
  virtual std::shared_ptr<DialogLayout> Layout() { return nullptr; }
  // The results list's sort state, owned by the window layer's dialog; nullptr: every
  // header click sorts ascending.
  virtual ResultsSort* Sort() { return nullptr; }
  // The jobs that the dialog's GO runs, owned by the window layer's dialog or its
  // framework; they outlive the host.
  virtual Jobs& DialogJobs() = 0;
};

// The boxes and steps of the main dialog that the jobs use (app/jobs.h); the dialog
// installs them in its host's jobs (Jobs::SetHooks) when it starts. The hooks keep layout (nullptr:
// none) for their layout passes.
JobHooks MainDialogJobHooks(const std::shared_ptr<DialogLayout>& layout);

// Installs the host (not owned); nullptr removes it.
void SetDialogHost(DialogHost* host);

// The dialog procedure. Returns the message's result (see each handler).
std::intptr_t Dlg_Proc(WindowHandle dialog, unsigned message, std::uintptr_t wParam,
                       std::intptr_t lParam, const ColumnClick* click = nullptr);

// Minimum tracking size of the dialog's outer window, in pixels.
inline constexpr int kMinTrackWidth = 800;
inline constexpr int kMinTrackHeight = 300;
// With WM_GETMINMAXINFO the window layer may pass a MinMaxInfo* as lParam; Dlg_Proc
// fills in the minimum tracking size.
struct MinMaxInfo {
  int minTrackWidth = 0;
  int minTrackHeight = 0;
};

// The log lines of a Clear DB that leaves the catalogue alone: while this window's check
// runs, while another program's check holds the catalogue's check lock, and when that
// lock cannot be taken at all.
inline constexpr const char* kClearDbWhileChecking =
    "Clear DB: a check is running; the catalogue was left alone (press Clear DB again when "
    "it has ended)\n";
inline constexpr const char* kClearDbWhileOtherCheck =
    "Clear DB: another check is using this catalogue; the catalogue was left alone\n";
inline constexpr const char* kClearDbWithoutLock =
    "Clear DB: the check lock could not be taken; the catalogue was left alone\n";

// The handlers of Dlg_Proc, on the dialog's thread.
void OnInitDialog(WindowHandle dialog);
void OnCommand(WindowHandle dialog, int id);

// Appends "hello from Sondmark" to "New Doc.txt" in the local application-data folder
// and logs "Wrote to <path>\n"; a failure shows the "here" message box. GO's first step.
void WriteProbe(WindowHandle dialog);

// The settings file "Ziravezoza.ini" in the configuration folder (ConfigFolder,
// platform/system.h), section RuzIrudAdiv, keys PathDirA and PathDirB, and the window's
// own keys beside them: the outer window's place (WindowX, WindowY, WindowWidth,
// WindowHeight) and the Full Checksums box (FullChecksums, 1 or 0), which a batch run
// neither reads nor writes. ReadSettings sets IDC_DIR_A and IDC_DIR_B from it (a missing
// file, section or key gives an empty box), ticks Full Checksums and hands the place to
// the host;
// while the configuration folder holds no such file, it reads one in the current
// directory instead (where earlier versions kept it). WriteSettings stores the boxes'
// texts (a relative one made absolute against the current directory) in the
// configuration folder's file only (making the folder), keeping every other
// section, key and comment of the file; no folder, or a file that cannot be read or
// written, is reported in a message box (the log is closed by then). A text holding a
// line break cannot be an INI value: it is not written and the key keeps its earlier value.
inline constexpr const char* kSettingsFile = "Ziravezoza.ini";
inline constexpr const char* kSettingsSection = "RuzIrudAdiv";
void ReadSettings(WindowHandle dialog);
void WriteSettings(WindowHandle dialog);
// WriteSettings with these texts for the two directories (as the boxes would hold them);
// windowKeys: also the window's own keys (false for a batch run).
void WriteDirectorySettings(std::string_view directoryA, std::string_view directoryB,
                            bool windowKeys);

// Releases the dialog's fonts and brushes through the host; a second call does nothing.
void DeleteDialogGdiObjects();

// A drop of local paths onto a directory box (IDC_DIR_A or IDC_DIR_B): accepted only
// when exactly one path was dropped, it is shorter than the system's path limit
// (PATH_MAX bytes with the terminating zero) and it names an existing directory; the
// box's text then becomes that path. Returns whether the drop was accepted.
bool AcceptDroppedFolder(WindowHandle box, const std::vector<std::string>& paths);

// The text of a box as the commands and jobs take it: at most kMaxBoxText bytes, cut
// before a character that does not fit.
inline constexpr std::size_t kMaxBoxText = 32766;
std::string BoxText(WindowHandle box);
// text cut to at most maxBytes, never inside a UTF-8 sequence.
std::string LimitText(std::string_view text, std::size_t maxBytes);

// The note beside the copy buttons after a copy of this many paths.
std::string CopyNoteText(std::size_t paths, bool selectedOnly);

}  // namespace sondmark
