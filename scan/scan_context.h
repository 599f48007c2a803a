// What the scans of one run (one GO) share with each other and with the comparison that
// follows them: the run's trouble record, the file passes under way (so that two passes
// over overlapping trees see each other), what the run leaves out, and the directories
// that could not be read.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/run_status.h"
#include "scan/check_events.h"
#include "scan/filters.h"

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
  explicit ScanContext(Catalogue& runCatalogue) : catalogue(runCatalogue) {}

  // The catalogue the run's scans and comparison read and write; it must outlive the run.
  Catalogue& catalogue;
  RunStatus status;
  // Where the run reports (not owned; must outlive the run); null: log lines only.
  CheckEvents* events = nullptr;
  CheckEvents& Events() const { return events != nullptr ? *events : CheckEvents::LogOnly(); }
  // The checksum passes' bytes, for a progress line.
  HashProgress hashing;
  // Per side, set by its scan: the tick count at the start of the scan (its speeds in the
  // log are taken from it).
  std::atomic<std::uint32_t> scanStartTick[2] = {0, 0};
  // Files handled by the file passes of both sides; every tenth shows progress.
  std::atomic<std::uint32_t> fileProgressCount{0};
  FilePassRegistry filePasses;
  // Set before the scans start, read only after.
  ScanFilters filters;

  // UnreadableLock (unreadableLock) guards unreadable: each scan writes its side (0 for
  // A, 1 for B), the comparison reads both.
  std::mutex unreadableLock;
  std::vector<std::string> unreadable[2];
  // Also under unreadableLock, per side: what the side's scan left out by the filters
  // (directories not entered, each ending with "/", none inside another, sorted; and the
  // keys of the rows of files not read). Those rows stay in the catalogue and take no
  // part in that side's comparison.
  std::vector<std::string> leftOutDirectories[2];
  std::vector<std::int64_t> leftOutKeys[2];
};

}  // namespace sondmark
