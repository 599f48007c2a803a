// Checks with B away: the count of the files of A that B's stored rows cannot decide, the
// guard against a file of A taken for its own copy under another device number, and the
// table of the trees' last scans.
#include "compare/offline.h"

#include <time.h>

#include <array>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "catalogue/transaction.h"
#include "compare/statements.h"
#include "platform/console.h"
#include "scan/scan.h"

namespace sondmark {

namespace {

// What a file looks like by its state but for its device: inode, size, modification and
// change times with their nanoseconds (NULL as the lowest integer, equal only to NULL).
using StateKey = std::array<std::int64_t, 6>;

struct StateKeyHash {
  std::size_t operator()(const StateKey& key) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (const std::int64_t part : key) {
      h ^= static_cast<std::uint64_t>(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

std::int64_t IntegerOrLowest(sqlite3_stmt* statement, int column) {
  return sqlite3_column_type(statement, column) == SQLITE_INTEGER
             ? sqlite3_column_int64(statement, column)
             : std::numeric_limits<std::int64_t>::lowest();
}

// The columns inode, size, mtime, mtimensec, ctime, ctimensec (0 to 5) of a row.
StateKey KeyOf(sqlite3_stmt* statement) {
  StateKey key{};
  for (int column = 0; column < 6; ++column) key[column] = IntegerOrLowest(statement, column);
  return key;
}

constexpr const char* kStateColumnsOfRow =
    "inode, size, mtime, mtimensec, ctime, ctimensec, device";

}  // namespace

std::optional<std::size_t> CountUndecided(Catalogue& catalogue, const char* table) {
  const std::optional<std::int64_t> count = QueryInteger(
      catalogue, std::string("SELECT count(*) FROM ") + table +
                     " WHERE size IN ( SELECT size FROM filesB WHERE checksum IS NULL OR "
                     "checksum = '' )");
  if (!count || *count < 0) return std::nullopt;
  return static_cast<std::size_t>(*count);
}

std::optional<std::size_t> AddPossiblySelf(Catalogue& catalogue, const char* table) {
  sqlite3* db = catalogue.Connection();
  // B's rows of known inode and device, by their state without the device.
  std::unordered_map<StateKey, std::vector<std::int64_t>, StateKeyHash> devicesOfB;
  {
    Statement select(db, std::string("SELECT ") + kStateColumnsOfRow +
                             " FROM filesB WHERE typeof( inode ) = 'integer' AND "
                             "typeof( device ) = 'integer'");
    if (!select.Prepared()) return std::nullopt;
    const ConnectionHold hold(db);
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      devicesOfB[KeyOf(select.get())].push_back(sqlite3_column_int64(select.get(), 6));
    }
    if (rc != SQLITE_DONE) return std::nullopt;
  }
  if (devicesOfB.empty()) return 0;
  // The rows of A that such a row of B may be, on another device.
  std::vector<std::pair<std::int64_t, std::int64_t>> maybeSelf;  // keyfiles, size
  {
    Statement select(db, std::string("SELECT ") + kStateColumnsOfRow +
                             ", keyfiles FROM filesA WHERE typeof( inode ) = 'integer' AND "
                             "typeof( device ) = 'integer'");
    if (!select.Prepared()) return std::nullopt;
    const ConnectionHold hold(db);
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      const auto found = devicesOfB.find(KeyOf(select.get()));
      if (found == devicesOfB.end()) continue;
      const std::int64_t device = sqlite3_column_int64(select.get(), 6);
      for (const std::int64_t other : found->second) {
        if (other != device) {
          maybeSelf.emplace_back(sqlite3_column_int64(select.get(), 7),
                                 sqlite3_column_int64(select.get(), 1));
          break;
        }
      }
    }
    if (rc != SQLITE_DONE) return std::nullopt;
  }
  if (maybeSelf.empty()) return 0;
  // Rows that the table holds already (left unmatched by the rule) stay as they are.
  Savepoint savepoint(db, "possiblyself");
  if (savepoint.BeginCode() != SQLITE_OK) return std::nullopt;
  std::size_t added = 0;
  {
    Statement insert(db, std::string("INSERT OR IGNORE INTO ") + table + " VALUES ( ?1, ?2, 0 )");
    if (!insert.Prepared()) return std::nullopt;
    for (const auto& [keyfiles, size] : maybeSelf) {
      sqlite3_bind_int64(insert.get(), 1, keyfiles);
      sqlite3_bind_int64(insert.get(), 2, size);
      const int inserted = insert.Step();
      sqlite3_reset(insert.get());
      if (inserted != SQLITE_DONE) return std::nullopt;
      added += static_cast<std::size_t>(sqlite3_changes(db));
    }
  }
  if (savepoint.Release() != SQLITE_OK) return std::nullopt;
  return added;
}

bool RecordTreeScan(Catalogue& catalogue, std::string_view treePath, std::int64_t seconds) {
  if (catalogue.ExecuteOnce("CREATE TABLE IF NOT EXISTS treescans ( treepath TEXT PRIMARY KEY, "
                            "scanned INTEGER NOT NULL )") != SQLITE_DONE) {
    return false;
  }
  Statement insert(catalogue.Connection(),
                   "INSERT OR REPLACE INTO treescans ( treepath, scanned ) VALUES ( ?1, ?2 )");
  if (!insert.Prepared()) return false;
  sqlite3_bind_text(insert.get(), 1, treePath.data(), static_cast<int>(treePath.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert.get(), 2, seconds);
  return insert.Step() == SQLITE_DONE;
}

void NoteScanIfWhole(RunContext& run, int side, std::string_view directory, std::int64_t now) {
  {
    std::lock_guard lock(run.unreadableLock);
    if (!run.unreadable[side].empty() || !run.leftOutDirectories[side].empty() ||
        !run.leftOutKeys[side].empty()) {
      return;
    }
  }
  if (!RecordTreeScan(run.catalogue, TreePathOf(directory), now)) {
    run.Events().Log("Could not note the time of the scan in the catalogue\n");
  }
}

std::optional<std::int64_t> LastScanOf(Catalogue& catalogue, std::string_view treePath) {
  // A catalogue that has never recorded a scan has no table: nothing is known.
  Statement select(catalogue.Connection(),
                   "SELECT treepath, scanned FROM treescans WHERE typeof( scanned ) = 'integer'");
  if (!select.Prepared()) return std::nullopt;
  std::optional<std::int64_t> last;
  while (select.Step() == SQLITE_ROW) {
    const std::string_view scanned = ColumnText(select.get(), 0);
    // A scan of the tree itself, or of one that holds it (its path and a separator).
    const bool holds =
        scanned == treePath || (treePath.starts_with(scanned) && !scanned.empty() &&
                                (scanned.back() == '/' || treePath[scanned.size()] == '/'));
    if (!holds) continue;
    const std::int64_t seconds = sqlite3_column_int64(select.get(), 1);
    if (!last || seconds > *last) last = seconds;
  }
  return last;
}

std::string OfflineHeadline(std::string_view treePathB, std::size_t rows,
                            std::optional<std::int64_t> lastScan) {
  std::string line = "B was not read (--offline): ";
  const std::string tree = EscapeText(treePathB);
  if (rows == 0) {
    line += "the catalogue holds no files of " + tree;
    if (!lastScan) return line + " and records no scan of it";
  } else {
    line += "the catalogue holds " + std::to_string(rows) + (rows == 1 ? " file" : " files") +
            " of " + tree;
    if (!lastScan) return line + ", whose last scan it does not record";
  }
  const time_t when = static_cast<time_t>(*lastScan);
  struct tm local {};
  char text[64] = "";
  if (localtime_r(&when, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
    return line + ", last scanned at " + std::to_string(*lastScan) + " s since 1970";
  }
  return line + ", last scanned " + text;
}

}  // namespace sondmark
