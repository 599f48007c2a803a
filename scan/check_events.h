// What a check reports while it runs, and to whom: the counters of each side, its log
// lines and its result, sent to a CheckEvents that the one who starts the check gives
// it. The window shows them in its boxes and pane; the command line prints its own way.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondmark {

// The counters of one side (0 for A, 1 for B), named after the boxes that show them:
// directories read so far, directories found by the dir pass, files, checksums done.
enum class SideCounter { kDirsRead, kDirsFound, kFiles, kChecksums };

// Receives a check's reports. Called from the check's job threads, several at once: an
// implementation guards its own state. The defaults do what a check with nobody to
// show its counters needs: LogLine writes the line to the program's log (platform/log.h,
// to the log target of the run's face), the others drop what they get.
class CheckEvents {
 public:
  virtual ~CheckEvents() = default;
  // A side's counter now reads text (the text the window's box shows, such as "12" or
  // "3 (40)" or "5/9").
  virtual void CounterChanged(int side, SideCounter counter, const std::string& text);
  // One log line, finished (its line end included). A progress line (a scan's running
  // counts) may reach the log file a little later than other lines.
  virtual void LogLine(std::string_view line, bool progress);
  // LogLine for a line that is no progress line.
  void Log(std::string_view line) { LogLine(line, false); }
  // The check's scans have been started (both sides' jobs run).
  virtual void Started();
  // The comparison's result is in ResultTable (catalogue/catalogue.h).
  virtual void ResultReady();

  // The shared events of a check that reports nothing but its log lines.
  static CheckEvents& LogOnly();
};

// Formats one log line (printf's rules) and sends it to events.LogLine.
void LogTo(CheckEvents& events, const char* format, ...) __attribute__((format(printf, 2, 3)));

// How far the checksum passes of a check have got, in bytes, for a progress line. Safe
// from any thread; every member counts up only.
struct HashProgress {
  // Bytes read by the check's checksum passes so far, counted as each chunk is read (a
  // file that fails or changes counts what was read of it).
  std::atomic<std::uint64_t> bytesHashed{0};
  // The bytes that the sides selected so far are to read, and how many sides have been
  // selected.
  std::atomic<std::uint64_t> bytesToHash{0};
  std::atomic<int> sidesSelected{0};

  std::uint64_t BytesRead() const { return bytesHashed.load(std::memory_order_relaxed); }
  // The bytes both sides are to read, once both have been selected; nullopt before.
  std::optional<std::uint64_t> BytesToRead() const {
    if (sidesSelected.load(std::memory_order_acquire) < 2) return std::nullopt;
    return bytesToHash.load(std::memory_order_relaxed);
  }
  // Adds one selected side's bytes to read.
  void NoteSide(std::uint64_t bytes) {
    bytesToHash.fetch_add(bytes, std::memory_order_relaxed);
    sidesSelected.fetch_add(1, std::memory_order_release);
  }
};

}  // namespace sondmark
