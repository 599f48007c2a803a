// The devices of the two trees whose file systems keep no change times, which full mode
// reads at every check instead of trusting their stored checksums (the rule is
// platform/change_times.h's).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace sondmark {

// The devices that the catalogue rows (size above 0) of each tree (directories as typed)
// lie on and whose file systems keep no change times by ChangeTimesOf: those of a type
// that keeps none, and those of a type to be tested where no row of the tree shows a change
// time apart from its modification time. For each tree that has some, says once in the
// log and on standard error: "B is on an exfat file system, which keeps no change times:
// FULL reads its files at every check". When the look-up fails, every device of a
// doubtful type counts. Needs catalogue open; devices[0] is A's, devices[1] B's.
void DevicesWithoutChangeTimes(Catalogue& catalogue, std::string_view directoryA,
                               std::string_view directoryB,
                               std::vector<std::int64_t> (&devices)[2]);

// The same for one tree (as typed), which the messages call who ("A", or its path):
// "who is on an exfat file system, which keeps no change times: its files are read at
// every run".
std::vector<std::int64_t> TreeDevicesWithoutChangeTimes(Catalogue& catalogue,
                                                        std::string_view directory,
                                                        std::string_view who);

}  // namespace sondmark
