// The trouble record of one run (one GO): anything that makes a comparison's answer
// incomplete (a directory or file of either side that could not be read, a statement of
// the comparison that failed), and the items of either side that could not be read.
// Batch mode turns it into its exit status. Each run has its own record, which travels
// in the run's context (scan/scan_context.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace sondmark {

class RunStatus {
 public:
  // Records that the answer of the run is incomplete. Safe from any thread.
  void NoteTrouble() { trouble_.store(true); }
  // True when NoteTrouble was called since the record was made or last reset.
  bool HadTrouble() const { return trouble_.load(); }
  // Forgets the trouble and the unreadable items.
  void ResetTrouble() {
    trouble_.store(false);
    std::lock_guard lock(itemsLock_);
    unreadable_.clear();
  }

  // Records a directory or file of A or B that could not be read (path as the walk or the
  // checksum pass named it, reason as the system says it), and notes trouble. The first
  // time a path is recorded, "Could not read <path>: <reason><note>" goes to standard
  // error, so that each item is named once there however often it is met (both walks
  // meet an unreadable directory). Returns true that first time. Safe from any thread.
  bool NoteUnreadableItem(std::string_view path, std::string_view reason,
                          std::string_view note = {}) {
    NoteTrouble();
    std::string line = "Could not read " + std::string(path) + ": " + std::string(reason);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line.append(note).push_back('\n');
    std::lock_guard lock(itemsLock_);
    if (!unreadable_.emplace(path).second) return false;
    // Written under the lock, so that two threads' lines never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return true;
  }
  // How many different items were recorded.
  std::size_t UnreadableItemCount() const {
    std::lock_guard lock(itemsLock_);
    return unreadable_.size();
  }

 private:
  std::atomic<bool> trouble_{false};
  // ItemsLock (itemsLock_) guards unreadable_: the paths recorded.
  mutable std::mutex itemsLock_;
  std::unordered_set<std::string> unreadable_;
};

}  // namespace sondmark
