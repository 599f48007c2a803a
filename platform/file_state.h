// Change detection: the state of a file that a stored checksum stands for, when a file
// found again is "unchanged", and when a read of it is "racily clean". The scan, the sweep,
// the checksum pass and the catalogue's seal all decide by this one rule.
//
// Design note
// -----------
// A stored checksum assumes that a file which still shows the state it was read in (size,
// modification time in seconds and nanoseconds, change time, device, inode) still holds
// the bytes that were read. That holds as long as every write gives the file other
// times. Three things can change a file without changing its state:
//
//  1. A second write in the same tick of the clock that stamps file times. The kernel
//     stamps times from its coarse clock, which moves every 1 to 10 ms; a file system
//     that keeps whole seconds rounds to the second, FAT to two seconds. A file read
//     while its last write is that recent may be written again, after the read, with the
//     very same times. Such a read is racily clean (git's "racy clean" index entries are
//     the same problem): its checksum is right for this check, and the checksum pass uses
//     it, but does not store it; the catalogue's seal is not reused for such a file.
//     RacilyClean takes the later of the modification and change times, since either
//     one moving shows a write, and asks whether it lies within a window before the
//     moment of the look. The window is per kind of file system, told by the file's own
//     times (TimeGrainOf): 50 ms where they show parts of a second, a few ticks of the
//     coarse clock and some room for a file server's clock; 3 s where both times are
//     whole seconds, FAT's two-second slot and a second of room. (A file on a fine file
//     system whose two times both fall on a whole second, once in a billion, gets the
//     wider window, which only costs a read at a next check that comes that soon.) The moment is
//     read from the same coarse clock, which lags the real time by up to a tick and so only widens
//     the window.
//  2. A rewrite whose modification time is put back (touch -r, cp -p, rsync -a). No user
//     can set the change time, and every write moves it, so the change time shows it,
//     except on the file systems that keep none (FAT, exFAT, some FUSE back ends; see
//     platform/change_times.h). There a state that matches proves nothing about the
//     content (ChangeTimesProveContent); full mode reads those files at every check.
//  3. Anything below the file system: a write to the raw device, a restored disk image
//     with the same numbers and times, decay of the medium. No state shows these; only
//     reading the files again does (full mode after the catalogue has been emptied).
//
// Two further rules come from the catalogue's history. A row of an older catalogue holds
// size and modification time only; its checksum stands while those two are as they were.
// And a checksum taken (mtimechecksum, whole seconds of the clock after the read) before
// the file's modification time is outdated: the file was written since, or is dated ahead
// of the clock; the sweep clears it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/change_times.h"
#include "platform/file_stamp.h"

namespace sondmark {

// The state of a regular file that a stored checksum stands for.
struct FileState {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970
  FileStamp stamp;         // nanoseconds of mtime, change time, device, inode

  bool operator==(const FileState&) const = default;
};

// The state stat found.
FileState StateOf(const struct stat& st);

// Whether a file found in state found is unchanged from the state stored for it, so that a
// checksum taken in that state still stands. storedHasStamp is false for a row of an
// older catalogue, which holds size and mtime only: those two decide then.
bool Unchanged(const FileState& stored, const FileState& found, bool storedHasStamp = true);

// The same rule as an SQL condition over the `files` columns size, mtime, mtimensec,
// ctime, ctimensec, device and inode, against the found state bound to the parameters
// ?first to ?first+6 in that order (a row whose ctime is NULL is one of an older
// catalogue). NULL columns never count as equal to a bound value.
std::string UnchangedSql(int first);

// The SQL condition over a `files` row that its checksum was taken before the file's last
// modification (both whole seconds): the sweep clears such a checksum.
inline constexpr const char* kChecksumOlderThanFileSql = "mtimechecksum < mtime";

// How fine the times of a file's file system are, as its own times show: kWholeSeconds
// when neither the modification nor the change time has a part of a second.
enum class TimeGrain { kFine, kWholeSeconds };
TimeGrain TimeGrainOf(const FileState& state);

// How recent a write may be for a later one to leave the same times: 50 ms for kFine,
// 3 s for kWholeSeconds (see the note above).
std::chrono::nanoseconds RacyWindow(TimeGrain grain);

// Now by the clock that stamps file times (the kernel's coarse real-time clock), in
// nanoseconds since 1970.
std::int64_t FileClockNow();

// Nanoseconds since 1970 of a time in whole seconds and nanoseconds; seconds beyond about
// 285 years either side of 1970 are taken at that bound, which keeps them on the same side
// of any moment of a look.
std::int64_t TimeNanos(std::int64_t seconds, std::int64_t nsec);

// Whether a file in state, looked at (read, or stat'ed for a seal) from lookedAt
// (FileClockNow before the look) on, may have been written again after the look without
// its times showing it: its later time is not older than window before lookedAt.
// The window defaults to RacyWindow(TimeGrainOf(state)).
bool RacilyClean(const FileState& state, std::int64_t lookedAt, std::chrono::nanoseconds window);
bool RacilyClean(const FileState& state, std::int64_t lookedAt);

// Whether a file's change time differs from its modification time: a file system whose
// files never show this may keep no change times.
bool ShowsChangeTime(const FileState& state);
// The same over a `files` row (false for a row of an older catalogue, without ctime).
inline constexpr const char* kShowsChangeTimeSql =
    "( ctime IS NOT NULL AND ( ctime IS NOT mtime OR ctimensec IS NOT mtimensec ) )";

// Whether an unchanged state proves unchanged content on a file system with this rule of
// change times: always where they are kept, never where they are not, and where they are
// to be tested, when some file of it showed a change time (ShowsChangeTime).
bool ChangeTimesProveContent(ChangeTimes changeTimes, bool someFileShowsChangeTime);

}  // namespace sondmark
