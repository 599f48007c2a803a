// The rule of change detection (see file_state.h for the reasoning): the state of a file,
// when it is unchanged, its SQL form, and the racy windows.
#include "platform/file_state.h"

#include <algorithm>
#include <ctime>

namespace sondmark {

FileState StateOf(const struct stat& st) {
  return FileState{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec), StampOf(st)};
}

bool Unchanged(const FileState& stored, const FileState& found, bool storedHasStamp) {
  if (stored.size != found.size || stored.mtime != found.mtime) return false;
  // Without a stamp, the stored fields hold only defaults, so comparing them would report every
  // such row as changed.
  return !storedHasStamp || stored.stamp == found.stamp;
}

std::string UnchangedSql(int first) {
  const auto p = [first](int i) { return "?" + std::to_string(first + i); };
  // IS yields 0 or 1 even for NULL, where = would yield NULL, so the condition can also be
  // negated. The ctime IS NULL branch plays the part of storedHasStamp; with first = 8 the
  // parameters run from ?8 to ?14.
  return "size IS " + p(0) + " AND mtime IS " + p(1) + " AND ( ctime IS NULL OR ( mtimensec IS " +
         p(2) + " AND ctime IS " + p(3) + " AND ctimensec IS " + p(4) + " AND device IS " + p(5) +
         " AND inode IS " + p(6) + " ) )";
}

TimeGrain TimeGrainOf(const FileState& state) {
  // One nonzero part is enough for kFine: an mtime set to a whole second still counts as fine if
  // the change time has nanoseconds.
  return state.stamp.mtimeNsec == 0 && state.stamp.ctimeNsec == 0 ? TimeGrain::kWholeSeconds
                                                                  : TimeGrain::kFine;
}

std::chrono::nanoseconds RacyWindow(TimeGrain grain) {
  using std::chrono::milliseconds;
  return grain == TimeGrain::kFine ? milliseconds(50) : milliseconds(3000);
}

std::int64_t FileClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return TimeNanos(now.tv_sec, now.tv_nsec);
}

std::int64_t TimeNanos(std::int64_t seconds, std::int64_t nsec) {
  constexpr std::int64_t kBound = 9'000'000'000;  // about 285 years
  // Clamping comes before the multiplication, which could otherwise overflow: the bound gives
  // 9.0e18, below the 64-bit limit of about 9.22e18, with room left for nsec.
  return std::clamp(seconds, -kBound, kBound) * 1'000'000'000 + nsec;
}

bool RacilyClean(const FileState& state, std::int64_t lookedAt, std::chrono::nanoseconds window) {
  const std::int64_t latest = std::max(TimeNanos(state.mtime, state.stamp.mtimeNsec),
                                       TimeNanos(state.stamp.ctime, state.stamp.ctimeNsec));
  // The edge is inclusive: with a 50 ms window, a write exactly 50 ms before the look is still
  // racy, as is any time after it.
  return latest >= lookedAt - window.count();
}

bool RacilyClean(const FileState& state, std::int64_t lookedAt) {
  return RacilyClean(state, lookedAt, RacyWindow(TimeGrainOf(state)));
}

bool ShowsChangeTime(const FileState& state) {
  return state.stamp.ctime != state.mtime || state.stamp.ctimeNsec != state.stamp.mtimeNsec;
}

bool ChangeTimesProveContent(ChangeTimes changeTimes, bool someFileShowsChangeTime) {
  switch (changeTimes) {
    case ChangeTimes::kKept: return true;
    case ChangeTimes::kNotKept: return false;
    case ChangeTimes::kTestFiles: return someFileShowsChangeTime;
  }
  // Reached only by a value outside the enumerators; it then counts as no proof.
  return false;
}

}  // namespace sondmark
