// The rule of change detection as one table: which found states are unchanged from a
// stored one (in C++ and in its SQL form alike), which reads are racily clean, and where
// an unchanged state proves unchanged content.
#include "platform/file_state.h"

#include <sqlite3.h>

#include <ctime>
#include <limits>
#include <memory>

#include "testing/test_env.h"

namespace sondmark {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kWhen = 1'700'000'000;  // seconds since 1970

FileState State(std::int64_t size, std::int64_t mtime, std::int64_t mtimeNsec, std::int64_t ctime,
                std::int64_t ctimeNsec, std::int64_t device = 2049, std::int64_t inode = 77) {
  return FileState{size, mtime, FileStamp{mtimeNsec, ctime, ctimeNsec, device, inode}};
}

// Whether UnchangedSql holds for a row holding stored (with NULL state columns for a row of
// an older catalogue) against found.
bool UnchangedInSql(sqlite3* db, const FileState& stored, bool storedHasStamp,
                    const FileState& found) {
  sqlite3_stmt* raw = nullptr;
  const std::string sql = "SELECT ( " + UnchangedSql(8) +
                          " ) FROM ( SELECT ?1 AS size, ?2 AS mtime, ?3 AS "
                          "mtimensec, ?4 AS ctime, ?5 AS ctimensec, ?6 AS device, ?7 AS inode )";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  const auto bind = [&](int first, const FileState& state, bool withStamp) {
    sqlite3_bind_int64(raw, first, state.size);
    sqlite3_bind_int64(raw, first + 1, state.mtime);
    if (!withStamp) return;  // left NULL
    sqlite3_bind_int64(raw, first + 2, state.stamp.mtimeNsec);
    sqlite3_bind_int64(raw, first + 3, state.stamp.ctime);
    sqlite3_bind_int64(raw, first + 4, state.stamp.ctimeNsec);
    sqlite3_bind_int64(raw, first + 5, state.stamp.device);
    sqlite3_bind_int64(raw, first + 6, state.stamp.inode);
  };
  bind(1, stored, storedHasStamp);
  bind(8, found, true);
  EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW);
  return sqlite3_column_int(raw, 0) != 0;
}

TEST(FileState, TableOfChangeDetection) {
  const FileState base = State(100, kWhen, 123'456'789, kWhen + 5, 223'456'789);
  const std::int64_t later = TimeNanos(kWhen + 1000, 0);  // a look long after every write
  const std::int64_t baseLatest = TimeNanos(kWhen + 5, 223'456'789);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct Case {
    const char* what;
    FileState stored;
    bool storedHasStamp;
    FileState found;
    std::int64_t lookedAt;  // FileClockNow before the read of found
    bool unchanged;
    bool racy;
    ChangeTimes changeTimes = ChangeTimes::kKept;
    bool provesContent = true;
  } cases[] = {
      {"unchanged", base, true, base, later, true, false},
      // Each field changed alone.
      {"size", base, true, State(101, kWhen, 123'456'789, kWhen + 5, 223'456'789), later, false,
       false},
      {"mtime", base, true, State(100, kWhen + 1, 123'456'789, kWhen + 5, 223'456'789), later,
       false, false},
      {"mtime nanoseconds", base, true, State(100, kWhen, 123'456'788, kWhen + 5, 223'456'789),
       later, false, false},
      {"ctime", base, true, State(100, kWhen, 123'456'789, kWhen + 6, 223'456'789), later, false,
       false},
      {"ctime nanoseconds", base, true, State(100, kWhen, 123'456'789, kWhen + 5, 223'456'790),
       later, false, false},
      {"device", base, true, State(100, kWhen, 123'456'789, kWhen + 5, 223'456'789, 2050), later,
       false, false},
      {"inode", base, true, State(100, kWhen, 123'456'789, kWhen + 5, 223'456'789, 2049, 78), later,
       false, false},
      // A row of an older catalogue holds size and mtime only.
      {"older row, other state", base, false, State(100, kWhen, 0, kWhen + 9, 0, 1, 2), later, true,
       false},
      {"older row, other mtime", base, false, State(100, kWhen + 1, 0, kWhen + 9, 0), later, false,
       false},
      // Reads that raced the last write, on a file system with parts of a second.
      {"read in the tick of the write", base, true, base, baseLatest, true, true},
      {"read 10 ms after the write", base, true, base, baseLatest + 10 * kMs, true, true},
      {"read 60 ms after the write", base, true, base, baseLatest + 60 * kMs, true, false},
      {"mtime put back, ctime recent", State(100, kWhen - 86'400, 0, kWhen + 5, 223'456'789), true,
       State(100, kWhen - 86'400, 0, kWhen + 5, 223'456'789), baseLatest + 10 * kMs, true, true},
      {"dated ahead of the clock", base, true, base, TimeNanos(kWhen, 0), true, true},
      // Whole-second file systems: a later write may fall into the same (FAT: two) seconds.
      {"whole seconds, read 2 s after", State(5, kWhen, 0, kWhen, 0), true,
       State(5, kWhen, 0, kWhen, 0), TimeNanos(kWhen + 2, 0), true, true},
      {"whole seconds, read 4 s after", State(5, kWhen, 0, kWhen, 0), true,
       State(5, kWhen, 0, kWhen, 0), TimeNanos(kWhen + 4, 0), true, false},
      // No change times (FAT, exFAT): a rewrite with its mtime put back leaves every value.
      {"no change times, rewritten with time put back", State(5, kWhen, 0, kWhen, 0), true,
       State(5, kWhen, 0, kWhen, 0), later, true, false, ChangeTimes::kNotKept, false},
      {"to be tested, no change time shown", State(5, kWhen, 0, kWhen, 0), true,
       State(5, kWhen, 0, kWhen, 0), later, true, false, ChangeTimes::kTestFiles, false},
      {"to be tested, a change time shown", base, true, base, later, true, false,
       ChangeTimes::kTestFiles, true},
      // Times before 1970 and far in the future, to the ends of 64 bits.
      {"before 1970", State(5, -3600, 0, -3600, 500), true, State(5, -3600, 0, -3600, 500), later,
       true, false},
      {"earliest time", State(5, kMin, 0, kMin, 0), true, State(5, kMin, 0, kMin, 0), later, true,
       false},
      {"beyond 2106", State(5, std::int64_t{13} << 30, 0, kWhen, 7), true,
       State(5, std::int64_t{13} << 30, 0, kWhen, 7), later, true, true},
      {"latest time", State(5, kMax, 999'999'999, kMax, 0), true,
       State(5, kMax, 999'999'999, kMax, 0), later, true, true},
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, sqlite3_close);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Unchanged(c.stored, c.found, c.storedHasStamp), c.unchanged);
    EXPECT_EQ(UnchangedInSql(db, c.stored, c.storedHasStamp, c.found), c.unchanged);
    EXPECT_EQ(RacilyClean(c.found, c.lookedAt), c.racy);
    EXPECT_EQ(ChangeTimesProveContent(c.changeTimes, ShowsChangeTime(c.found)), c.provesContent);
  }
  // The windows and the clock they are measured with.
  EXPECT_EQ(RacyWindow(TimeGrain::kFine), std::chrono::milliseconds(50));
  EXPECT_EQ(RacyWindow(TimeGrain::kWholeSeconds), std::chrono::seconds(3));
  EXPECT_LE(FileClockNow(), TimeNanos(std::time(nullptr) + 1, 0));
  EXPECT_GT(FileClockNow(), TimeNanos(std::time(nullptr) - 1, 0));
}

}  // namespace
}  // namespace sondmark
