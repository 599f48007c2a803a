// The progress line on a terminal, fed by the texts of the counter boxes and by the
// bytes that the checksum passes have read.
#include "app/progress.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>

#include "app/jobs.h"
#include "compare/checksum.h"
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

}  // namespace

void CounterWatchingWindowOps::WatchBoxes(int side, WindowHandle files, WindowHandle checksums) {
  filesBox_[side == 0 ? 0 : 1].store(files);
  checksumsBox_[side == 0 ? 0 : 1].store(checksums);
}

void CounterWatchingWindowOps::SetText(WindowHandle window, std::string text) {
  if (window != kNoWindow) {
    std::lock_guard lock(CounterLock);
    for (int side = 0; side < 2; ++side) {
      if (window == filesBox_[side].load()) files_[side] = text;
      if (window == checksumsBox_[side].load()) checksums_[side] = text;
    }
  }
  ForwardingWindowOps::SetText(window, std::move(text));
}

std::string CounterWatchingWindowOps::FilesText(int side) {
  std::lock_guard lock(CounterLock);
  return files_[side == 0 ? 0 : 1];
}

std::string CounterWatchingWindowOps::ChecksumsText(int side) {
  std::lock_guard lock(CounterLock);
  return checksums_[side == 0 ? 0 : 1];
}

TerminalProgress::TerminalProgress()
    : inner_(Windows()), watching_(inner_), start_(std::chrono::steady_clock::now()) {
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
      const JobHooks hooks = CurrentJobHooks();
      for (int side = 0; side < 2; ++side) {
        watching_.WatchBoxes(side, hooks.filesBox[side], hooks.checksumsBox[side]);
      }
      // "\r" goes back to the start of the line and "\x1b[K" clears what a longer
      // earlier line left behind.
      std::string line = "\r";
      line.append(Line(std::chrono::steady_clock::now() - start_)).append("\x1b[K");
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  });
}

TerminalProgress::~TerminalProgress() {
  drawer_.request_stop();
  drawer_.join();
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  SetWindowOps(&inner_);
}

std::string TerminalProgress::Line(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto bytes = static_cast<double>(ChecksumBytesRead());
  const auto whole = static_cast<long long>(seconds);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld", whole / 60, whole % 60);
  // Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false positive) on a text
  // that begins with a literal added to a string.
  std::string line = "A: ";
  line.append(Shown(watching_.FilesText(0)))
      .append(" files, B: ")
      .append(Shown(watching_.FilesText(1)))
      .append(" files; checksums A ")
      .append(Shown(watching_.ChecksumsText(0)))
      .append(", B ")
      .append(Shown(watching_.ChecksumsText(1)))
      .append("; ")
      .append(Bytes(bytes))
      .append(" hashed, ")
      .append(Bytes(seconds > 0 ? bytes / seconds : 0))
      .append("/s; ")
      .append(clock);
  return line;
}

}  // namespace sondmark
