// The signal-watching thread: SIGINT and SIGTERM close the dialog (a second one ends the
// process), and a broken pipe on standard output closes a batch run's dialog quietly.
#include "app/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "app/jobs.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/window.h"

namespace sondmark {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The value of the SIGTERM that the destructor sends the watcher thread itself, so that
// it ends at once instead of at its next tick; no other sender queues it to that thread.
constexpr int kWakeToEnd = 0x536f6e64;

// Whether info describes the wake-up that the destructor sends.
bool IsWakeToEnd(int sig, const siginfo_t& info) {
  return sig == SIGTERM && info.si_code == SI_QUEUE && info.si_pid == getpid() &&
         info.si_value.sival_int == kWakeToEnd;
}

void SayOnStandardError(const char* text) { WriteStandardError(text); }

}  // namespace

InterruptWatcher::InterruptWatcher(const Jobs& jobs) : jobs_(jobs) {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  previousPipe_ = signal(SIGPIPE, SIG_IGN);
  watcher_ = std::jthread([this](const std::stop_token& stop) { Watch(stop); });
}

InterruptWatcher::~InterruptWatcher() {
  watcher_.request_stop();
  // Wakes the watcher from its wait, which would otherwise hold the end of the program
  // for up to a tick. Sent to that thread alone, so no other thread can take it.
  union sigval wake {};
  wake.sival_int = kWakeToEnd;
  pthread_sigqueue(watcher_.native_handle(), SIGTERM, wake);
  watcher_.join();
  signal(SIGPIPE, previousPipe_ == SIG_ERR ? SIG_DFL : previousPipe_);
  const sigset_t set = StopSignals();
  // A signal that came after the watcher ended stays pending; unblocking delivers it
  // with its default action, which is what a signal at the very end should do.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptWatcher::DialogRunning(std::function<void()> close) {
  {
    std::lock_guard lock(closeLock_);
    close_ = std::move(close);
  }
  phase_.store(kDialog);
}
void InterruptWatcher::DialogEnded() { phase_.store(kEnding); }

void InterruptWatcher::Watch(const std::stop_token& stop) {
  const sigset_t set = StopSignals();
  int taken = 0;
  bool closeAsked = false;
  while (!stop.stop_requested()) {
    const timespec tick{0, 200 * 1000 * 1000};
    siginfo_t info{};
    const int sig = sigtimedwait(&set, &info, &tick);
    if (IsWakeToEnd(sig, info)) continue;
    if (sig == SIGINT || sig == SIGTERM) {
      if (++taken >= 2) {
        SayOnStandardError("sondmark: stopped at once\n");
        _exit(128 + signal_.load());
      }
      signal_.store(sig);
      SayOnStandardError(sig == SIGINT
                             ? "sondmark: interrupted (SIGINT); stopping, the work finished "
                               "so far is kept\n"
                             : "sondmark: terminated (SIGTERM); stopping, the work finished "
                               "so far is kept\n");
      WriteLog(kNoWindow, "Stopping on signal %d\n", sig);
      if (phase_.load() == kStarting) _exit(128 + sig);
      closeAsked = true;
    }
    if (!closeAsked && jobs_.BatchMode() && StandardOutputBrokenPipe()) {
      // The reader of the report went away: the run ends without a word.
      brokenPipe_.store(true);
      closeAsked = true;
    }
    // The close is asked again at every tick until the dialog has begun to close: a
    // request made before the dialog had started (and handed the jobs its close
    // command) would otherwise be lost.
    if (closeAsked && phase_.load() == kDialog && !DialogClosing().load()) {
      std::function<void()> close;
      {
        std::lock_guard lock(closeLock_);
        close = close_;
      }
      if (close) close();
    }
  }
}

}  // namespace sondmark
