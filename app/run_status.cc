// The process-wide trouble flag of the current GO and its record of unreadable items.
#include "app/run_status.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

namespace sondmark {

namespace {
std::atomic<bool> Trouble{false};
// UnreadableItemsLock guards UnreadableItems: the paths recorded in the current GO.
std::mutex UnreadableItemsLock;
std::unordered_set<std::string> UnreadableItems;
}  // namespace

void NoteTrouble() { Trouble.store(true); }
bool HadTrouble() { return Trouble.load(); }
void ResetTrouble() {
  Trouble.store(false);
  std::lock_guard lock(UnreadableItemsLock);
  UnreadableItems.clear();
}

bool NoteUnreadableItem(std::string_view path, std::string_view reason, std::string_view note) {
  NoteTrouble();
  std::string line = "Could not read " + std::string(path) + ": " + std::string(reason);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  line.append(note).push_back('\n');
  std::lock_guard lock(UnreadableItemsLock);
  if (!UnreadableItems.emplace(path).second) return false;
  // Written under the lock, so that two threads' lines never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return true;
}

std::size_t UnreadableItemCount() {
  std::lock_guard lock(UnreadableItemsLock);
  return UnreadableItems.size();
}

}  // namespace sondmark
