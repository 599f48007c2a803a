// The check lock of the catalogue, which keeps two programs' checks on one catalogue
// apart, and the check of the catalogue file on demand.
#pragma once

namespace sondmark {

enum class CatalogueLockResult { kAcquired, kBusy, kFailed };

// Takes the advisory lock on a file beside the catalogue for the rest of the process, so
// that two checks never mix their comparisons. wait: when another process holds it, print
// "waiting for another check using this catalogue" once on standard error and wait;
// otherwise return kBusy at once. kFailed: the lock file could not be made (the check
// then goes on unlocked, with a log line).
// Taking it again while this process holds it returns kAcquired at once. A wait on a
// thread whose job is asked to stop (platform/stop.h) ends with kBusy.
CatalogueLockResult LockCatalogueForCheck(bool wait);

// Lets the check lock go, for a program that goes on after its check (the window), so
// that a check of another program can run meanwhile. Does nothing when not held.
void UnlockCatalogueAfterCheck();

// True while this process holds the check lock.
bool CatalogueLockedForCheck();

// Runs PRAGMA integrity_check on the catalogue, prints what it found on standard output,
// and returns the exit status: 0 when it is sound, 2 otherwise.
int CheckCatalogueOnDemand();

}  // namespace sondmark
