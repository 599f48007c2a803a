// The jobs behind GO: one scan job per side running at the same time, then exactly one
// comparison job started by the scan that ends last. A new GO stops the running jobs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "compare/compare.h"
#include "platform/window.h"

namespace sondmark {

// What a job is given. Made by whoever starts the job; the job owns it and releases it
// before it ends.
struct CPathDirsAndHwnd {
  int side = 0;                     // 0 for A, 1 for B; scan jobs only
  WindowHandle hwnd = kNoWindow;    // the main dialog
  std::string pathA;                // IDC_DIR_A's text (side-A scan and comparison)
  std::string pathB;                // IDC_DIR_B's text (side-B scan and comparison)
  std::shared_ptr<RunContext> run;  // the context of the GO the job belongs to
};

// Set by the dialog when it opened with directories from the command line.
extern std::atomic<bool> BatchMode;

// What the runs started from now on leave out (copied into each new run's context). Set
// from the command line for a batch run, on the main thread before the dialog starts;
// empty filters otherwise.
extern ScanFilters BatchFilters;
// Whether the runs started from now on list the files of A that have a copy in B instead
// (--copies); set with BatchFilters, false otherwise.
extern bool BatchListCopies;

// On the main thread: stops the jobs of an earlier GO (asked to end and waited for,
// while window requests keep being served), clears the counters and starts one scan
// job per side on the texts of IDC_DIR_A and IDC_DIR_B.
void DoScanDir(WindowHandle dialog);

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
// Installs the hooks; safe from any thread. Jobs started later use them.
void SetJobHooks(JobHooks hooks);
// The hooks installed last (empty ones before the dialog has started); safe from any
// thread.
JobHooks CurrentJobHooks();

}  // namespace sondmark
