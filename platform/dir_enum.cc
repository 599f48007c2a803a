// The Linux directory reading behind the scan's walks: getdents64 on descriptors opened
// relative to their parent, fstatat for entries whose kind the directory does not tell.
#include "platform/dir_enum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sondmark {

namespace {

// Without O_NOFOLLOW a symbolic link to a directory is opened as that directory, which is why
// OpenChild has to look for loops.
constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// openat that retries when a signal interrupts it. Returns the descriptor or -1, errno set.
int OpenAtRetrying(int dirFd, const char* name) {
  int fd;
  do {
    fd = openat(dirFd, name, kOpenDirectoryFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

EntryKind KindOfDirentType(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kDirectory;
    // The type of a link says nothing about its target, so it is left for StatEntry just like a
    // type the file system does not report.
    case DT_LNK:
    case DT_UNKNOWN: return EntryKind::kUnresolved;
    default: return EntryKind::kOther;  // FIFO, socket, device
  }
}

}  // namespace

EntryKind KindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

UniqueFd OpenDirectoryPath(std::string_view path, int* error) {
  *error = 0;
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    *error = ENOENT;
    return UniqueFd();
  }
  // Pieces stay well below PATH_MAX and end at a separator, so that every openat is given
  // a path the kernel accepts; a single name longer than that fails as it should.
  constexpr std::size_t kPiece = 2048;
  UniqueFd current;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.size();
    if (end - at > kPiece) {
      // With at 0 and a longer path, the piece ends at the last separator at or before index 2048.
      // If there is none after at, the piece runs to the next separator, so a name is never split.
      const std::size_t cut = path.rfind('/', at + kPiece);
      end = cut == std::string_view::npos || cut <= at ? path.find('/', at + 1) : cut;
      if (end == std::string_view::npos) end = path.size();
    }
    const std::string piece(path.substr(at, end - at));
    const int fd = OpenAtRetrying(current.valid() ? current.get() : AT_FDCWD,
                                  piece.empty() ? "/" : piece.c_str());
    if (fd < 0) {
      *error = errno;
      return UniqueFd();
    }
    current.Reset(fd);
    // The separators after a piece are skipped because a piece that began with one would be
    // absolute, and openat would then ignore current.
    at = end;
    while (at < path.size() && path[at] == '/') ++at;
  }
  return current;
}

// The bound is at least 2, because the top stays open and the deepest level needs a descriptor
// beside it.
DirectoryChain::DirectoryChain(std::size_t maxOpen)
    : maxOpen_(std::max<std::size_t>(maxOpen, 2)), buffer_(64 * 1024) {}

DirectoryChain::~DirectoryChain() {
  while (!levels_.empty()) Pop();
}

