// DevicesWithoutChangeTimes: the mounted file systems that the rule of change times doubts,
// matched with the devices of each tree's rows, and the one line per tree that says which
// of them full mode reads at every check.
#include "compare/unkept_change_times.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/change_times.h"
#include "platform/console.h"
#include "platform/file_state.h"
#include "platform/log.h"
#include "scan/scan.h"

namespace sondmark {

namespace {

// "an exfat", "a vfat": the name with its article.
std::string WithArticle(const std::string& name) {
  const bool vowel =
      !name.empty() && std::string_view("aeiouAEIOU").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + name;
}

// The devices of one tree's rows among the doubted file systems, and the names of those
// file systems for the message; every doubted device when the statement fails.
std::vector<std::int64_t> TreeDevices(Catalogue& catalogue, std::string_view directory,
                                      const std::vector<MountedFileSystem>& doubted,
                                      std::vector<std::string>& names) {
  std::string list;
  for (const MountedFileSystem& system : doubted) {
    list += (list.empty() ? "" : ", ") + std::to_string(system.device);
  }
  // Per device: whether some row shows a change time apart from its modification time.
  const std::string sql = std::string("SELECT device, max( ") + kShowsChangeTimeSql +
                          " ) FROM files WHERE " + TreeCondition(TreePathOf(directory)) +
                          " AND size > 0 AND +device IN ( " + list + " ) GROUP BY device";
  std::vector<std::int64_t> devices;
  Statement select(catalogue.Connection(), sql);
  int rc = SQLITE_ERROR;
  if (select.Prepared()) {
    while ((rc = select.Step()) == SQLITE_ROW) {
      const std::int64_t device = sqlite3_column_int64(select.get(), 0);
      const bool showsChangeTimes = sqlite3_column_int(select.get(), 1) != 0;
      for (const MountedFileSystem& system : doubted) {
        if (system.device != device) continue;
        if (ChangeTimesProveContent(system.changeTimes, showsChangeTimes)) break;
        devices.push_back(device);
        if (std::find(names.begin(), names.end(), system.name) == names.end()) {
          names.push_back(system.name);
        }
        break;
      }
    }
  }
  if (rc != SQLITE_DONE) {
    // Not known which devices the tree is on: none of the doubted ones is trusted.
    names.clear();
    devices.clear();
    for (const MountedFileSystem& system : doubted) devices.push_back(system.device);
  }
  return devices;
}

// Says once in the log and on standard error that the tree named who lies on the file
// systems names, which keep no change times, ending with what follows from it.
void SayWithoutChangeTimes(std::string_view who, const std::vector<std::string>& names,
                           std::string_view oneTail, std::string_view manyTail) {
  if (names.empty()) return;
  std::string line = std::string(who) + " is on ";
  if (names.size() == 1) {
    line += WithArticle(names[0]) + " file system, which keeps no change times: ";
    line += oneTail;
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) {
      line += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    line += " file systems, which keep no change times: ";
    line += manyTail;
  }
  WriteLog(LogWindow().load(), "%s\n", line.c_str());
  WriteStandardError(line + "\n");
}

}  // namespace

void DevicesWithoutChangeTimes(Catalogue& catalogue, std::string_view directoryA,
                               std::string_view directoryB,
                               std::vector<std::int64_t> (&devices)[2]) {
  const std::string_view directories[2] = {directoryA, directoryB};
  devices[0].clear();
  devices[1].clear();
  const std::vector<MountedFileSystem> doubted =
      FileSystemsWithoutChangeTimes({TreePathOf(directoryA), TreePathOf(directoryB)});
  if (doubted.empty()) return;
  for (const int side : {0, 1}) {
    std::vector<std::string> names;
    devices[side] = TreeDevices(catalogue, directories[side], doubted, names);
    SayWithoutChangeTimes(side == 0 ? "A" : "B", names, "FULL reads its files at every check",
                          "FULL reads their files at every check");
  }
}

std::vector<std::int64_t> TreeDevicesWithoutChangeTimes(Catalogue& catalogue,
                                                        std::string_view directory,
                                                        std::string_view who) {
  const std::vector<MountedFileSystem> doubted =
      FileSystemsWithoutChangeTimes({TreePathOf(directory)});
  if (doubted.empty()) return {};
  std::vector<std::string> names;
  std::vector<std::int64_t> devices = TreeDevices(catalogue, directory, doubted, names);
  SayWithoutChangeTimes(who, names, "its files are read at every run",
                        "their files are read at every run");
  return devices;
}

}  // namespace sondmark
