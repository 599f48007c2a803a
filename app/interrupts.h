// Ending a run from outside: SIGINT and SIGTERM close the dialog the way its close does
// (the jobs are asked to end and waited for, so the catalogue keeps every finished row
// and checksum), a second one ends the process at once; a reader of standard output
// that went away (a broken pipe) ends a batch run quietly. The signals are taken by a
// thread of their own with sigtimedwait, so nothing runs inside a signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace sondmark {

class Jobs;  // app/jobs.h

class InterruptWatcher {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, so that every thread made after
  // it has them blocked too, ignores SIGPIPE (a failed write then says EPIPE), and
  // starts the watching thread. Make it on the main thread before any other thread.
  // jobs: the run's jobs, whose BatchMode says whether a broken pipe ends the run (not
  // owned; must outlive the watcher).
  explicit InterruptWatcher(const Jobs& jobs);
  // Stops the watching thread and restores the signal mask and SIGPIPE.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // The dialog (or the command line's check) is about to run: from now on a signal, or a
  // broken pipe of a batch run, calls close (on the watching thread, at every tick until
  // DialogClosing is set). Before, a signal ends the process at once (nothing has been
  // started that needs an orderly end).
  void DialogRunning(std::function<void()> close);
  // The dialog has ended: a signal now only records itself.
  void DialogEnded();

  // The first signal taken (SIGINT, SIGTERM), or 0.
  int Signal() const { return signal_.load(); }
  // True when a broken pipe on standard output ended a batch run.
  bool EndedByBrokenPipe() const { return brokenPipe_.load(); }

 private:
  enum Phase { kStarting, kDialog, kEnding };
  void Watch(const std::stop_token& stop);

  const Jobs& jobs_;
  std::atomic<int> phase_{kStarting};
  // CloseLock (closeLock_) guards close_: set by DialogRunning, called by the watcher.
  std::mutex closeLock_;
  std::function<void()> close_;
  std::atomic<int> signal_{0};
  std::atomic<bool> brokenPipe_{false};
  void (*previousPipe_)(int) = nullptr;
  std::jthread watcher_;
};

}  // namespace sondmark
