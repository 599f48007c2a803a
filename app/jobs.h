// The jobs behind GO: one scan job per side running at the same time, then exactly one
// comparison job started by the scan that ends last. A new GO stops the running jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "compare/compare.h"
#include "platform/window.h"

namespace sondmark {

// A check started without the dialog's boxes: its two directories (as typed) and its
// mode, fixed for the whole check.
struct CheckStart {
  std::string directoryA;
  std::string directoryB;
  bool full = false;
  ScanFilters filters;      // what the check leaves out
  bool offline = false;     // B's rows as the catalogue keeps them, B not read
  bool verify = false;      // the files with stored checksums read again
  bool listCopies = false;  // the comparison lists the files of A with a copy instead
};

// What a job is given. Made by whoever starts the job; the job owns it and releases it
// before it ends.
struct CPathDirsAndHwnd {
  int side = 0;                     // 0 for A, 1 for B; scan jobs only
  WindowHandle hwnd = kNoWindow;    // the main dialog
  std::string pathA;                // IDC_DIR_A's text (side-A scan and comparison)
  std::string pathB;                // IDC_DIR_B's text (side-B scan and comparison)
  std::shared_ptr<RunContext> run;  // the context of the GO the job belongs to
  // A check started with its directories and mode given (DoScanDir of a CheckStart):
  // the comparison takes them from here. Null for the window's GO, whose comparison
  // reads the boxes.
  std::shared_ptr<const CheckStart> start;
};

// Set by the dialog when it opened with directories from the command line.
extern std::atomic<bool> BatchMode;

// What the runs started from now on leave out (copied into each new run's context). Set
// from the command line for a batch run, on the main thread before the dialog starts;
// empty filters otherwise.
extern ScanFilters BatchFilters;
// Whether the runs started from now on take B's rows as the catalogue keeps them without
// reading B (RunContext::offline), and read again the files with stored checksums
// (RunContext::verify). Set from the command line like BatchFilters; false otherwise.
extern bool BatchOffline;
extern bool BatchVerify;
// Whether the runs started from now on list the files of A that have a copy in B instead
// (--copies); set with BatchFilters, false otherwise.
extern bool BatchListCopies;

// On the main thread: stops the jobs of an earlier GO (asked to end and waited for,
// while window requests keep being served), clears the counters and starts one scan
// job per side on the texts of IDC_DIR_A and IDC_DIR_B.
void DoScanDir(WindowHandle dialog);
// The same for a check of start's directories in start's mode, reporting to events (not
// owned; must outlive the check's jobs), without a dialog: nothing of the window is read
// or shown. Call it from one thread at a time; it waits for the earlier jobs.
void DoScanDir(const std::shared_ptr<const CheckStart>& start, CheckEvents& events);

// Worker bodies. Return 0, or 1 when given no record; a job stopped on request ends
// with the exit code -2.
int ScanThreadProc(std::unique_ptr<CPathDirsAndHwnd> record, const std::stop_token& stop);
int CompareThreadProc(std::unique_ptr<CPathDirsAndHwnd> record, const std::stop_token& stop);

// Asks every running job to end and waits for them (serving window requests while it
// waits when called on the main thread). Used when the dialog closes.
void StopAllJobs();

// True while a scan or comparison job of the last GO has not ended.
bool JobsRunning();

// True when the comparison of the last GO ran to its end without being stopped and
// without a failed statement (whatever it found). False from each GO until then.
bool LastComparisonCompleted();

// True when the last GO's run noted trouble (something of either tree could not be read,
// a statement failed): its answer is incomplete. False from each GO until then.
bool LastRunHadTrouble();

// How many different items (directories, files, entries) of either tree the last GO's
// run could not read so far; 0 before the first GO.
std::size_t LastRunUnreadableItemCount();

// The bytes the last GO's checksum passes have read so far, and those they are to read
// once both sides' candidates are known (nullopt before); 0 and nullopt before the first
// GO. Safe from any thread.
struct HashedBytes {
  std::uint64_t read = 0;
  std::optional<std::uint64_t> toRead;
};
HashedBytes LastRunHashedBytes();

// What the jobs need of the main dialog: the boxes they read and write, and the few
// steps of the window logic that they take. The window logic hands them over when the
// dialog starts (SetJobHooks); until then the jobs read and show nothing.
struct JobHooks {
  WindowHandle logBox = kNoWindow;       // the log pane
  WindowHandle resultsList = kNoWindow;  // the results list
  WindowHandle fullChecksumsBox = kNoWindow;
  // Per side (0 for A, 1 for B): the directory box, the counter boxes of the scan, and
  // the "Checksums Done" box.
  WindowHandle directoryBox[2] = {kNoWindow, kNoWindow};
  WindowHandle dirsBox[2] = {kNoWindow, kNoWindow};
  WindowHandle dirsTotalBox[2] = {kNoWindow, kNoWindow};
  WindowHandle filesBox[2] = {kNoWindow, kNoWindow};
  WindowHandle checksumsBox[2] = {kNoWindow, kNoWindow};
  // The command that ends the dialog after a batch run's comparison (0: none).
  int closeCommand = 0;
  // Empties the counter boxes of the dialog.
  std::function<void(WindowHandle dialog)> clearCounters;
  // Starts a layout pass of the dialog.
  std::function<void(WindowHandle dialog)> startLayout;
  // The text of a box as the commands take it.
  std::function<std::string(WindowHandle box)> boxText;
  // Shows the comparison's result (in ResultTable).
  std::function<void()> showResults;
  // Tells the window logic whether the results list shows ResultTable's rows.
  std::function<void(bool shows)> setListShowsTable;
  // Tells the user, in the window, when a side of the run just compared could not be
  // scanned (the two directories as compared).
  std::function<void(WindowHandle dialog, std::string_view pathA, std::string_view pathB)>
      showRunOutcome;
};
// The reports of a run shown in the boxes of the hooks: each counter as the text of its
// side's box, the log lines as the program logs them (to the pane the log is aimed at),
// the result by hooks.showResults. The boxes' texts are set through Windows(), so the
// calls may come from any job's thread.
class DialogEvents final : public CheckEvents {
 public:
  explicit DialogEvents(JobHooks hooks) : hooks_(std::move(hooks)) {}
  void CounterChanged(int side, SideCounter counter, const std::string& text) override;
  void ResultReady() override;

 private:
  const JobHooks hooks_;
};

// Installs the hooks; safe from any thread. Jobs started later use them.
void SetJobHooks(JobHooks hooks);
// The hooks installed last (empty ones before the dialog has started); safe from any
// thread.
JobHooks CurrentJobHooks();

}  // namespace sondmark
