// What the scans of one run (one GO) share with each other and with the comparison that
// follows them: the run's trouble record, the file passes under way (so that two passes
// over overlapping trees see each other), and the directories that could not be read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/run_status.h"

namespace sondmark {

class TreeRows;

// The file passes of a run that are under way. FilePassLock (lock) guards passes and the
// shared_ flag of each, and is held by every insert from the choice of its form to its
// end, so that no pass adds a row without the look-up once another pass may add the same
// row.
struct FilePassRegistry {
  std::mutex lock;
  std::vector<TreeRows*> passes;
};

// Made by whoever starts the run's scans (the jobs, a test, a bench) and given to both
// scans and the comparison; it must outlive them. Safe to share between their threads.
struct ScanContext {
  RunStatus status;
  FilePassRegistry filePasses;

  // UnreadableLock (unreadableLock) guards unreadable: each scan writes its side (0 for
  // A, 1 for B), the comparison reads both.
  std::mutex unreadableLock;
  std::vector<std::string> unreadable[2];
};

}  // namespace sondmark
