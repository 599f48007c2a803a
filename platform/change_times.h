// Which file systems keep change times that show a rewrite: the one rule that decides
// whether a checksum stored for a file may still stand for it in full mode, and the table
// of mounted file systems (device, type) that the rule is applied to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sondmark {

// How far a file system's change times (st_ctime) show that a file was written.
//
// A stored checksum serves while its file's size, modification time, change time, device
// and inode are unchanged. The modification time can be set back by anyone (touch -r,
// cp -p, rsync -a); the change time cannot, and every write moves it, so it is what
// shows a rewrite whose time was put back. FAT and exFAT keep no change time: the kernel's
// vfat, msdos and exfat drivers and the FUSE drivers (fusefat, exfat-fuse) all report the
// modification time in its place, and so a rewrite with its time put back (or a new time
// inside FAT's two-second slot) leaves every recorded value as it was.
//
// FUSE file systems (and the network ones, which pass on their server's times) report
// whatever their back end holds, which may be a FAT disk, a cloud store with one time per
// file, or a real change time. The type alone cannot tell (exfat-fuse and ntfs-3g both
// mount as "fuseblk"), so for them the files are looked at: where no file shows a change
// time apart from its modification time, the change times are taken as not kept. Such a
// test can take a fresh copy made without -p on a good file system for one that keeps
// none, which only costs reading it again; it cannot tell a back end that keeps a change
// time unmoved by writes (one that reports the creation time, say), which no test of
// times can.
enum class ChangeTimes {
  kKept,       // every write moves the change time
  kNotKept,    // the change time is the modification time: stored checksums prove nothing
  kTestFiles,  // kept only where some file's change time differs from its modification time
};

// The rule, a pure function of the type as /proc/self/mountinfo names it ("ext4", "vfat",
// "fuse.fusefat", "fuseblk") and, for a FUSE file system on a block device, the type
// found on that device (ID_FS_TYPE of udev, e.g. "exfat"; empty when not known). Letter
// case does not matter.
ChangeTimes ChangeTimesOf(std::string_view type, std::string_view deviceType = {});

// One mounted file system: its device number (st_dev, as the signed 64-bit integer with
// the same bits, the form in which the catalogue stores it), its name as the messages
// give it (the device's type where it is known for a FUSE file system on a block
// device, else the mount's type), and the rule for it.
struct MountedFileSystem {
  std::int64_t device = 0;
  std::string name;
  ChangeTimes changeTimes = ChangeTimes::kKept;
};

// The file systems of the text of a mountinfo file (one per mount, in its order, bind
// mounts of one device included); deviceTypeOf, when given, names the type found on a
// block device (major, minor) or gives nothing. Lines that do not parse are passed over.
using DeviceTypeLookup = std::optional<std::string> (*)(unsigned int major, unsigned int minor);
std::vector<MountedFileSystem> ParseMountInfo(std::string_view text,
                                              DeviceTypeLookup deviceTypeOf = nullptr);

// The mounted file systems whose change times are not kept or must be tested
// (ChangeTimes other than kKept), one per device, read from /proc/self/mountinfo with
// udev's record of each block device's type. When the mount table cannot be read, the
// file systems of the directories in fallback are taken from statfs instead.
std::vector<MountedFileSystem> FileSystemsWithoutChangeTimes(
    const std::vector<std::string>& fallback);

}  // namespace sondmark
