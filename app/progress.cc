// The progress line on a terminal, fed by the texts of the counter boxes and by the
// bytes that the checksum passes have read.
#include "app/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "app/jobs.h"
#include "app/progress_testing.h"
#include "platform/console.h"

namespace sondmark {

namespace {

// The texts come from the program's own counters, but a box may hold anything: no
// control character reaches the terminal.
std::string Shown(const std::string& text) { return text.empty() ? "0" : EscapeText(text); }

std::string Bytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// A duration of whole seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string Clock(double seconds) {
  const auto whole = static_cast<long long>(seconds > 0 ? seconds : 0);
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLineText(const ProgressCounts& counts) {
  const auto bytes = static_cast<double>(counts.bytesRead);
  const double rate = counts.bytesPerSecond;
  // Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false positive) on a text
  // that begins with a literal added to a string.
  std::string line = "A: ";
  line.append(Shown(counts.files[0]))
      .append(" files, B: ")
      .append(Shown(counts.files[1]))
      .append(" files; checksums A ")
      .append(Shown(counts.checksums[0]))
      .append(", B ")
      .append(Shown(counts.checksums[1]))
      .append("; ")
      .append(Bytes(bytes));
  if (counts.bytesToRead)
    line.append(" of ").append(Bytes(static_cast<double>(*counts.bytesToRead)));
  line.append(" hashed, ").append(Bytes(rate)).append("/s; ");
  // The time left needs both the bytes to read and a rate; a file that grew while it was
  // read can take the count past the total, which leaves nothing.
  if (counts.bytesToRead && rate > 0) {
    const double left = counts.bytesRead < *counts.bytesToRead
                            ? static_cast<double>(*counts.bytesToRead - counts.bytesRead) / rate
                            : 0;
    // Rounded up, so that the last part of a second does not read "0:00 left"; the small
    // allowance keeps a rate's rounding error from adding a second.
    const double shown = left > 0 ? std::max(1.0, std::ceil(left - 0.001)) : 0;
    line.append(Clock(shown)).append(" left; ");
  }
  line.append(Clock(counts.elapsedSeconds));
  return line;
}

double RecentRate::Add(double seconds, std::uint64_t count) {
  if (count == 0) size_ = 0;  // the count starts here
  // Samples older than the window go, but one stays to measure from; so does one when
  // the ring is full.
  while (size_ > 1 && (seconds - samples_[(first_ + 1) % kSamples].seconds >= kWindowSeconds ||
                       size_ == kSamples)) {
    first_ = (first_ + 1) % kSamples;
    --size_;
  }
  if (size_ == 0) first_ = 0;
  samples_[(first_ + size_) % kSamples] = Sample{seconds, count};
  ++size_;
  const Sample& oldest = samples_[first_];
  const double span = seconds - oldest.seconds;
  if (span <= 0 || count < oldest.count) return 0;
  return static_cast<double>(count - oldest.count) / span;
}

void CounterWatchingWindowOps::WatchBoxes(int side, WindowHandle files, WindowHandle checksums) {
  filesBox_[side == 0 ? 0 : 1].store(files);
  checksumsBox_[side == 0 ? 0 : 1].store(checksums);
  if (files != kNoWindow) boxesKnown_.store(true);
}

void CounterWatchingWindowOps::SetText(WindowHandle window, std::string text) {
  if (window != kNoWindow) {
    if (!boxesKnown_.load() && jobs_ != nullptr) {
      // Before the dialog has handed its boxes to the jobs no job runs; the look-up
      // costs a copy of the hooks only until then.
      const JobHooks hooks = jobs_->Hooks();
      for (int side = 0; side < 2; ++side) {
        WatchBoxes(side, hooks.filesBox[side], hooks.checksumsBox[side]);
      }
    }
    std::lock_guard lock(CounterLock);
    for (int side = 0; side < 2; ++side) {
      if (window == filesBox_[side].load()) files_[side] = text;
      if (window == checksumsBox_[side].load()) checksums_[side] = text;
    }
  }
  ForwardingWindowOps::SetText(window, std::move(text));
}

void CounterWatchingWindowOps::NoteCounter(int side, SideCounter counter, const std::string& text) {
  const int index = side == 0 ? 0 : 1;
  std::lock_guard lock(CounterLock);
  if (counter == SideCounter::kFiles) files_[index] = text;
  if (counter == SideCounter::kChecksums) checksums_[index] = text;
}

std::string CounterWatchingWindowOps::FilesText(int side) {
  std::lock_guard lock(CounterLock);
  return files_[side == 0 ? 0 : 1];
}

std::string CounterWatchingWindowOps::ChecksumsText(int side) {
  std::lock_guard lock(CounterLock);
  return checksums_[side == 0 ? 0 : 1];
}

TerminalProgress::TerminalProgress(const Jobs& jobs)
    : jobs_(jobs),
      inner_(Windows()),
      watching_(inner_, &jobs),
      start_(std::chrono::steady_clock::now()) {
  SetWindowOps(&watching_);
  drawer_ = std::jthread([this](const std::stop_token& stop) {
    std::mutex sleepLock;
    std::condition_variable_any wake;
    std::unique_lock lock(sleepLock);
    while (!stop.stop_requested()) {
      if (wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; })) {
        break;
      }
      if (stop.stop_requested()) break;
      // The boxes are known once the dialog has handed them to the jobs.
      const JobHooks hooks = jobs_.Hooks();
      for (int side = 0; side < 2; ++side) {
        watching_.WatchBoxes(side, hooks.filesBox[side], hooks.checksumsBox[side]);
      }
      ShowStatusLine(Line(std::chrono::steady_clock::now() - start_));
    }
  });
}

TerminalProgress::~TerminalProgress() {
  drawer_.request_stop();
  drawer_.join();
  ShowStatusLine({});
  SetWindowOps(&inner_);
}

std::string TerminalProgress::Line(std::chrono::steady_clock::duration elapsed) {
  ProgressCounts counts;
  for (int side = 0; side < 2; ++side) {
    counts.files[side] = watching_.FilesText(side);
    counts.checksums[side] = watching_.ChecksumsText(side);
  }
  const HashedBytes bytes = jobs_.LastRunHashedBytes();
  counts.bytesRead = bytes.read;
  counts.bytesToRead = bytes.toRead;
  counts.elapsedSeconds = std::chrono::duration<double>(elapsed).count();
  counts.bytesPerSecond = rate_.Add(counts.elapsedSeconds, counts.bytesRead);
  return ProgressLineText(counts);
}

}  // namespace sondmark
