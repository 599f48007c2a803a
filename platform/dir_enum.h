// Reading directory trees on Linux for the scan's walks: the entries of a directory with
// their kind taken from the directory itself, a stat that follows links where the kind is
// not known, and a chain of open directories that reaches any depth (paths longer than
// PATH_MAX included) with a bounded number of open descriptors and spots link loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"
#include "platform/unique_fd.h"

namespace sondmark {

// What an entry is, as far as the walks care. kUnresolved: a symbolic link or an entry
// whose type the file system does not report; StatEntry tells what it leads to.
enum class EntryKind : std::uint8_t { kFile, kDirectory, kOther, kUnresolved };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
};

// What a stat (links followed) says about an entry. kind is kFile only for regular
// files, kDirectory only for directories; FIFOs, sockets and devices are kOther.
struct EntryStatus {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  // Last-write time in whole seconds since 1970-01-01 UTC (negative before 1970).
  std::int64_t mtime = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The rest of what identifies the file's state (sub-second mtime, ctime, device, inode).
  FileStamp stamp;
};

// The kind that a stat mode stands for.
EntryKind KindOfMode(unsigned mode);

// Opens the directory at the absolute path (links followed) for opening its entries
// relative to it. A path longer than the system's limit is opened piece by piece, each
// piece relative to the one before, so that any directory a walk reached can be opened.
// Returns the descriptor, or an invalid one with *error set to the errno.
UniqueFd OpenDirectoryPath(std::string_view path, int* error);

// A chain of open directories from the top of a walk down to the directory being read
// (the deepest level). Children are opened relative to their parent's descriptor, so
// depth is bounded by nothing but the file system. At most maxOpen descriptors stay
// open: a level whose descriptor was closed to keep that bound is reopened, when needed,
// by its names from the nearest open level above it and checked to be the same
// directory (device and inode). The top level stays open while the chain lives.
//
// Every method returns 0 or an errno value; errno itself is never left for the caller.
// Not thread-safe: one chain belongs to one walk.
class DirectoryChain {
 public:
  // Returned by OpenChild when the child is a directory already on the chain (a link, or
  // a bind mount, leading back up the path): it is not opened.
  static constexpr int kLoop = -1;

  explicit DirectoryChain(std::size_t maxOpen = 128);
  ~DirectoryChain();
  DirectoryChain(const DirectoryChain&) = delete;
  DirectoryChain& operator=(const DirectoryChain&) = delete;

  // Opens the top directory by its path (links followed) as the only level.
  int OpenTop(const std::string& path);
  // Opens the subdirectory name of the deepest level (links followed) as a new deepest
  // level. Returns kLoop for a directory that is already on the chain; on any failure
  // the chain is unchanged.
  int OpenChild(std::string_view name);
  // Drops the deepest level and closes its descriptor.
  void Pop();
  std::size_t Depth() const { return levels_.size(); }
  // Whether the deepest level lies on another device than the top (false without levels).
  bool DeepestOnOtherDevice() const {
    return !levels_.empty() && levels_.back().device != levels_.front().device;
  }

  // Reads every entry of the deepest level except "." and ".." into entries (cleared
  // first), in the order in which the file system returns them. A failure part-way
  // returns its errno and keeps the entries read before it.
  int ReadEntries(std::vector<DirEntry>& entries);
  // Status of the entry name of the deepest level, links followed. A dangling link gives
  // ENOENT; nothing is opened.
  int StatEntry(std::string_view name, EntryStatus& status);

  // Descriptors open at the moment (for tests of the bound).
  std::size_t OpenDescriptors() const { return openCount_; }

 private:
  struct Level {
    std::string name;  // the top's path, or the name within the parent
    int fd = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  // Opens the directory name relative to dirfd (links followed) into level: its
  // descriptor, device and inode. Returns 0 or the errno; on failure nothing stays open.
  static int OpenLevel(int dirfd, const std::string& name, Level& level);
  // Makes sure that the deepest level's descriptor is open. Returns 0 or an errno.
  int EnsureDeepestOpen();
  // Closes descriptors of the shallowest levels, never the top's nor those of level keep
  // and below, until at most maxOpen_ are open.
  void TrimOpen(std::size_t keep);

  std::vector<Level> levels_;
  std::size_t maxOpen_;
  std::size_t openCount_ = 0;
  std::set<std::size_t> openBelowTop_;  // levels other than the top with an open descriptor
  std::vector<char> buffer_;            // getdents64 buffer
};

}  // namespace sondmark
