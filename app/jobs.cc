// The scan and comparison jobs: DoScanDir stops the jobs of the previous GO and starts
// one scan job per side; the scan job that ends last starts the one comparison job.
#include "app/jobs.h"

#include <ctime>
#include <system_error>

#include "app/jobs_testing.h"
#include "catalogue/catalogue_guard.h"
#include "catalogue/catalogue_health.h"
#include "compare/compare.h"
#include "compare/offline.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "scan/scan.h"

namespace sondmark {

namespace {

// A run's context with the events that show its reports in the boxes of the hooks.
struct DialogRun {
  DialogRun(const JobHooks& hooks, Catalogue& catalogue) : events(hooks), context(catalogue) {
    context.events = &events;
  }
  DialogEvents events;
  RunContext context;
};

// Notes in the catalogue's record of scans each side that its scan read whole (B not,
// offline), so that a later offline check can say how old B's rows are.
void RecordScans(RunContext& run, const std::string& pathA, const std::string& pathB) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  NoteScanIfWhole(run, 0, pathA, now);
  if (!run.offline) NoteScanIfWhole(run, 1, pathB, now);
}

// The text of a side's directory box as a job record holds it.
std::string DirectoryText(const JobHooks& hooks, int side) {
  return hooks.boxText ? hooks.boxText(hooks.directoryBox[side]) : std::string{};
}

void ClearCounters(const JobHooks& hooks, WindowHandle dialog) {
  if (hooks.clearCounters) hooks.clearCounters(dialog);
}

void SetListShowsTable(const JobHooks& hooks, bool shows) {
  if (hooks.setListShowsTable) hooks.setListShowsTable(shows);
}

}  // namespace

Jobs::~Jobs() { StopAllJobs(); }

void Jobs::SetCommandLine(CheckStart start) {
  std::lock_guard lock(settingsLock_);
  commandLine_ = std::move(start);
}

CheckStart Jobs::CommandLine() const {
  std::lock_guard lock(settingsLock_);
  return commandLine_;
}

void Jobs::SetHooks(JobHooks hooks) {
  std::lock_guard lock(settingsLock_);
  hooks_ = std::move(hooks);
}

JobHooks Jobs::Hooks() const {
  std::lock_guard lock(settingsLock_);
  return hooks_;
}

JobWork Jobs::Work() const {
  std::lock_guard lock(settingsLock_);
  return work_;
}

// A new run's context, reporting to the boxes of the hooks (the context owns its events)
// and taking the command line's filters and settings (offline, verify, copies).
std::shared_ptr<RunContext> Jobs::NewRun(const JobHooks& hooks) const {
  // The jobs run on the catalogue that the program's start put in use.
  auto run = std::make_shared<DialogRun>(hooks, *CurrentCatalogue());
  const CheckStart commandLine = CommandLine();
  run->context.filters = commandLine.filters;
  run->context.offline = commandLine.offline;
  run->context.verify = commandLine.verify;
  run->context.listCopies = commandLine.listCopies;
  return {run, &run->context};
}

void Jobs::RunScan(RunContext& run, int side, const std::string& path,
                   const JobHooks& hooks) const {
  const JobWork work = Work();
  if (work.scan) {
    work.scan(run.status, side, path);
    return;
  }
  // The scans and the comparison of a check hold the catalogue's check lock, so that no
  // other program's check mixes its rows into this one's working tables (see
  // catalogue_guard.cc). Both scan jobs ask; the first takes it (waiting while another
  // program's check runs), the second finds it held. A stopped wait scans nothing.
  if (LockCatalogueForCheck(true) == CatalogueLockResult::kBusy) return;
  // Offline, B is not read: its rows stay as the catalogue keeps them, none swept.
  if (side == 1 && run.offline) {
    run.Events().Log("Dir B is not read (--offline).\n");
    return;
  }
  // The scans' and the comparison's lines go to the log pane from here on.
  LogWindow() = hooks.logBox;
  ScanTree(run, side, path);
}

