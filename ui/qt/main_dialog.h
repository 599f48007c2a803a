// The main dialog in Qt: built from the template table, its widgets registered with the
// window operations under their control ids, and its events forwarded to the dialog
// procedure as the messages it handles. It also serves the dialog procedure as its
// DialogHost (ending the dialog, the folder picker, the clipboard, the list's selection).
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/progress.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_window_ops.h"
#include "platform/qt/results_model.h"
#include "ui/controls.h"
#include "ui/dialog_proc.h"
#include "ui/qt/dialog_template.h"
#include "ui/qt/drawing.h"

namespace sondmark {

// The found count after a check that ran to its end: "82 files of A have no copy in B",
// "1 file of A has no copy in B", "Every file of A has a copy in B"; with shown (a
// filter hides rows) "12 shown of 82 files of A that have no copy in B".
std::string FoundCountText(std::size_t files, std::optional<std::size_t> shown = std::nullopt);

// The time left of the progress bar for a number of seconds: "40 s left", "3 min left",
// "2 h 5 min left".
std::string TimeLeftText(double seconds);

// The progress bar's text during the checksum pass: "Checksums: 1.50 GiB of 4.00 GiB"
// (sizes in the default locale's form), with ", 3 min left" once the hashing rate (bytes
// a second; 0 while unknown) gives a time.
QString ChecksumProgressText(std::uint64_t done, std::uint64_t total, double rate);

// Asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1 ShowItems) to
// show the folder of a local file with the file selected. False when no file manager on
// the session bus offers it or the call fails; blocks for at most a few seconds.
bool ShowItemInFileManager(const QString& localPath);

// The order in which the Tab key visits the controls, from the first that has the
// focus when the dialog opens.
inline constexpr int kTabChain[] = {
    IDC_DIR_A,          IDC_PICK_A,   IDC_DIR_B,    IDC_PICK_B, IDC_SWAP,
    IDC_FULL_CHECKSUMS, IDC_GO,       IDC_CLEAR_DB, IDC_FILTER, IDC_RESULTS,
    IDC_COPY_SELECTED,  IDC_COPY_ALL, IDC_LOG};

class MainDialog final : public QDialog, public DialogHost {
  Q_OBJECT

 public:
  // Builds every control of the template, registers the dialog and its controls with
  // ops (which must outlive the dialog) and installs itself as the dialog host. GUI
  // thread only; one MainDialog at a time. The dialog's GO runs on jobs (not owned; they
  // must outlive the dialog), or on jobs of its own, stopped when it goes, without them.
  explicit MainDialog(QtWindowOps& ops, QWidget* parent = nullptr);
  MainDialog(QtWindowOps& ops, Jobs& jobs, QWidget* parent = nullptr);
  // Ends the window requests, waits for running layout passes, removes the host.
  ~MainDialog() override;

  // Sends the dialog procedure WM_INITDIALOG (once; batch mode presses GO inside it).
  void Start();
  // Start, then shows the dialog modally until it has ended (no showing at all when it
  // ended inside Start). Returns the dialog's result.
  int Run();
  bool HasEnded() const { return ended_; }

  // The widget of a control id (kDialogHandle: the dialog itself), or nullptr.
  QWidget* Control(int id) const;
  // Every control widget in template order, labels without id included.
  const std::vector<QWidget*>& ControlsInTemplateOrder() const { return inOrder_; }
  // The pixel size of a dialog unit, from the dialog font.
  const DialogUnits& Units() const { return units_; }
  DialogGdiObjects& GdiObjects() { return gdi_; }

  // The message boxes whose shown-once set GO clears (not owned; they must outlive the
  // dialog); nullptr, the default, for none.
  void SetMessageBoxes(QtMessageBoxes* boxes) { boxes_ = boxes; }

  // Replaces the folder picker (tests); an empty function restores the Qt one.
  using FolderPicker = std::function<std::optional<std::string>(const std::string& start)>;
  void SetFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }

  // Opens a local path with the desktop's default handler; true when it was handed over.
  // Replaceable for tests; an empty function restores the desktop's.
  using Opener = std::function<bool(const QString& localPath)>;
  void SetOpener(Opener opener) { opener_ = std::move(opener); }
  // Shows a local file selected in its folder; false when the desktop cannot (the
  // folder is then opened instead). Replaceable for tests; an empty function restores
  // ShowItemInFileManager.
  using ItemShower = std::function<bool(const QString& localPath)>;
  void SetItemShower(ItemShower shower) { itemShower_ = std::move(shower); }
  // Asks where to export the list: the file's path and whether it is to be CSV, or
  // nullopt on cancel. Replaceable for tests; an empty function restores the save dialog.
  struct ExportTarget {
    std::string path;
    bool csv = false;
  };
  using ExportPicker = std::function<std::optional<ExportTarget>()>;
  void SetExportPicker(ExportPicker picker) { exportPicker_ = std::move(picker); }

