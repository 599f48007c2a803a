// The jobs behind GO: one scan job per side running at the same time, then exactly one
// comparison job started by the scan that ends last. A new GO stops the running jobs. A
// set of jobs is an object (Jobs) owned by whoever runs checks on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "compare/compare.h"
#include "platform/run_status.h"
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
  // A check started with its directories and mode given (DoScanDir of a CheckStart):
  // the comparison takes them from here. Null for the window's GO, whose comparison
  // reads the boxes.
  std::shared_ptr<const CheckStart> start;
};

// The bytes a run's checksum passes have read so far, and those they are to read once
// both sides' candidates are known (nullopt before).
struct HashedBytes {
  std::uint64_t read = 0;
  std::optional<std::uint64_t> toRead;
};

// What the jobs need of the main dialog: the boxes they read and write, and the few
// steps of the window logic that they take. The window logic hands them over when the
// dialog starts (Jobs::SetHooks); until then the jobs read and show nothing.
struct JobHooks {
  WindowHandle logBox = kNoWindow;  // the log pane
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
  // scanned or items could not be read (the two directories as compared, and how many
  // items the run could not read).
  std::function<void(WindowHandle dialog, std::string_view pathA, std::string_view pathB,
                     std::size_t unreadable)>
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

// The work that the jobs run: ScanTree for a side and FindUnmatchedFiles. Tests replace
// it (app/jobs_testing.h) to control when a scan or comparison ends; empty members run
// the real work.
struct JobWork {
  // the run's trouble record, side, directory text
  std::function<void(RunStatus&, int, std::string_view)> scan;
  // directory A, directory B, full checksums; returns FindUnmatchedFiles's result
  std::function<int(std::string_view, std::string_view, bool)> compare;
};

// The exit code of a job that has ended, with its kind ("A", "B" or "compare").
struct EndedJob {
  std::string kind;
  int exitCode = 0;
};

// One set of jobs: the two scan jobs and the comparison job of the last GO, with the
// state they share. Whoever runs checks owns one: the window's face for its dialog, each
// engine check for itself. The destructor stops the jobs and waits for them. All members
// are safe from any thread unless they say otherwise.
class Jobs {
 public:
  Jobs() = default;
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // The check the command line asked for (its DirBufferA, DirBufferB, FullChecksumsArg and
  // BatchFilters): empty directories when it named none. Set before the dialog starts.
  void SetCommandLine(CheckStart start);
  CheckStart CommandLine() const;

  // BatchMode: set when the dialog opened with directories from the command line (or a
  // batch check runs on these jobs). The comparison then keeps the catalogue's check lock
  // and ends the dialog.
  void SetBatchMode(bool batch) { batchMode_.store(batch); }
  bool BatchMode() const { return batchMode_.load(); }

  // Installs the hooks; jobs started later use them. Hooks returns the installed ones
  // (empty ones before the dialog has started).
  void SetHooks(JobHooks hooks);
  JobHooks Hooks() const;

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
  bool JobsRunning() const;
  // True when the comparison of the last GO ran to its end without being stopped and
  // without a failed statement (whatever it found). False from each GO until then.
  bool LastComparisonCompleted() const { return comparisonCompleted_.load(); }
  // True when the last GO's run noted trouble (something of either tree could not be
  // read, a statement failed): its answer is incomplete. False from each GO until then.
  bool LastRunHadTrouble() const;
  // How many different items (directories, files, entries) of either tree the last GO's
  // run could not read so far; 0 before the first GO.
  std::size_t LastRunUnreadableItemCount() const;
  // The bytes the last GO's checksum passes have read so far, and those they are to read
  // once both sides' candidates are known; 0 and nullopt before the first GO.
  HashedBytes LastRunHashedBytes() const;

 private:
  // The exit code of a job that was asked to end before it finished.
  static constexpr int kStoppedExitCode = -2;

  // Set by the job's thread as its last step; the thread object stays in its slot until
  // the next DoScanDir or StopAllJobs empties the slot.
  struct JobEnd {
    std::atomic<bool> ended{false};
  };
  // One job: its thread and its end flag. Empty when no thread was started.
  struct JobSlot {
    std::jthread thread;
    std::shared_ptr<JobEnd> end;

    bool Empty() const { return !thread.joinable(); }
    bool Running() const { return !Empty() && !end->ended.load(); }
  };
  using JobBody = int (Jobs::*)(std::unique_ptr<CPathDirsAndHwnd>, const std::stop_token&);

  JobSlot StartJob(const char* kind, JobBody body, std::unique_ptr<CPathDirsAndHwnd> record);
  bool EmptySlot(JobSlot& slot, int side);
  void StartScans(WindowHandle dialog, const JobHooks& hooks,
                  const std::shared_ptr<RunContext>& run, std::string pathA, std::string pathB,
                  const std::shared_ptr<const CheckStart>& start);
  std::shared_ptr<RunContext> NewRun(const JobHooks& hooks) const;
  void RunScan(RunContext& run, int side, const std::string& path, const JobHooks& hooks) const;
  int RunCompare(RunContext& run, const std::string& pathA, const std::string& pathB,
                 bool full) const;
  JobWork Work() const;

  friend void SetJobWorkForTesting(Jobs& jobs, JobWork work);
  friend std::vector<EndedJob> EndedJobsForTesting(const Jobs& jobs);
  friend void ResetJobsForTesting(Jobs& jobs);

  // stateLock_ guards the job state: the three slots, scanRunning_ and currentRun_. It is
  // held only while that state is read or changed, never while waiting for a job to end
  // or for the window (a control's text, a log line to a window, a command).
  mutable std::mutex stateLock_;
  JobSlot scanThreadA_;
  JobSlot scanThreadB_;
  JobSlot compareThread_;
  // scanRunning_[side]: the side's scan job of the current GO has not yet ended its scan.
  bool scanRunning_[2] = {false, false};
  // The context of the last GO's run.
  std::shared_ptr<RunContext> currentRun_;

  // Set by a comparison that ran to its end unstopped with no failed statement; cleared
  // by every DoScanDir once the earlier jobs have ended.
  std::atomic<bool> comparisonCompleted_{false};
  // Set while DoScanDir runs, so that a GO arriving while it waits for stopped jobs (the
  // window keeps being served meanwhile) does not start a second round inside the first.
  std::atomic<bool> inDoScanDir_{false};
  std::atomic<bool> batchMode_{false};

  // settingsLock_ guards work_, hooks_ and commandLine_.
  mutable std::mutex settingsLock_;
  JobWork work_;
  JobHooks hooks_;
  CheckStart commandLine_;

  // endedLock_ guards ended_, the jobs ended since the last reset, in the order they ended.
  mutable std::mutex endedLock_;
  std::vector<EndedJob> ended_;
};

}  // namespace sondmark
