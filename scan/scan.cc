// ScanTree, the scan pass driver: dir pass, the start of the seen-record, file pass in
// the shared transaction, and the sweep; with the tree path and the tree's SQL condition.
#include "scan/scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/transaction.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "scan/catalogue_rows.h"
#include "scan/dir_reader.h"

namespace sondmark {

namespace {

std::string QuoteSql(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  quoted.push_back('\'');
  return quoted;
}

// Time since the scan's start in milliseconds plus 1, and files per second over it.
struct Timing {
  std::uint32_t time;
  std::uint64_t speed;
};
Timing TimingSince(std::uint32_t start, std::uint32_t files) {
  const std::uint32_t time = TickCount() - start + 1;
  return Timing{time, static_cast<std::uint64_t>(files) * 1000u / time};
}

void SetUnreadable(ScanContext& run, int index, std::vector<std::string> directories) {
  std::lock_guard lock(run.unreadableLock);
  run.unreadable[index] = std::move(directories);
}

void SetLeftOut(ScanContext& run, int index, std::vector<std::string> directories,
                std::vector<std::int64_t> keys) {
  std::lock_guard lock(run.unreadableLock);
  run.leftOutDirectories[index] = std::move(directories);
  run.leftOutKeys[index] = std::move(keys);
}

// Makes the temporary table name anew with the statement create and fills it by binding
// each of values in turn to the statement insert (bind binds one), all under one
// savepoint: each insert on its own would be a transaction of the temporary database,
// with a journal file made and removed for every value. False on any failure.
template <typename Values, typename Bind>
bool FillTempTable(const std::string& name, const std::string& create, const std::string& insert,
                   const Values& values, const Bind& bind) {
  ExecuteOnce("DROP TABLE IF EXISTS temp." + name);
  if (ExecuteOnce(create) != SQLITE_DONE) return false;
  Savepoint savepoint(CatalogueConnection(), "filltemp");
  if (savepoint.BeginCode() != SQLITE_OK) return false;
  {
    Statement statement(CatalogueConnection(), insert);
    if (!statement.Prepared()) return false;
    for (const auto& value : values) {
      bind(statement.get(), value);
      const int rc = statement.Step();
      sqlite3_reset(statement.get());
      sqlite3_clear_bindings(statement.get());
      if (rc != SQLITE_DONE) return false;
    }
  }
  return savepoint.Release() == SQLITE_OK;
}

// Without its table no row of a side can be told apart: none takes part, and the answer
// is incomplete.
std::string FailedLeftOutCondition(ScanContext& run, const std::string& table) {
  run.Events().Log("SQL Error: could not fill temp." + table + "\n");
  run.status.NoteTrouble();
  return " AND ( 0 )";
}

}  // namespace

std::vector<std::string> UnreadableDirectories(ScanContext& run) {
  std::vector<std::string> all;
  {
    std::lock_guard lock(run.unreadableLock);
    for (const auto& side : run.unreadable) all.insert(all.end(), side.begin(), side.end());
  }
  std::sort(all.begin(), all.end());
  return OutermostDirectories(std::move(all));
}

bool FillDirectoryRanges(const std::string& table, const std::vector<std::string>& directories) {
  return FillTempTable(table, "CREATE TEMP TABLE " + table + " ( low TEXT PRIMARY KEY, high TEXT )",
                       "INSERT INTO temp." + table + " VALUES ( ?1, ?2 )", directories,
                       [](sqlite3_stmt* statement, const std::string& low) {
                         // A tree's dirpaths begin with low and sort below low with its
                         // last "/" made the next character, "0".
                         std::string high = low;
                         high.back() = '0';
                         sqlite3_bind_text(statement, 1, low.data(), static_cast<int>(low.size()),
                                           SQLITE_TRANSIENT);
                         sqlite3_bind_text(statement, 2, high.data(), static_cast<int>(high.size()),
                                           SQLITE_TRANSIENT);
                       });
}

std::string OutsideDirectoryRanges(std::string_view table) {
  // The directories do not nest, so only the last one beginning at or before a dirpath
  // can hold it; its end bound then tells.
  return " AND NOT ( files.dirpath COLLATE BINARY < ifnull( ( SELECT D.high FROM temp." +
         std::string(table) +
         " AS D WHERE D.low <= files.dirpath COLLATE BINARY ORDER BY D.low DESC LIMIT 1 ), '' ) )";
}

std::string LeftOutCondition(ScanContext& run, int side) {
  const int index = side == 0 ? 0 : 1;
  std::vector<std::string> directories;
  std::vector<std::int64_t> keys;
  {
    std::lock_guard lock(run.unreadableLock);
    directories = run.leftOutDirectories[index];
    keys = run.leftOutKeys[index];
  }
  std::string condition;
  const ScanFilters& filters = run.filters;
  if (filters.HasSizeBounds()) {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    condition += " AND ( CAST( size AS INTEGER ) BETWEEN " + std::to_string(filters.minSize) +
                 " AND " + std::to_string(std::min(filters.maxSize, kLargest)) + " )";
  }
  const std::string suffix = std::to_string(index);
  if (!directories.empty()) {
    const std::string table = "leftoutdirs" + suffix;
    if (!FillDirectoryRanges(table, directories)) return FailedLeftOutCondition(run, table);
    condition += OutsideDirectoryRanges(table);
  }
  if (!keys.empty()) {
    const std::string table = "leftoutkeys" + suffix;
    const bool filled = FillTempTable(
        table, "CREATE TEMP TABLE " + table + " ( key INTEGER PRIMARY KEY )",
        "INSERT OR IGNORE INTO temp." + table + " VALUES ( ?1 )", keys,
        [](sqlite3_stmt* statement, std::int64_t key) { sqlite3_bind_int64(statement, 1, key); });
    if (!filled) return FailedLeftOutCondition(run, table);
    condition += " AND files.key NOT IN ( SELECT key FROM temp." + table + " )";
  }
  return condition;
}

std::string TreePathOf(std::string_view directory) { return AbsolutePath(directory); }

std::string TreeCondition(std::string_view treePath) {
  // No directory names no tree: the condition holds for no row.
  if (treePath.empty()) return "( 0 )";
  // Every dirpath of the tree begins with the prefix, which ends with "/". The strings
  // that begin with it are exactly those from the prefix up to (not including) the prefix
  // with its final "/" replaced by "0", the character after "/". Compared under the
  // column's NOCASE collation the range is what the dirpath index can search; compared
  // byte for byte (BINARY) it keeps only the exact prefix. Comparisons have no wildcards.
  std::string prefix(treePath);
  if (prefix.back() != '/') prefix.push_back('/');
  std::string after = prefix;
  after.back() = '0';
  const std::string low = QuoteSql(prefix);
  const std::string high = QuoteSql(after);
  return "( dirpath >= " + low + " AND dirpath < " + high + " AND dirpath >= " + low +
         " COLLATE BINARY AND dirpath < " + high + " COLLATE BINARY )";
}

void ScanTree(ScanContext& run, int side, std::string_view path) {
  const int index = side == 0 ? 0 : 1;
  const std::string letter(1, SideLetter(side));
  CheckEvents& events = run.Events();

  SetUnreadable(run, index, {});
  SetLeftOut(run, index, {}, {});
  if (path.empty()) {
    // An empty text names no directory; taken as a tree it would be every row of the
    // catalogue, which the sweep would then clear. Nothing is scanned.
    events.Log(letter + " - No directory given: nothing scanned\n");
    run.status.NoteTrouble();
    return;
  }

  run.catalogue.OpenCatalogue();
  const std::string tree = TreePathOf(path);
  run.scanStartTick[index] = TickCount();

  events.Log(letter + " - Scanning dirs in directory " + tree + "\n");
  std::uint32_t filesFound = 0, unusedSeen = 0, dirsFound = 0;
  ReadDirectory(run, false, side, tree, tree, filesFound, unusedSeen, dirsFound, nullptr);
  if (StopRequested()) {
    events.Log(letter + " - Scan stopped in directory " + tree + "\n");
    return;
  }
  events.CounterChanged(index, SideCounter::kDirsFound, std::to_string(dirsFound));
  events.CounterChanged(index, SideCounter::kFiles, std::to_string(filesFound));
  {
    const Timing t = TimingSince(run.scanStartTick[index], filesFound);
    events.Log(letter + " - Dir Scan: Files: " + std::to_string(filesFound) +
               " Dirs: " + std::to_string(dirsFound) + " Time: " + std::to_string(t.time) +
               " Speed: " + std::to_string(t.speed) + "\n");
  }

  TreeRows rows(run, tree);
  MarkTreeUnseen(rows);
  std::uint32_t newFiles = 0, seenFiles = 0, dirsRead = 0;
  int result;
  {
    const CatalogueWriteBatch batch(run, !rows.HadRows());
    rows.BeginFilePass();
    events.Log(letter + " - Scanning files in directory " + tree + "\n");
    result = ReadDirectory(run, true, side, tree, tree, newFiles, seenFiles, dirsRead, &rows);
    rows.EndFilePass();
  }
  SetUnreadable(run, index, rows.UnreadableDirectories());
  SetLeftOut(run, index, rows.LeftOutDirectories(), rows.LeftOutKeys());
  if (StopRequested()) {
    // The rows written so far are committed and right; the files not reached keep their
    // rows as they were, so there is no sweep.
    events.Log(letter + " - Scan stopped in directory " + tree + "\n");
    return;
  }
  {
    const Timing t = TimingSince(run.scanStartTick[index], newFiles + seenFiles);
    events.Log(letter + " - File Scan: Files: " + std::to_string(newFiles + seenFiles) +
               " Dirs: " + std::to_string(dirsRead) + " Time: " + std::to_string(t.time) +
               " Speed: " + std::to_string(t.speed) + "\n");
  }
  events.Log(letter + " - Removing deleted files and old checksums\n");
  {
    const CatalogueWriteBatch batch(run);
    RemoveStaleRows(rows);
  }
  events.CounterChanged(index, SideCounter::kDirsRead, std::to_string(dirsRead));
  events.CounterChanged(index, SideCounter::kFiles,
                        std::to_string(newFiles) + "(" + std::to_string(seenFiles) + ")/" +
                            std::to_string(filesFound));
  if (result != 0) {
    events.Log("\n" + letter + " - Could not read directory " + tree +
               ", error:" + std::to_string(result) + "\n");
  } else {
    events.Log(letter + " - Added " + std::to_string(newFiles) + " new to already seen " +
               std::to_string(seenFiles) + " files in directory " + tree + "\n");
  }
}

}  // namespace sondmark