  // The results list's actions (its context menu, a double-click, Ctrl+S), on rows as
  // the list shows them. Opening opens the row's file, or with folder set shows the file
  // selected in its folder where the desktop can and else opens the folder that holds
  // it; false for a row that is not shown or a path the opener refused (the note beside
  // the copy buttons says so). ExportResults asks for a file and writes the rows the
  // list shows to it (with a filter on, those it passes), saying in the note how many
  // rows went where or why none did.
  bool OpenResultRow(int row, bool folder);
  void ExportResults();

  // DialogHost
  void EndDialog(int result) override;
  std::optional<std::string> PickFolder(const std::string& startFolder) override;
  void SetClipboardText(const std::string& text) override;
  std::vector<int> SelectedResultRows() override;
  std::optional<std::vector<int>> ShownResultRows() override;
  void DeleteDialogGdiObjects() override;
  std::optional<WindowPlacement> Placement() override;
  void RestorePlacement(const WindowPlacement& place) override;
  std::shared_ptr<DialogLayout> Layout() override { return layout_; }
  ResultsSort* Sort() override { return &sort_; }
  Jobs& DialogJobs() override { return jobs_; }

 public slots:
  // Both go to the dialog procedure as commands: reject as IDCANCEL, accept as IDOK.
  void reject() override;
  void accept() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // ownJobs: null when jobs is given, else the jobs that jobs_ then names.
  MainDialog(QtWindowOps& ops, std::unique_ptr<Jobs> ownJobs, Jobs* jobs, QWidget* parent);
  void BuildControls();
  // Links the Tab key's order through kTabChain.
  void ChainTabOrder();
  // The results list's model; nullptr before it is made.
  ResultsModel* Model() const;
  // The found count as the last check, the list and its filter make it: empty while a
  // check runs or when the last one did not end with a list.
  void UpdateFoundCount();
  // The context menu of the results list at a point of its viewport.
  void ShowResultsMenu(const QPoint& at);
  QWidget* MakeControl(const ControlTemplate& control);
  // Places the counter row (the "Dirs", "/", "Files" and "Checksums Done" labels and the
  // eight counter boxes) from the left, each side's controls in template order, every
  // label as wide as its text, and hands the layout passes what they need to know of
  // the texts' widths (LayoutMetrics).
  void PlaceCounterRowAndMeasure();
  // Gives the failure line a red that reads on the current palette's face colour.
  void ColourFailureLine();
  // Gives the filter box's hint a colour that reads on the current palette.
  void ColourFilterPlaceholder();
  // The size the dialog asks for: the template's, cut to the screen's available area
  // (frame included, guessed while the window manager has not framed the window yet),
  // never below the minimum; centred on that area.
  void FitToScreen();
  // Makes the progress bar, the found count and the filter box, which the window adds to
  // the template.
  void BuildStatusControls();
  // GO turns into Stop (its label and colour) while this window's check runs, and back;
  // meanwhile the progress bar shows the check's progress, afterwards the found count
  // what it found.
  void UpdateBusyState();
  // Keeps the outer window at least the minimum tracking size that the dialog
  // procedure gives for WM_GETMINMAXINFO (800 x 300 pixels).
  void UpdateMinimumSize();
  std::intptr_t Dispatch(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                         const ColumnClick* click = nullptr);

  QtWindowOps& ops_;
  // The jobs of a dialog made without any (declared before jobs_, which may point at them).
  std::unique_ptr<Jobs> ownJobs_;
  Jobs& jobs_;
  // The window logic's state of this dialog: its layout (shared with the jobs' hooks)
  // and the results list's sort state (changed by ShowResults under ResultTableLock).
  std::shared_ptr<DialogLayout> layout_ = std::make_shared<DialogLayout>();
  ResultsSort sort_;
  DialogUnits units_;
  DialogGdiObjects gdi_;
  std::map<int, QWidget*> controls_;
  // The counter row's labels (no control id) by the handles they are registered under.
  std::map<WindowHandle, QWidget*> counterLabels_;
  std::vector<QWidget*> inOrder_;
  FolderPicker picker_;
  QtMessageBoxes* boxes_ = nullptr;  // not owned
  Opener opener_;
  ItemShower itemShower_;
  ExportPicker exportPicker_;
  // What UpdateBusyState showed last: 1 a running check, 0 none, -1 to be shown anew.
  int busyShown_ = -1;
  // The hashing rate of the running check and the clock it is sampled against.
  RecentRate hashRate_;
  QElapsedTimer sinceStart_;
  // The place read from the settings, used by the first show where it fits the screen.
  std::optional<WindowPlacement> restored_;
  bool started_ = false;
  bool shownOnce_ = false;
  bool ended_ = false;
  bool destroying_ = false;
};

}  // namespace sondmark
