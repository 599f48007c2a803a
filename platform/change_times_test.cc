// Tests of the rule of change times: which file-system types keep them, and the reading of
// a mount table into devices, names and rules.
#include "platform/change_times.h"

#include <sys/sysmacros.h>

#include "testing/test_env.h"

namespace sondmark {
namespace {

TEST(ChangeTimesRule, TableOfFileSystemTypes) {
  const struct Case {
    const char* type;
    const char* deviceType;
    ChangeTimes expected;
  } cases[] = {
      // Local file systems whose every write moves the change time.
      {"ext4", "", ChangeTimes::kKept},
      {"ext2", "", ChangeTimes::kKept},
      {"xfs", "", ChangeTimes::kKept},
      {"btrfs", "", ChangeTimes::kKept},
      {"tmpfs", "", ChangeTimes::kKept},
      {"overlay", "", ChangeTimes::kKept},
      {"ntfs3", "", ChangeTimes::kKept},
      {"f2fs", "", ChangeTimes::kKept},
      {"iso9660", "", ChangeTimes::kKept},
      // The FAT family under the kernel's drivers: the change time is the modification time.
      {"vfat", "", ChangeTimes::kNotKept},
      {"msdos", "", ChangeTimes::kNotKept},
      {"umsdos", "", ChangeTimes::kNotKept},
      {"exfat", "", ChangeTimes::kNotKept},
      {"VFAT", "", ChangeTimes::kNotKept},
      // FUSE drivers of FAT, named by their subtype or by the type on their device.
      {"fuse.fusefat", "", ChangeTimes::kNotKept},
      {"fuse.exfat", "", ChangeTimes::kNotKept},
      {"fuseblk.exfat", "", ChangeTimes::kNotKept},
      {"fuseblk", "exfat", ChangeTimes::kNotKept},
      {"fuseblk", "vfat", ChangeTimes::kNotKept},
      // Other FUSE and the file systems that pass on a server's times: tested on the files.
      {"fuseblk", "", ChangeTimes::kTestFiles},
      {"fuseblk", "ntfs", ChangeTimes::kTestFiles},
      {"fuse", "", ChangeTimes::kTestFiles},
      {"fuse.sshfs", "", ChangeTimes::kTestFiles},
      {"fuse.rclone", "", ChangeTimes::kTestFiles},
      {"nfs4", "", ChangeTimes::kTestFiles},
      {"cifs", "", ChangeTimes::kTestFiles},
      {"9p", "", ChangeTimes::kTestFiles},
      {"virtiofs", "", ChangeTimes::kTestFiles},
      // A name that only begins like fuse is no FUSE file system.
      {"fusectl", "", ChangeTimes::kKept},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeTimesOf(c.type, c.deviceType), c.expected) << c.type << " / " << c.deviceType;
  }
}

std::optional<std::string> FakeUdev(unsigned int major, unsigned int minor) {
  if (major == 7 && minor == 0) return "exfat";
  return std::nullopt;
}

TEST(ChangeTimesRule, MountTableGivesDevicesNamesAndRules) {
  const std::string table =
      "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "50 32 0:44 / /mnt/fat\\040disk rw,nosuid shared:7 master:2 - fuse.fusefat fusefat rw\n"
      "51 32 7:0 / /mnt/ex rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
      "52 32 7:1 / /mnt/nt rw,nosuid - fuseblk /dev/loop1 rw,user_id=0\n"
      "53 32 8:17 / /boot/efi rw - vfat /dev/sdb1 rw\n"
      "a broken line\n"
      "54 32 x:1 / /x rw - vfat /dev/x rw";
  const std::vector<MountedFileSystem> systems = ParseMountInfo(table, FakeUdev);
  ASSERT_EQ(systems.size(), 5u);
  const struct Expected {
    dev_t device;
    const char* name;
    ChangeTimes changeTimes;
  } expected[] = {
      {makedev(254, 0), "ext4", ChangeTimes::kKept},
      {makedev(0, 44), "fuse.fusefat", ChangeTimes::kNotKept},
      {makedev(7, 0), "exfat", ChangeTimes::kNotKept},
      {makedev(7, 1), "fuseblk", ChangeTimes::kTestFiles},
      {makedev(8, 17), "vfat", ChangeTimes::kNotKept},
  };
  for (std::size_t i = 0; i < systems.size(); ++i) {
    EXPECT_EQ(systems[i].device, static_cast<std::int64_t>(expected[i].device)) << i;
    EXPECT_EQ(systems[i].name, expected[i].name) << i;
    EXPECT_EQ(systems[i].changeTimes, expected[i].changeTimes) << i;
  }
}

}  // namespace
}  // namespace sondmark
