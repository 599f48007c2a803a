// The check lock beside the catalogue and the check of the catalogue file on demand.
//
// One check at a time per catalogue: the comparison's working tables filesA and filesB
// are ordinary tables of the catalogue, kept between runs as part of its outward form,
// so two checks running at once would fill, hash into and read each other's rows and
// answer with the other's files. Working tables of each check's own would change that
// form and double the catalogue's write load (two large copies, two checksum passes
// committing into one file), so the second check waits for the first instead: its scans
// would only contend with the first's for the disk and the catalogue's write lock.
#include "catalogue/catalogue_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_health.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/unique_fd.h"

namespace sondmark {

namespace {

constexpr const char* kWaitingLine = "waiting for another check using this catalogue";
constexpr std::chrono::milliseconds kPollInterval{50};

CatalogueLockResult LockFailed(const std::string& path, int error) {
  WriteLog(LogWindow().load(),
           "Could not take the check lock '%s': %s; the check goes on without it\n", path.c_str(),
           Status::FromErrno(error).message().c_str());
  return CatalogueLockResult::kFailed;
}

}  // namespace

CatalogueLockResult CheckLock::Lock(const std::string& catalogue, bool wait) {
  {
    std::lock_guard lock(state_);
    if (fd_.valid()) return CatalogueLockResult::kAcquired;
  }
  if (catalogue.empty()) return LockFailed("(no folder for the catalogue)", ENOENT);
  const std::string path = catalogue + ".lock";
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    // A lock file made by another user may be readable only; a shared lock needs no more.
    // When there is none to read, the reason is why it could not be made.
    const int createError = errno;
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return LockFailed(path, errno == ENOENT ? createError : errno);
  }
  for (;;) {
    int error = 0;
    {
      std::lock_guard lock(state_);
      if (fd_.valid()) return CatalogueLockResult::kAcquired;  // the other job took it
      if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        fd_ = std::move(fd);
        waitAnnounced_ = false;
        return CatalogueLockResult::kAcquired;
      }
      error = errno;
    }
    if (error != EWOULDBLOCK && error != EINTR) return LockFailed(path, error);
    if (!wait) return CatalogueLockResult::kBusy;
    if (!waitAnnounced_.exchange(true)) {
      WriteStandardError(std::string(kWaitingLine) + "\n");
      WriteLog(LogWindow().load(), "%s\n", kWaitingLine);
    }
    // Polled, so that a job asked to stop (a new GO, the window closing) stops waiting.
    if (StopRequested()) return CatalogueLockResult::kBusy;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void CheckLock::Unlock() {
  std::lock_guard lock(state_);
  fd_.Reset();
}

bool CheckLock::Held() const {
  std::lock_guard lock(state_);
  return fd_.valid();
}

CatalogueLockResult LockCatalogueForCheck(bool wait) {
  Catalogue* catalogue = CurrentCatalogue();
  if (catalogue == nullptr) return LockFailed("(no folder for the catalogue)", ENOENT);
  return catalogue->LockForChecks().Lock(catalogue->CataloguePath(), wait);
}

void UnlockCatalogueAfterCheck() {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->LockForChecks().Unlock();
}

bool CatalogueLockedForCheck() {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr && catalogue->LockForChecks().Held();
}

int CheckCatalogueOnDemand() {
  const std::string path = CataloguePath();
  if (path.empty()) {
    std::printf("No folder for the catalogue: nothing to check\n");
    return 2;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      std::printf("There is no catalogue at %s yet: nothing to check\n", path.c_str());
      return 0;
    }
    std::printf("The catalogue %s could not be examined: %s\n", path.c_str(),
                Status::FromErrno(errno).message().c_str());
    return 2;
  }
  if (!S_ISREG(st.st_mode)) {
    std::printf("The catalogue %s is damaged: it is not a file\n", path.c_str());
    return 2;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    std::printf("The catalogue %s could not be opened: %s\n", path.c_str(),
                db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return 2;
  }
  sqlite3_busy_timeout(db, 5000);
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> problems = CheckCatalogueFile(db, "integrity_check");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  sqlite3_close(db);
  if (!problems) {
    std::printf("The catalogue %s is sound (integrity_check: ok in %lld ms)\n", path.c_str(),
                static_cast<long long>(ms));
    std::fflush(stdout);
    return 0;
  }
  MarkCatalogueDamaged(path);
  std::printf("The catalogue %s is damaged (integrity_check, %lld ms): %s\n"
              "The next check moves it aside and makes a new one.\n",
              path.c_str(), static_cast<long long>(ms), problems->c_str());
  std::fflush(stdout);
  return 2;
}

}  // namespace sondmark
