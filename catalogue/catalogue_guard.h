// catalogue/catalogue_guard.h
#pragma once
namespace sondmark {
enum class CatalogueLockResult { kAcquired, kBusy, kFailed };
// Takes the advisory lock on a file beside the catalogue for the rest of the process, so
// that two checks never mix their comparisons. wait: when another process holds it, print
// "waiting for another check using this catalogue" once on standard error and wait;
// otherwise return kBusy at once. kFailed: the lock file could not be made (the check
// then goes on unlocked, with a log line).
CatalogueLockResult LockCatalogueForCheck(bool wait);
// Runs PRAGMA integrity_check on the catalogue, prints what it found on standard output,
// and returns the exit status: 0 when it is sound, 2 otherwise.
int CheckCatalogueOnDemand();
}  // namespace sondmark