int DirectoryChain::OpenLevel(int dirfd, const std::string& name, Level& level) {
  const int fd = OpenAtRetrying(dirfd, name.c_str());
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    close(fd);
    return error;
  }
  level =
      Level{name, fd, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

// The old chain is dropped first, so a failure leaves the chain empty. The top is never entered in
// openBelowTop_, which keeps TrimOpen from closing it.
int DirectoryChain::OpenTop(const std::string& path) {
  while (!levels_.empty()) Pop();
  Level top;
  if (const int error = OpenLevel(AT_FDCWD, path, top); error != 0) return error;
  levels_.push_back(std::move(top));
  openCount_ = 1;
  return 0;
}

int DirectoryChain::OpenChild(std::string_view name) {
  if (levels_.empty()) return EBADF;
  if (const int error = EnsureDeepestOpen(); error != 0) return error;
  Level child;
  if (const int error = OpenLevel(levels_.back().fd, std::string(name), child); error != 0) {
    return error;
  }
  // Levels whose descriptor was closed keep their device and inode, so the whole chain can be
  // compared without reopening anything.
  for (const Level& level : levels_) {
    if (level.device == child.device && level.inode == child.inode) {
      close(child.fd);
      return kLoop;
    }
  }
  levels_.push_back(std::move(child));
  ++openCount_;
  openBelowTop_.insert(levels_.size() - 1);
  TrimOpen(levels_.size() - 1);
  return 0;
}

void DirectoryChain::Pop() {
  if (levels_.empty()) return;
  if (levels_.back().fd >= 0) {
    close(levels_.back().fd);
    --openCount_;
    // openBelowTop_ holds indexes into levels_, so the entry must go before pop_back changes the
    // size.
    openBelowTop_.erase(levels_.size() - 1);
  }
  levels_.pop_back();
}

int DirectoryChain::ReadEntries(std::vector<DirEntry>& entries) {
  entries.clear();
  if (levels_.empty()) return EBADF;
  if (const int error = EnsureDeepestOpen(); error != 0) return error;
  const int fd = levels_.back().fd;
  // The descriptor keeps its position between calls, so a second read of the same level would
  // otherwise start where the last one ended.
  if (lseek(fd, 0, SEEK_SET) < 0) return errno;
  for (;;) {
    const ssize_t got = getdents64(fd, buffer_.data(), buffer_.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.data() + offset);
      // Records vary in length. The offset moves on before the checks below, so that their
      // continue reaches the next record.
      offset += entry->d_reclen;
      const char* entryName = entry->d_name;
      if (entryName[0] == '.' &&
          (entryName[1] == '\0' || (entryName[1] == '.' && entryName[2] == '\0'))) {
        continue;
      }
      const EntryKind kind = KindOfDirentType(entry->d_type);
      // FIFOs, sockets and devices are left out here, but a link to one is still listed as
      // kUnresolved and becomes kOther in StatEntry.
      if (kind == EntryKind::kOther) continue;
      entries.push_back(DirEntry{std::string(entryName), kind});
    }
  }
}

int DirectoryChain::StatEntry(std::string_view name, EntryStatus& status) {
  if (levels_.empty()) return EBADF;
  if (const int error = EnsureDeepestOpen(); error != 0) return error;
  const std::string entry(name);
  struct stat st {};
  // Flags of 0 make fstatat follow links. On failure status is left untouched.
  if (fstatat(levels_.back().fd, entry.c_str(), &st, 0) != 0) return errno;
  status.kind = KindOfMode(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.stamp = StampOf(st);
  return 0;
}

// Needs at least one level, which the callers check. With maxOpen_ 2 and levels 0 to 3, only 0 and
// 3 are open; after a Pop, level 2 is needed, so 1 is reopened from 0, then 2 from 1, and TrimOpen
// closes 1 again. If a step fails, levels reopened before it stay open and counted.
int DirectoryChain::EnsureDeepestOpen() {
  const std::size_t deepest = levels_.size() - 1;
  if (levels_[deepest].fd >= 0) return 0;
  std::size_t open = deepest;
  while (levels_[open].fd < 0) --open;  // the top is always open
  for (std::size_t k = open + 1; k <= deepest; ++k) {
    Level& level = levels_[k];
    Level reopened;
    if (const int error = OpenLevel(levels_[k - 1].fd, level.name, reopened); error != 0) {
      return error;
    }
    if (reopened.device != level.device || reopened.inode != level.inode) {
      // Something else now stands at this name: the directory that was being read is gone.
      close(reopened.fd);
      return ESTALE;
    }
    level.fd = reopened.fd;
    ++openCount_;
    openBelowTop_.insert(k);
    // The levels just opened that lie deepest are the next ones needed: keep them.
    TrimOpen(k);
  }
  return 0;
}

void DirectoryChain::TrimOpen(std::size_t keep) {
  // The set is ordered, so its first element is the shallowest open level below the top. Only the
  // descriptor is given up: name, device and inode remain for EnsureDeepestOpen to reopen and
  // check the level.
  while (openCount_ > maxOpen_ && !openBelowTop_.empty() && *openBelowTop_.begin() < keep) {
    Level& level = levels_[*openBelowTop_.begin()];
    close(level.fd);
    level.fd = -1;
    --openCount_;
    openBelowTop_.erase(openBelowTop_.begin());
  }
}

}  // namespace sondmark
