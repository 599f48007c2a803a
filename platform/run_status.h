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

#include "platform/console.h"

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

  // What an unreadable item was met as.
  enum class Item {
    kDirectory,  // a directory that could not be opened or read
    kFile,       // a file that could not be read
    kEntry,      // an entry of a directory that could not be examined (its kind unknown)
  };

  // Records a directory or file of A or B that could not be read (path as the walk or the
  // checksum pass named it, reason as the system says it), and notes trouble. The first
  // time a path is recorded, "cannot read directory <path>: <reason><note>" (or "cannot
  // read file", "cannot examine") goes to standard error, the path in its escaped form
  // (EscapeText), so that each item is named once there however often it is met (both
  // walks meet an unreadable directory). Returns true that first time. Safe from any
  // thread.
  bool NoteUnreadableItem(Item item, std::string_view path, std::string_view reason,
                          std::string_view note = {}) {
    NoteTrouble();
    std::string line = item == Item::kDirectory ? "cannot read directory "
                       : item == Item::kFile    ? "cannot read file "
                                                : "cannot examine ";
    line.append(EscapeText(path)).append(": ").append(reason);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    line.append(note).push_back('\n');
    std::lock_guard lock(itemsLock_);
    if (!unreadable_.emplace(path).second) return false;
    // Written under the lock, so that two threads' lines never interleave.
    WriteStandardError(line);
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
