// What identifies the state of a file beyond its size and whole-second modification time:
// the sub-second part of that time, the status-change time (which no user can set back and
// which every write moves), and the device and inode. A stored checksum serves only while
// the file's stamp, size and mtime are those it was taken at (platform/file_state.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace sondmark {

struct FileStamp {
  std::int64_t mtimeNsec = 0;  // nanoseconds of the modification time, 0 to 999,999,999
  std::int64_t ctime = 0;      // status-change time, whole seconds since 1970
  std::int64_t ctimeNsec = 0;
  // Device and inode, kept as the signed 64-bit integers with the same bits, the form in
  // which the catalogue stores them.
  std::int64_t device = 0;
  std::int64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

inline FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                   static_cast<std::int64_t>(st.st_ctim.tv_sec),
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec),
                   static_cast<std::int64_t>(static_cast<std::uint64_t>(st.st_dev)),
                   static_cast<std::int64_t>(static_cast<std::uint64_t>(st.st_ino))};
}

}  // namespace sondmark