int Jobs::RunCompare(RunContext& run, const std::string& pathA, const std::string& pathB,
                     bool full) const {
  const JobWork work = Work();
  if (work.compare) return work.compare(pathA, pathB, full);
  if (!StopRequested() && !pathA.empty() && !pathB.empty()) RecordScans(run, pathA, pathB);
  return FindUnmatchedFiles(run, pathA, pathB, full);
}

// Starts a job on its own thread. On failure to start a thread the slot stays empty and
// the failure is logged; the caller decides what an empty slot means.
Jobs::JobSlot Jobs::StartJob(const char* kind, JobBody body,
                             std::unique_ptr<CPathDirsAndHwnd> record) {
  JobSlot slot;
  slot.end = std::make_shared<JobEnd>();
  try {
    slot.thread = std::jthread([this, kind, body, end = slot.end,
                                owned = std::move(record)](const std::stop_token& stop) mutable {
      const int code = (this->*body)(std::move(owned), stop);
      {
        std::lock_guard lock(endedLock_);
        ended_.push_back({kind, code});
      }
      end->ended.store(true);
    });
  } catch (const std::system_error& error) {
    WriteLog(kNoWindow, "Could not start the %s job: %s\n", kind, error.what());
  }
  return slot;
}

// Empties a slot: a job still running is asked to end and waited for, with the window
// served meanwhile and stateLock_ not held. side >= 0 also clears that scanRunning_.
// Returns true when the slot held a job.
bool Jobs::EmptySlot(JobSlot& slot, int side) {
  JobSlot taken;
  {
    std::lock_guard lock(stateLock_);
    if (slot.Empty()) {
      if (side >= 0) scanRunning_[side] = false;
      return false;
    }
    taken = std::move(slot);
    slot = JobSlot{};
    if (taken.Running()) taken.thread.request_stop();
  }
  const std::shared_ptr<JobEnd> end = taken.end;
  Windows().WaitWhileServing([&end] { return end->ended.load(); });
  taken.thread.join();
  if (side >= 0) {
    std::lock_guard lock(stateLock_);
    scanRunning_[side] = false;
  }
  return true;
}

// Stops and empties the earlier jobs, clearing the counters for each, and starts one scan
// job per side of the new run with the two directories. start: see CPathDirsAndHwnd.
void Jobs::StartScans(WindowHandle dialog, const JobHooks& hooks,
                      const std::shared_ptr<RunContext>& run, std::string pathA, std::string pathB,
                      const std::shared_ptr<const CheckStart>& start) {
  // The earlier jobs, in slot order; each emptied slot clears the counters.
  if (EmptySlot(scanThreadA_, 0)) ClearCounters(hooks, dialog);
  if (EmptySlot(scanThreadB_, 1)) ClearCounters(hooks, dialog);
  if (EmptySlot(compareThread_, -1)) ClearCounters(hooks, dialog);

  // Nothing of the earlier jobs runs any more: the new GO starts with a clean slate, a
  // run context of its own and no fault of the catalogue.
  ResetCatalogueFault();
  comparisonCompleted_ = false;
  SetListShowsTable(hooks, false);

  auto recordA = std::make_unique<CPathDirsAndHwnd>();
  recordA->side = 0;
  recordA->hwnd = dialog;
  recordA->pathA = std::move(pathA);
  recordA->run = run;
  recordA->start = start;
  auto recordB = std::make_unique<CPathDirsAndHwnd>();
  recordB->side = 1;
  recordB->hwnd = dialog;
  recordB->pathB = std::move(pathB);
  recordB->run = run;
  recordB->start = start;

  {
    // Both sides count as running before either job starts, so that a scan that ends
    // at once never starts the comparison while the other side has yet to begin.
    std::lock_guard lock(stateLock_);
    currentRun_ = run;
    scanRunning_[0] = true;
    scanRunning_[1] = true;
    scanThreadA_ = StartJob("A", &Jobs::ScanThreadProc, std::move(recordA));
    if (scanThreadA_.Empty()) scanRunning_[0] = false;
    scanThreadB_ = StartJob("B", &Jobs::ScanThreadProc, std::move(recordB));
    if (scanThreadB_.Empty()) scanRunning_[1] = false;
  }
}

