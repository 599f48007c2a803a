// The check lock of the catalogue, which keeps two programs' checks on one catalogue
// apart, and the check of the catalogue file on demand.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace sondmark {

enum class CatalogueLockResult { kAcquired, kBusy, kFailed };

// The check lock of one catalogue (a member of its Catalogue): an advisory lock on the
// file "<catalogue>.lock". Safe from any thread.
class CheckLock {
 public:
  CheckLock() = default;
  CheckLock(const CheckLock&) = delete;
  CheckLock& operator=(const CheckLock&) = delete;

  // Takes the lock beside the catalogue at cataloguePath (empty: no folder for it) until
  // Unlock, so that two checks never mix their comparisons. wait: when another process
  // holds it, print "waiting for another check using this catalogue" once on standard
  // error and wait; otherwise return kBusy at once. kFailed: the lock file could not be
  // made (the check then goes on unlocked, with a log line). Taking it again while it is
  // held returns kAcquired at once. A wait on a thread whose job is asked to stop
  // (platform/stop.h) ends with kBusy.
  CatalogueLockResult Lock(const std::string& cataloguePath, bool wait);
  // Lets the lock go; does nothing when not held.
  void Unlock();
  // True while the lock is held.
  bool Held() const;

 private:
  // CheckLockState (state_) guards fd_: the lock file, open and under an exclusive flock
  // while the lock is held (closing it lets the lock go).
  mutable std::mutex state_;
  UniqueFd fd_;
  // Set once the waiting line was printed for the current wait, so that the two scan jobs
  // that wait together print it once.
  std::atomic<bool> waitAnnounced_{false};
};

// The check lock of the current catalogue (catalogue.h): CheckLock::Lock on its path
// (kFailed, with the log line, when none is in use), Unlock and Held. The window lets the
// lock go after each check, so that a check of another program can run meanwhile.
CatalogueLockResult LockCatalogueForCheck(bool wait);
void UnlockCatalogueAfterCheck();
bool CatalogueLockedForCheck();

// Runs PRAGMA integrity_check on the current catalogue's file, prints what it found on
// standard output, and returns the exit status: 0 when it is sound, 2 otherwise.
int CheckCatalogueOnDemand();

}  // namespace sondmark
