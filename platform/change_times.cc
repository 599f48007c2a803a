// The rule of which file systems keep change times (see change_times.h for the reasoning)
// and the mount table it is applied to: /proc/self/mountinfo, with udev's record of the
// type on each block device, or statfs of given directories when the table is not there.
#include "platform/change_times.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace sondmark {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The FAT family: the kernel's drivers under their mount names, and the names udev gives
// the types it finds on a device.
constexpr std::array<std::string_view, 5> kFatTypes = {"vfat", "msdos", "umsdos", "fat", "exfat"};
// File systems that pass on the times of a server or host, whatever keeps them there.
constexpr std::array<std::string_view, 7> kPassedOnTypes = {"nfs",   "nfs4", "cifs",    "smb3",
                                                            "smbfs", "9p",   "virtiofs"};

bool IsOneOf(std::string_view type, const auto& types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool IsFuse(std::string_view type) {
  return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") ||
         type.starts_with("fuseblk.");
}

// The next field of a mountinfo line (fields are separated by single spaces; names in
// them have their spaces written as \040), or empty at the end.
std::string_view NextField(std::string_view& line) {
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end + 1);
  return field;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

std::int64_t DeviceValue(dev_t device) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(device));
}

// The type that udev found on the block device (major, minor), from its database.
std::optional<std::string> UdevDeviceType(unsigned int major, unsigned int minor) {
  std::ifstream record("/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor));
  std::string line;
  while (std::getline(record, line)) {
    constexpr std::string_view kKey = "E:ID_FS_TYPE=";
    if (line.starts_with(kKey) && line.size() > kKey.size()) return line.substr(kKey.size());
  }
  return std::nullopt;
}

// The statfs magic numbers of the types the rule singles out.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011bab0;
constexpr long kFuseMagic = 0x65735546;
constexpr long kNfsMagic = 0x6969;
constexpr long kSmbMagic = 0x517b;
constexpr long kCifsMagic = 0xff534d42;
constexpr long kSmb2Magic = 0xfe534d42;
constexpr long kV9fsMagic = 0x01021997;

// The mount type of a statfs magic number, for the types the rule singles out; empty for
// the others.
std::string_view TypeOfMagic(long magic) {
  switch (magic) {
    case kMsdosMagic: return "vfat";
    case kExfatMagic: return "exfat";
    case kFuseMagic: return "fuse";
    case kNfsMagic: return "nfs";
    case kSmbMagic: return "smbfs";
    case kCifsMagic: return "cifs";
    case kSmb2Magic: return "smb3";
    case kV9fsMagic: return "9p";
    default: return {};
  }
}

}  // namespace

ChangeTimes ChangeTimesOf(std::string_view type, std::string_view deviceType) {
  const std::string name = Lower(type);
  if (IsOneOf(name, kFatTypes)) return ChangeTimes::kNotKept;
  if (IsFuse(name)) {
    // The driver's name (fuse.fusefat) or the type on its device (exfat) may tell.
    const std::size_t dot = name.find('.');
    const std::string subtype = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (subtype.find("fat") != std::string::npos || subtype.find("msdos") != std::string::npos ||
        IsOneOf(Lower(deviceType), kFatTypes)) {
      return ChangeTimes::kNotKept;
    }
    return ChangeTimes::kTestFiles;
  }
  if (IsOneOf(name, kPassedOnTypes)) return ChangeTimes::kTestFiles;
  return ChangeTimes::kKept;
}

std::vector<MountedFileSystem> ParseMountInfo(std::string_view text,
                                              DeviceTypeLookup deviceTypeOf) {
  std::vector<MountedFileSystem> systems;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // "id parent major:minor root mountpoint options [optional fields] - type source ..."
    NextField(line);
    NextField(line);
    const std::string_view numbers = NextField(line);
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) continue;
    std::string_view rest = line.substr(separator + 3);
    const std::string_view type = NextField(rest);
    const std::size_t colon = numbers.find(':');
    unsigned int major = 0;
    unsigned int minor = 0;
    if (type.empty() || colon == std::string_view::npos ||
        !ParseNumber(numbers.substr(0, colon), major) ||
        !ParseNumber(numbers.substr(colon + 1), minor)) {
      continue;
    }
    MountedFileSystem system{DeviceValue(makedev(major, minor)), std::string(type),
                             ChangeTimes::kKept};
    std::optional<std::string> deviceType;
    // Only a FUSE file system on a block device has a device that udev has looked at.
    if (deviceTypeOf != nullptr && Lower(type).starts_with("fuseblk") && major != 0) {
      deviceType = deviceTypeOf(major, minor);
    }
    system.changeTimes = ChangeTimesOf(type, deviceType.value_or(""));
    if (deviceType && !deviceType->empty()) system.name = *deviceType;
    systems.push_back(std::move(system));
  }
  return systems;
}

std::vector<MountedFileSystem> FileSystemsWithoutChangeTimes(
    const std::vector<std::string>& fallback) {
  std::vector<MountedFileSystem> systems;
  std::ifstream table("/proc/self/mountinfo");
  if (table) {
    std::ostringstream text;
    text << table.rdbuf();
    systems = ParseMountInfo(text.str(), UdevDeviceType);
  } else {
    for (const std::string& directory : fallback) {
      struct statfs fs {};
      struct stat st {};
      if (statfs(directory.c_str(), &fs) != 0 || stat(directory.c_str(), &st) != 0) continue;
      const std::string_view type = TypeOfMagic(static_cast<long>(fs.f_type));
      if (!type.empty()) {
        systems.push_back(
            MountedFileSystem{DeviceValue(st.st_dev), std::string(type), ChangeTimesOf(type)});
      }
    }
  }
  std::erase_if(systems, [](const MountedFileSystem& system) {
    return system.changeTimes == ChangeTimes::kKept;
  });
  // One per device: bind mounts repeat it.
  std::vector<MountedFileSystem> unique;
  for (MountedFileSystem& system : systems) {
    const bool known = std::any_of(unique.begin(), unique.end(), [&](const MountedFileSystem& u) {
      return u.device == system.device;
    });
    if (!known) unique.push_back(std::move(system));
  }
  return unique;
}

}  // namespace sondmark
