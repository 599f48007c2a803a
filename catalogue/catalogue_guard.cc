// The guard of one catalogue between processes: an advisory lock on "<catalogue>.lock"
// held for the rest of the process, and the on-demand integrity check.
#include "catalogue/catalogue_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/log.h"
#include "catalogue/catalogue.h"
#include "platform/console.h"

namespace sondmark {

namespace {
// The descriptor that holds the lock; open until the process ends, which releases it.
int LockDescriptor = -1;
}  // namespace

CatalogueLockResult LockCatalogueForCheck(bool wait) {
  if (LockDescriptor >= 0) return CatalogueLockResult::kAcquired;
  const std::string path = CataloguePath();
  const std::string lockPath = path + ".lock";
  const int fd = path.empty() ? -1 : open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    WriteLog(kNoWindow, "Could not make the lock file '%s': %s; the check goes on unlocked\n",
             lockPath.c_str(), std::strerror(errno));
    return CatalogueLockResult::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (!wait) {
      close(fd);
      return CatalogueLockResult::kBusy;
    }
    std::fputs("waiting for another check using this catalogue\n", stderr);
    std::fflush(stderr);
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      close(fd);
      return CatalogueLockResult::kFailed;
    }
  }
  LockDescriptor = fd;
  return CatalogueLockResult::kAcquired;
}

int CheckCatalogueOnDemand() {
  if (CatalogueConnection() == nullptr) OpenCatalogue();
  if (CatalogueConnection() == nullptr) {
    WriteStandardOutput("the catalogue could not be opened\n");
    return 2;
  }
  const ResultTablePtr rows = RunQuery("PRAGMA integrity_check");
  bool sound = rows->Complete() && rows->GetSize() == 1 && rows->Cell(0, 0) == "ok";
  std::string text = "catalogue " + CataloguePath() + ": ";
  if (sound) {
    text += "ok\n";
  } else {
    text += "damaged\n";
    for (std::size_t i = 0; i < rows->GetSize(); ++i) {
      text += EscapeControlCharacters(rows->Cell(i, 0));
      text += "\n";
    }
    if (!rows->Complete()) text += "the check could not run to its end\n";
  }
  WriteStandardOutput(text);
  return sound ? 0 : 2;
}

}  // namespace sondmark