void Jobs::DoScanDir(WindowHandle dialog) {
  if (inDoScanDir_.exchange(true)) return;
  WriteLog(kNoWindow, "%s", "DoScanDir()\n");
  const JobHooks hooks = Hooks();
  StartScans(dialog, hooks, NewRun(hooks), DirectoryText(hooks, 0), DirectoryText(hooks, 1),
             nullptr);
  inDoScanDir_ = false;
}

void Jobs::DoScanDir(const std::shared_ptr<const CheckStart>& start, CheckEvents& events) {
  WriteLog(kNoWindow, "%s", "DoScanDir()\n");
  // The check runs on the catalogue that the program's start put in use.
  auto run = std::make_shared<RunContext>(*CurrentCatalogue());
  run->filters = start->filters;
  run->offline = start->offline;
  run->verify = start->verify;
  run->listCopies = start->listCopies;
  run->events = &events;
  std::string pathA = start->directoryA;
  std::string pathB = start->directoryB;
  StartScans(kNoWindow, JobHooks{}, run, std::move(pathA), std::move(pathB), start);
}

int Jobs::ScanThreadProc(std::unique_ptr<CPathDirsAndHwnd> record, const std::stop_token& stop) {
  if (!record) return 1;
  const ScopedStopToken stopToken(stop);
  const WindowHandle dialog = record->hwnd;
  const int side = record->side == 0 ? 0 : 1;
  // A check started with its directories given has nothing of the window to use.
  const JobHooks hooks = record->start ? JobHooks{} : Hooks();
  // A record made without a run (not by DoScanDir) gets one of its own.
  std::shared_ptr<RunContext> run = record->run ? record->run : NewRun(hooks);

  ClearCounters(hooks, dialog);
  if (hooks.startLayout) hooks.startLayout(dialog);

  const std::string& path = side == 0 ? record->pathA : record->pathB;
  WriteLog(hooks.logBox, "Processing dir %s.\n", path.c_str());
  RunScan(*run, side, path, hooks);

  // The window's comparison uses the boxes' texts as they stand now. They are read before
  // the lock is taken: reading a box waits for the window's thread.
  auto compare = std::make_unique<CPathDirsAndHwnd>();
  compare->hwnd = dialog;
  compare->pathA = record->start ? record->start->directoryA : DirectoryText(hooks, 0);
  compare->pathB = record->start ? record->start->directoryB : DirectoryText(hooks, 1);
  compare->run = std::move(run);
  compare->start = record->start;

  {
    std::lock_guard lock(stateLock_);
    // A stopped scan never starts a comparison; otherwise the scan that ends while
    // the other side no longer runs starts it (exactly one per GO). The compare slot
    // is empty here: DoScanDir empties it before starting the scans.
    if (!stop.stop_requested() && !scanRunning_[1 - side] && compareThread_.Empty()) {
      compareThread_ = StartJob("compare", &Jobs::CompareThreadProc, std::move(compare));
    }
    scanRunning_[side] = false;
  }
  record.reset();
  return stop.stop_requested() ? kStoppedExitCode : 0;
}

