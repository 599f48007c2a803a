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

#include "platform/window.h"

namespace sondmark {

// What a job is given. Made by whoever starts the job; the job owns it and releases it
// before it ends.
struct CPathDirsAndHwnd {
  int side = 0;                      // 0 for A, 1 for B; scan jobs only
  WindowHandle hwnd = kNoWindow;     // the main dialog
  std::string pathA;                 // IDC_DIR_A's text (side-A scan and comparison)
  std::string pathB;                 // IDC_DIR_B's text (side-B scan and comparison)
};

// Set by the dialog when it opened with directories from the command line.
extern std::atomic<bool> BatchMode;

// On the main thread: stops the jobs of an earlier GO (asked to end and waited for,
// while window requests keep being served), clears the counters and starts one scan
// job per side on the texts of IDC_DIR_A and IDC_DIR_B.
void DoScanDir(WindowHandle dialog);

// Worker bodies. Return 0, or 1 when given no record; a job stopped on request ends
// with the exit code -2.
int ScanThreadProc(std::unique_ptr<CPathDirsAndHwnd> record, std::stop_token stop);
int CompareThreadProc(std::unique_ptr<CPathDirsAndHwnd> record, std::stop_token stop);

// Asks every running job to end and waits for them (serving window requests while it
// waits when called on the main thread). Used when the dialog closes.
void StopAllJobs();

// True while a scan or comparison job of the last GO has not ended.
bool JobsRunning();

// True when the comparison of the last GO ran to its end without being stopped and
// without a failed statement (whatever it found). False from each GO until then.
bool LastComparisonCompleted();

// The work that the jobs run: ScanTree for a side and FindUnmatchedFiles. Tests replace
// it to control when a scan or comparison ends; empty members restore the real work.
struct JobWork {
  // side, directory text
  std::function<void(int, std::string_view)> scan;
  // directory A, directory B, full checksums; returns FindUnmatchedFiles's result
  std::function<int(std::string_view, std::string_view, bool)> compare;
};
void SetJobWorkForTesting(JobWork work);

// The exit codes of the jobs that have ended since the last ResetJobsForTesting, in the
// order they ended, each with its kind ("A", "B" or "compare").
struct EndedJob {
  std::string kind;
  int exitCode = 0;
};
std::vector<EndedJob> EndedJobsForTesting();
// Stops every job and forgets the ended jobs, BatchMode and the work set for testing.
void ResetJobsForTesting();

}  // namespace sondmark
