// The progress line of a quiet batch run on a terminal: one line on standard error,
// rewritten in place a few times a second, that shows what the counter boxes of the
// window show (files scanned per side, checksums done of those to do) with the bytes
// hashed (of those to hash, once known), the hashing rate, the time left and the time
// since the start; erased at the end, and out of the way of every other line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window.h"
#include "scan/check_events.h"

namespace sondmark {

class Jobs;  // app/jobs.h

// The rate of a growing count over its last few seconds: a file that reads slower than
// the ones before it shows at once in the rate and in the time left.
class RecentRate {
 public:
  // Takes the count at seconds (never earlier than the time before) and returns its rate
  // per second over the samples of the last kWindowSeconds, or over those since the count
  // last stood at 0 when that is later; 0 until two samples span some time.
  double Add(double seconds, std::uint64_t count);

  static constexpr double kWindowSeconds = 5;

 private:
  struct Sample {
    double seconds = 0;
    std::uint64_t count = 0;
  };
  static constexpr std::size_t kSamples = 64;
  Sample samples_[kSamples];
  std::size_t first_ = 0, size_ = 0;  // a ring: the oldest sample and how many there are
};

// Window operations that pass every request on to inner and keep a copy of the texts
// set on the counter boxes of both sides. CounterLock guards the copies.
class CounterWatchingWindowOps : public ForwardingWindowOps {
 public:
  // jobs: the jobs whose hooks name the boxes (not owned; must outlive this), or null.
  CounterWatchingWindowOps(WindowOps& inner, const Jobs* jobs)
      : ForwardingWindowOps(inner), jobs_(jobs) {}

  // Names the side's "Files" and "Checksums Done" boxes (side 0 or 1). Until then the
  // boxes are looked up in the jobs' hooks (Jobs::Hooks) at each text set, so that no
  // count set before the first redraw is missed.
  void WatchBoxes(int side, WindowHandle files, WindowHandle checksums);
  // Takes a side's kFiles or kChecksums counter as if set on its box.
  void NoteCounter(int side, SideCounter counter, const std::string& text);
  // The texts last set on the side's "Files" and "Checksums Done" boxes.
  std::string FilesText(int side);
  std::string ChecksumsText(int side);

  void SetText(WindowHandle window, std::string text) override;

 private:
  const Jobs* const jobs_;
  std::atomic<bool> boxesKnown_{false};
  std::atomic<WindowHandle> filesBox_[2] = {kNoWindow, kNoWindow};
  std::atomic<WindowHandle> checksumsBox_[2] = {kNoWindow, kNoWindow};
  std::mutex CounterLock;
  std::string files_[2];
  std::string checksums_[2];
};

// While it lives, the program's window operations are watched (Windows() is replaced by
// the watching operations) and a thread redraws the progress line on standard error.
// Make it only when standard error is a terminal; make and destroy it on the main thread
// while no job runs. The destructor erases the line and puts the operations back.
class TerminalProgress {
 public:
  // jobs: the run's jobs, whose hooks name the counter boxes and whose run counts the
  // bytes hashed (not owned; must outlive this).
  explicit TerminalProgress(const Jobs& jobs);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Takes a side's counter from a check that reports to no window (the counters the line
  // shows: kFiles and kChecksums; others are ignored). Safe from any thread.
  void NoteCounter(int side, SideCounter counter, const std::string& text) {
    watching_.NoteCounter(side, counter, text);
  }

  // The text of the line (without the rewrite controls), for the time elapsed. Called
  // by the drawing thread only: it adds a sample to the rate of hashing.
  std::string Line(std::chrono::steady_clock::duration elapsed);

 private:
  const Jobs& jobs_;
  WindowOps& inner_;
  CounterWatchingWindowOps watching_;
  std::chrono::steady_clock::time_point start_;
  RecentRate rate_;
  std::jthread drawer_;
};

}  // namespace sondmark