int Jobs::CompareThreadProc(std::unique_ptr<CPathDirsAndHwnd> record, const std::stop_token& stop) {
  if (!record) return 1;
  const ScopedStopToken stopToken(stop);
  const WindowHandle dialog = record->hwnd;
  const JobHooks hooks = record->start ? JobHooks{} : Hooks();
  const std::shared_ptr<RunContext> run = record->run ? record->run : NewRun(hooks);

  const bool full =
      record->start ? record->start->full : Windows().IsChecked(hooks.fullChecksumsBox);
  WriteLog(dialog, "%s", "Finding Unmatched files.\n");
  const int found = RunCompare(*run, record->pathA, record->pathB, full);
  WriteLog(dialog, "%s", "Done Finding Unmatched files.\n");
  // The window's failure line, after the last log line (window only; see ui/outcome.h).
  if (!stop.stop_requested() && hooks.showRunOutcome) {
    hooks.showRunOutcome(dialog, record->pathA, record->pathB, run->status.UnreadableItemCount());
  }
  record.reset();
  // The window lets the check lock go between its checks, so that a batch check of the
  // same catalogue can run while it stays open; a batch run keeps it until it ends.
  const bool batch = BatchMode();
  if (!batch) UnlockCatalogueAfterCheck();

  // A stopped comparison neither counts as done nor ends a batch run: the GO that
  // stopped it starts the comparison that does, and at close nobody waits for it.
  if (stop.stop_requested()) return kStoppedExitCode;
  comparisonCompleted_ = found >= 0;
  SetListShowsTable(hooks, true);

  if (batch) {
    WriteLog(dialog, "%s", "Exitting after single search.\n");
    if (hooks.closeCommand != 0) Windows().SendCommand(dialog, hooks.closeCommand);
  }
  return 0;
}

void Jobs::StopAllJobs() {
  EmptySlot(scanThreadA_, 0);
  EmptySlot(scanThreadB_, 1);
  EmptySlot(compareThread_, -1);
}

bool Jobs::JobsRunning() const {
  std::lock_guard lock(stateLock_);
  return scanThreadA_.Running() || scanThreadB_.Running() || compareThread_.Running();
}

bool Jobs::LastRunHadTrouble() const {
  std::lock_guard lock(stateLock_);
  return currentRun_ != nullptr && currentRun_->status.HadTrouble();
}

std::size_t Jobs::LastRunUnreadableItemCount() const {
  std::lock_guard lock(stateLock_);
  return currentRun_ != nullptr ? currentRun_->status.UnreadableItemCount() : 0;
}

HashedBytes Jobs::LastRunHashedBytes() const {
  std::lock_guard lock(stateLock_);
  if (currentRun_ == nullptr) return {};
  return {currentRun_->hashing.BytesRead(), currentRun_->hashing.BytesToRead()};
}

void DialogEvents::CounterChanged(int side, SideCounter counter, const std::string& text) {
  const int index = side == 0 ? 0 : 1;
  WindowHandle box = kNoWindow;
  switch (counter) {
    case SideCounter::kDirsRead: box = hooks_.dirsBox[index]; break;
    case SideCounter::kDirsFound: box = hooks_.dirsTotalBox[index]; break;
    case SideCounter::kFiles: box = hooks_.filesBox[index]; break;
    case SideCounter::kChecksums: box = hooks_.checksumsBox[index]; break;
  }
  Windows().SetText(box, text);
}

void DialogEvents::ResultReady() {
  if (hooks_.showResults) hooks_.showResults();
}

void SetJobWorkForTesting(Jobs& jobs, JobWork work) {
  std::lock_guard lock(jobs.settingsLock_);
  jobs.work_ = std::move(work);
}

std::vector<EndedJob> EndedJobsForTesting(const Jobs& jobs) {
  std::lock_guard lock(jobs.endedLock_);
  return jobs.ended_;
}

void ResetJobsForTesting(Jobs& jobs) {
  jobs.StopAllJobs();
  {
    std::lock_guard lock(jobs.endedLock_);
    jobs.ended_.clear();
  }
  SetJobWorkForTesting(jobs, {});
  jobs.SetBatchMode(false);
  jobs.comparisonCompleted_ = false;
  SetListShowsTable(jobs.Hooks(), false);
  std::lock_guard lock(jobs.stateLock_);
  jobs.currentRun_.reset();
}

}  // namespace sondmark
