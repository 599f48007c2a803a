// The scan's row writes: prepared statements with bound values, a directory's rows read
// once so that unchanged files cost no statement, and the sweep of unseen rows.
#include "scan/catalogue_rows.h"

#include <malloc.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <optional>

#include "catalogue/catalogue_health.h"
#include "catalogue/transaction.h"
#include "platform/file_state.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "scan/scan.h"

namespace sondmark {

namespace {

// The identity of a file's row: the NOCASE terms let the (dirpath, filename) index find
// the candidates, the BINARY terms keep only the row whose names match byte for byte.
#define SONDMARK_ROW_IDENTITY(dir, name)                                            \
  "dirpath = " dir " AND filename = " name " AND dirpath = " dir " COLLATE BINARY " \
  "AND filename = " name " COLLATE BINARY"

// The last column tells a checksum taken before the file's last write, as the sweep's
// ClearChecksumStatement does.
const std::string& SelectDirectoryStatement() {
  static const std::string sql =
      std::string("SELECT key, filename, size, mtime, mtimensec, ctime, ctimensec, device, "
                  "inode, ( checksum IS NOT NULL AND checksum <> '' ), ( checksum <> '' AND ") +
      kChecksumOlderThanFileSql +
      " ) FROM files WHERE dirpath = ?1 AND dirpath = ?1 COLLATE BINARY";
  return sql;
}
// The columns of a new row, and the file's state beyond size and mtime in the order of
// the values that BindNewRow binds.
#define SONDMARK_NEW_ROW_COLUMNS                                                         \
  "dirpathtoplevel, dirpath, filename, filenameorig, filetype, size, mtime, mtimensec, " \
  "ctime, ctimensec, device, inode"
constexpr int kNewRowValues = 11;
constexpr const char* kInsert =
    "INSERT INTO files ( " SONDMARK_NEW_ROW_COLUMNS " ) SELECT ?1, ?2, ?3, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11 WHERE NOT EXISTS ( SELECT 1 FROM files "
    "WHERE " SONDMARK_ROW_IDENTITY("?2", "?3") " ) RETURNING key";
// The same without the look-up, for a pass that no overlapping pass runs alongside.
constexpr const char* kInsertAlone =
    "INSERT INTO files ( " SONDMARK_NEW_ROW_COLUMNS " ) VALUES ( ?1, ?2, ?3, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11 )";
// The same for many rows in one statement: one statement keeps its place in each index
// from one row to the next, so rows in index order are appended without a search from
// the index's root.
constexpr int kRowsPerInsert = 256;
std::string InsertManyStatement() {
  std::string sql = "INSERT INTO files ( " SONDMARK_NEW_ROW_COLUMNS " ) VALUES ";
  for (int row = 0; row < kRowsPerInsert; ++row) {
    const int first = row * kNewRowValues + 1;
    if (row > 0) sql += ", ";
    // The name goes into filename and filenameorig alike.
    sql += "( ?" + std::to_string(first) + ", ?" + std::to_string(first + 1) + ", ?" +
           std::to_string(first + 2) + ", ?" + std::to_string(first + 2);
    for (int value = 3; value < kNewRowValues; ++value) {
      sql += ", ?" + std::to_string(first + value);
    }
    sql += " )";
  }
  return sql;
}
// The update of a row found in its directory's rows, by key (?1) and names (?2, ?3), with
// the file's size (?4), mtime (?5) and state (?6 to ?10). Only what must change is
// written: a new size also rewrites the four indexes that hold size, a cleared checksum
// the two that hold the checksum; a new time or state only the row itself.
std::string UpdateByKeyStatement(bool size, bool clearChecksum) {
  std::string sql = "UPDATE files SET ";
  if (size) sql += "size = ?4, ";
  if (clearChecksum) sql += "checksum = '', ";
  sql += "mtime = ?5, mtimensec = ?6, ctime = ?7, ctimensec = ?8, device = ?9, inode = ?10 "
         "WHERE key = ?1 AND dirpath = ?2 COLLATE BINARY AND filename = ?3 COLLATE BINARY "
         "RETURNING key";
  return sql;
}
// The same by the names alone (?1, ?2; the values from ?3 on), for a row that was not
// among its directory's rows. A checksum stays only when the file is unchanged from the
// state the row held (UnchangedSql, the rule StoreFileRow applies to a directory's rows).
const std::string& UpdateByNameStatement() {
  static const std::string sql =
      "UPDATE files SET checksum = CASE WHEN checksum IS NULL OR checksum = '' OR ( " +
      UnchangedSql(3) +
      " ) THEN checksum ELSE '' END, size = ?3, mtime = ?4, mtimensec = ?5, ctime = ?6, "
      "ctimensec = ?7, device = ?8, inode = ?9 "
      "WHERE " SONDMARK_ROW_IDENTITY("?1", "?2") " RETURNING key";
  return sql;
}
constexpr const char* kDeleteStale =
    "DELETE FROM files WHERE key = ?1 AND dirpath = ?2 COLLATE BINARY "
    "AND filename = ?3 COLLATE BINARY";
constexpr const char* kDeleteKey = "DELETE FROM files WHERE key = ?1";
const std::string& ClearChecksumStatement() {
  static const std::string sql = std::string("UPDATE files SET checksum = '' WHERE key = ?1 AND ") +
                                 kChecksumOlderThanFileSql + " AND checksum IS NOT ''";
  return sql;
}

#undef SONDMARK_ROW_IDENTITY
#undef SONDMARK_NEW_ROW_COLUMNS

void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
  // A null pointer would bind NULL; an empty name or type is the empty text.
  sqlite3_bind_text(statement, index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                    SQLITE_STATIC);
}

void BindInt(sqlite3_stmt* statement, int index, std::int64_t value) {
  sqlite3_bind_int64(statement, index, value);
}

// Binds the five values of a file's state from parameter first on.
void BindStamp(sqlite3_stmt* statement, int first, const FileStamp& stamp) {
  BindInt(statement, first, stamp.mtimeNsec);
  BindInt(statement, first + 1, stamp.ctime);
  BindInt(statement, first + 2, stamp.ctimeNsec);
  BindInt(statement, first + 3, stamp.device);
  BindInt(statement, first + 4, stamp.inode);
}

// Binds the kNewRowValues values of a new row (top path, directory, name, type, size,
// time, state) to the parameters from first on of one of the insert statements.
void BindNewRow(sqlite3_stmt* statement, int first, std::string_view topPath,
                std::string_view dirPath, std::string_view fileName, std::string_view fileType,
                std::int64_t size, std::int64_t mtime, const FileStamp& stamp) {
  BindText(statement, first, topPath);
  BindText(statement, first + 1, dirPath);
  BindText(statement, first + 2, fileName);
  BindText(statement, first + 3, fileType);
  BindInt(statement, first + 4, size);
  BindInt(statement, first + 5, mtime);
  BindStamp(statement, first + 6, stamp);
}

// Steps a statement that returns at most one row (RETURNING) to its end and resets it.
// Returns SQLITE_ROW when it returned a row, SQLITE_DONE when none, else the error code.
int RunReturning(Statement& statement) {
  int rc = statement.Step();
  const bool gotRow = rc == SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = statement.Step();
  sqlite3_reset(statement.get());
  sqlite3_clear_bindings(statement.get());
  if (rc != SQLITE_DONE) return rc;
  return gotRow ? SQLITE_ROW : SQLITE_DONE;
}

// A write of the scan failed: the answer may rest on rows that are not stored, so the
// comparison must not give one (catalogue_health.h), and the run has trouble.
void WriteFailed(ScanContext& run, int code) {
  run.status.NoteTrouble();
  run.catalogue.Health().NoteFailure(run.catalogue.Connection(), code, true);
}

// Steps a statement that changes rows and resets it; a failure is a failed write.
void StepWrite(ScanContext& run, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) WriteFailed(run, rc);
}

// The shared transaction, its count of open batches and the bulk settings are the
// catalogue's (CatalogueWriteState, guarded by its CatalogueBatchLock): the transaction
// belongs to the connection. The synchronous setting of a bulk batch's rollback journal
// (bulkJournalSync) is raised to FULL; the last batch closed (or EndBulkJournal) sets the
// write-ahead log again and ends it.
// Rows that a pass adds before the page cache is raised, and the cache then (in KiB).
constexpr std::uint64_t kBulkInserts = 20000;
constexpr int kBulkCacheKiB = 256 * 1024;
constexpr std::int64_t kSynchronousFull = 2;

// The lock held: the catalogue's CatalogueBatchLock (asserted in debug builds).
using BatchHeld = std::unique_lock<std::mutex>;
void AssertBatchHeld([[maybe_unused]] Catalogue& catalogue,
                     [[maybe_unused]] const BatchHeld& held) {
  assert(held.owns_lock() && held.mutex() == &catalogue.WriteState().lock);
}

// Sets the connection's journal mode, named in lower case as SQLite names it in its
// answer. True when the mode in force afterwards is the one asked for: SQLite answers
// with the mode it ends up in, the old one when it cannot switch.
bool SetJournalMode(Catalogue& catalogue, std::string_view mode) {
  Statement statement(catalogue.Connection(), "PRAGMA journal_mode=" + std::string(mode));
  return statement.Prepared() && statement.Step() == SQLITE_ROW &&
         ColumnText(statement.get(), 0) == mode;
}

// Whether the catalogue is small enough for a bulk batch: at most kBulkCatalogueRows
// rows in all. False when it cannot be told.
bool SmallCatalogue(Catalogue& catalogue) {
  Statement count(catalogue.Connection(), "SELECT count(*) FROM ( SELECT 1 FROM files LIMIT " +
                                              std::to_string(kBulkCatalogueRows + 1) + " )");
  return count.Prepared() && count.Step() == SQLITE_ROW &&
         sqlite3_column_int64(count.get(), 0) <= kBulkCatalogueRows;
}

// A first scan of a tree adds every page that its rows take. Through the write-ahead log
// each page is written twice, into the log and, at the checkpoint, from there into the
// file (2.4 of the 15 seconds of a first scan of a million files); with a rollback
// journal each is written once, and the journal holds only the pages that the file had
// before, of a small catalogue. The journal is synced in full meanwhile
// (synchronous=FULL), so that a crash or a power cut leaves the catalogue as it was
// before the batch, as the log would. Needs CatalogueBatchLock (held) and no open
// transaction. When the mode cannot be switched (another connection has the file open),
// the batch goes on with the log.
void UseRollbackJournal(Catalogue& catalogue, const BatchHeld& held) {
  AssertBatchHeld(catalogue, held);
  std::optional<ScopedPragma>& sync = catalogue.WriteState().bulkJournalSync;
  if (sync) return;  // an earlier bulk batch's, not set back yet
  sync.emplace(catalogue, "synchronous", kSynchronousFull);
  if (catalogue.PragmaInteger("synchronous") == kSynchronousFull &&
      SetJournalMode(catalogue, "delete")) {
    return;
  }
  sync.reset();
}

// Puts the write-ahead log and the synchronous setting back after UseRollbackJournal.
// Needs CatalogueBatchLock (held) and no open transaction. When the log cannot be set yet (a
// statement of another thread still reads), the journal stays in use, with its full
// syncing, until a later call (the next batch's end, or EndBulkJournal before the
// comparison writes); the next opening of the catalogue sets the log in any case.
// events: where the line of a log that cannot be set again goes.
void RestoreWriteAheadLog(Catalogue& catalogue, const BatchHeld& held, CheckEvents& events) {
  AssertBatchHeld(catalogue, held);
  std::optional<ScopedPragma>& sync = catalogue.WriteState().bulkJournalSync;
  if (!sync) return;
  if (catalogue.Connection() != nullptr && !SetJournalMode(catalogue, "wal")) {
    events.Log("Could not set the catalogue's write-ahead log again yet\n");
    return;
  }
  sync.reset();
}

// Drops the indexes that a first scan leaves to the comparison (kDeferredIndexNames): the
// scan then adds its rows without placing each in them, and the comparison makes them
// once, sorted, after its checksum pass has written its checksums (sorting a million rows
// is about three times faster than placing them one by one; the few rows of a small
// catalogue are sorted again with them). Needs CatalogueBatchLock (held) and the shared
// transaction, so that the drop commits with the rows.
void DeferIndexes(Catalogue& catalogue, const BatchHeld& held) {
  AssertBatchHeld(catalogue, held);
  for (const char* name : kDeferredIndexNames) {
    catalogue.ExecuteOnce(std::string("DROP INDEX IF EXISTS ") + name);
  }
}

bool TreesOverlap(std::string_view a, std::string_view b) {
  return a.starts_with(b) || b.starts_with(a);
}

// Raises the connection's page cache for a pass that adds many rows (once per batch), so
// that the indexes which take each new row at a random place keep their pages in memory.
// With those indexes deferred, a pass adds its rows in index order and touches only the
// last pages of each index: a first scan of a million files took as long with the usual
// cache as with the raised one, and peaked at 121 MiB instead of 340 MiB.
void RaisePageCache(Catalogue& catalogue) {
  CatalogueWriteState& state = catalogue.WriteState();
  std::lock_guard lock(state.lock);
  if (state.bulkPageCache || state.indexesDeferred || state.openBatches == 0 ||
      catalogue.Connection() == nullptr) {
    return;
  }
  const std::int64_t current = catalogue.PragmaInteger("cache_size").value_or(0);
  // A negative setting is in KiB, a positive one in pages.
  const std::int64_t currentKiB =
      current < 0 ? -current : current * catalogue.PragmaInteger("page_size").value_or(0) / 1024;
  if (current == 0 || currentKiB >= kBulkCacheKiB) return;
  state.bulkPageCache.emplace(catalogue, "cache_size", -kBulkCacheKiB);
  if (!state.bulkPageCache->Changed()) state.bulkPageCache.reset();
}

}  // namespace

TreeRows::TreeRows(ScanContext& run, std::string treePath)
    : run_(run), treePath_(std::move(treePath)), prefix_(JoinPath(treePath_, "")) {}

TreeRows::~TreeRows() {
  // A pass that did not end in its batch leaves no rows for a write outside it.
  {
    const FilePassHeld lock(run_.filePasses.lock);
    DropPendingRows(lock);
  }
  EndFilePass();
}

void TreeRows::BeginFilePass() {
  const FilePassHeld lock(run_.filePasses.lock);
  if (inFilePass_) return;
  for (TreeRows* other : run_.filePasses.passes) {
    if (TreesOverlap(other->prefix_, prefix_)) {
      // The rows the other pass holds back must be in the table before this pass looks
      // for rows of the same directories.
      other->AddPendingRows(lock);
      other->shared_ = true;
      shared_ = true;
    }
  }
  run_.filePasses.passes.push_back(this);
  inFilePass_ = true;
  // Asked under the lock, after the rows of every overlapping pass that ran are in the
  // table: only a pass that overlaps can add rows to this tree, and one that begins
  // later makes this pass shared. Any doubt counts as rows.
  emptyAtPass_ = false;
  if (!shared_ && !hadRows_) {
    const ResultTablePtr any = run_.catalogue.RunQuery(
        ("SELECT 1 FROM files WHERE " + TreeCondition(treePath_) + " LIMIT 1").c_str());
    emptyAtPass_ = any->Complete() && any->GetSize() == 0;
  }
}

void TreeRows::EndFilePass() {
  const FilePassHeld lock(run_.filePasses.lock);
  if (!inFilePass_) return;
  if (StopRequested()) {
    DropPendingRows(lock);
  } else {
    AddPendingRows(lock);
  }
  std::erase(run_.filePasses.passes, this);
  inFilePass_ = false;
  emptyAtPass_ = false;
}

namespace {
// A lone pass adds the rows it holds back once it holds this many, or this much text,
// so that a huge tree does not hold them all in memory: with a million rows held per side
// (about 100 MiB each), a first check of two trees of 1M files peaked at about 550 MiB,
// and at about 450 MiB with these limits.
constexpr std::size_t kMaxPendingRows = std::size_t{1} << 18;
constexpr std::size_t kMaxPendingText = std::size_t{12} << 20;
}  // namespace

void TreeRows::AssertFilePassHeld([[maybe_unused]] const FilePassHeld& held) const {
  assert(held.owns_lock() && held.mutex() == &run_.filePasses.lock);
}

bool TreeRows::HoldBack(const FoundRow& found, const FilePassHeld& held) {
  AssertFilePassHeld(held);
  const std::string_view topPath = found.topPath, dirPath = found.dirPath;
  const std::string_view fileName = found.fileName, fileType = found.fileType;
  const auto size = static_cast<std::int64_t>(found.size);
  const std::int64_t mtime = found.mtime;
  const FileStamp& stamp = found.stamp;
  if (fileName.size() + fileType.size() > kMaxPendingText) return false;
  if (pending_.size() >= kMaxPendingRows ||
      pendingText_.size() + fileName.size() + fileType.size() > kMaxPendingText) {
    AddPendingRows(held);
  }
  if (pendingDirs_.empty() || pendingDirs_.back().dirPath != dirPath ||
      pendingDirs_.back().topPath != topPath) {
    pendingDirs_.push_back(PendingDirectory{std::string(topPath), std::string(dirPath)});
  }
  pending_.push_back(PendingRow{static_cast<std::uint32_t>(pendingDirs_.size() - 1),
                                static_cast<std::uint32_t>(pendingText_.size()),
                                static_cast<std::uint32_t>(fileName.size()),
                                static_cast<std::uint32_t>(fileType.size()), size, mtime, stamp});
  pendingText_.append(fileName);
  pendingText_.append(fileType);
  return true;
}

void TreeRows::AddPendingRows(const FilePassHeld& held) {
  AssertFilePassHeld(held);
  if (pending_.empty()) return;
  // Rank the directories in index order (a directory met twice, before and after one of
  // its subdirectories, gets one rank), then order the rows by rank and name.
  std::vector<std::uint32_t> byPath(pendingDirs_.size());
  std::iota(byPath.begin(), byPath.end(), 0u);
  const auto pathLess = [this](std::uint32_t a, std::uint32_t b) {
    const std::string& left = pendingDirs_[a].dirPath;
    const std::string& right = pendingDirs_[b].dirPath;
    const int r = CompareNocase(left, right);
    return r != 0 ? r < 0 : left < right;
  };
  std::sort(byPath.begin(), byPath.end(), pathLess);
  std::vector<std::uint32_t> rank(pendingDirs_.size());
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < byPath.size(); ++i) {
    if (i > 0 && pendingDirs_[byPath[i]].dirPath != pendingDirs_[byPath[i - 1]].dirPath) ++next;
    rank[byPath[i]] = next;
  }
  const auto name = [this](const PendingRow& row) {
    return std::string_view(pendingText_).substr(row.nameBegin, row.nameSize);
  };
  std::sort(pending_.begin(), pending_.end(), [&](const PendingRow& a, const PendingRow& b) {
    if (rank[a.directory] != rank[b.directory]) return rank[a.directory] < rank[b.directory];
    const int r = CompareNocase(name(a), name(b));
    return r != 0 ? r < 0 : name(a) < name(b);
  });
  const auto bind = [&](sqlite3_stmt* statement, int first, const PendingRow& row) {
    const PendingDirectory& directory = pendingDirs_[row.directory];
    BindNewRow(statement, first, directory.topPath, directory.dirPath, name(row),
               std::string_view(pendingText_).substr(row.nameBegin + row.nameSize, row.typeSize),
               row.size, row.mtime, row.stamp);
  };
  std::size_t done = 0;
  if (pending_.size() >= kRowsPerInsert && !insertMany_.Prepared()) {
    insertMany_ = Statement(run_.catalogue.Connection(), InsertManyStatement());
  }
  if (insertMany_.Prepared()) {
    for (; done + kRowsPerInsert <= pending_.size(); done += kRowsPerInsert) {
      for (int row = 0; row < kRowsPerInsert; ++row) {
        bind(insertMany_.get(), row * kNewRowValues + 1,
             pending_[done + static_cast<std::size_t>(row)]);
      }
      if (const int rc = RunReturning(insertMany_); rc != SQLITE_DONE) WriteFailed(run_, rc);
    }
  }
  if (done < pending_.size()) {
    if (Ready(insertAlone_, kInsertAlone)) {
      for (; done < pending_.size(); ++done) {
        bind(insertAlone_.get(), 1, pending_[done]);
        if (const int rc = RunReturning(insertAlone_); rc != SQLITE_DONE) WriteFailed(run_, rc);
      }
    } else {
      WriteFailed(run_, insertAlone_.PrepareCode());
    }
  }
  DropPendingRows(held);
}

void TreeRows::DropPendingRows(const FilePassHeld& held) {
  AssertFilePassHeld(held);
  pending_.clear();
  pending_.shrink_to_fit();
  pendingDirs_.clear();
  pendingDirs_.shrink_to_fit();
  pendingText_.clear();
  pendingText_.shrink_to_fit();
}

bool TreeRows::Ready(Statement& statement, const char* sql) {
  if (!statement.Prepared()) statement = Statement(run_.catalogue.Connection(), sql);
  return statement.Prepared();
}

DirectoryRows TreeRows::LoadDirectory(std::string_view dirPath) {
  assert(dirPath.ends_with('/'));
  DirectoryRows rows;
  rows.dirPath = std::string(dirPath);
  {
    // Alone in a tree that had no row, the pass itself adds every row its directories
    // get: each directory's rows are none, as reading them would show.
    std::lock_guard lock(run_.filePasses.lock);
    if (emptyAtPass_ && !shared_) {
      rows.loaded = true;
      return rows;
    }
  }
  if (!Ready(selectDirectory_, SelectDirectoryStatement().c_str())) return rows;
  sqlite3_stmt* statement = selectDirectory_.get();
  int rc;
  {
    // One hold for the whole directory's rows: nothing below logs or takes another lock.
    const ConnectionHold hold(run_.catalogue.Connection());
    BindText(statement, 1, rows.dirPath);
    while ((rc = selectDirectory_.Step()) == SQLITE_ROW) {
      DirectoryRows::Row row;
      row.key = sqlite3_column_int64(statement, 0);
      row.sizeKnown = sqlite3_column_type(statement, 2) == SQLITE_INTEGER &&
                      sqlite3_column_type(statement, 3) == SQLITE_INTEGER;
      row.size = sqlite3_column_int64(statement, 2);
      row.mtime = sqlite3_column_int64(statement, 3);
      // A row of an older catalogue has no state yet (NULL ctime); the next write gives it.
      row.stampKnown = sqlite3_column_type(statement, 5) == SQLITE_INTEGER;
      row.stamp = FileStamp{sqlite3_column_int64(statement, 4), sqlite3_column_int64(statement, 5),
                            sqlite3_column_int64(statement, 6), sqlite3_column_int64(statement, 7),
                            sqlite3_column_int64(statement, 8)};
      row.hasChecksum = sqlite3_column_int(statement, 9) != 0;
      row.outdated = sqlite3_column_int(statement, 10) != 0;  // NULL reads as 0
      const std::string_view name = ColumnText(statement, 1);
      row.nameBegin = static_cast<std::uint32_t>(rows.names.size());
      row.nameSize = static_cast<std::uint32_t>(name.size());
      rows.names.append(name);
      rows.rows.push_back(row);
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
  rows.loaded = rc == SQLITE_DONE;
  if (!rows.loaded) {
    rows.Clear();
    run_.catalogue.Health().NoteFailure(run_.catalogue.Connection(), rc, false);
    someDirectoryNotLoaded_ = true;
    return rows;
  }
  // Sorted by name, rows of one name in the order read: the first is the file's.
  const auto byName = [&rows](const DirectoryRows::Row& a, const DirectoryRows::Row& b) {
    return rows.NameOf(a) < rows.NameOf(b);
  };
  std::stable_sort(rows.rows.begin(), rows.rows.end(), byName);
  const auto duplicate = std::adjacent_find(
      rows.rows.begin(), rows.rows.end(),
      [&rows](const auto& a, const auto& b) { return rows.NameOf(a) == rows.NameOf(b); });
  if (duplicate != rows.rows.end()) {
    // A second row for the same file can only be left over from an earlier fault: no
    // file will match it, so it goes with the directory's stale rows.
    std::vector<DirectoryRows::Row> kept;
    kept.reserve(rows.rows.size());
    for (const DirectoryRows::Row& row : rows.rows) {
      if (!kept.empty() && rows.NameOf(kept.back()) == rows.NameOf(row)) {
        stale_.push_back(StaleRow{row.key, rows.dirPath, std::string(rows.NameOf(row))});
      } else {
        kept.push_back(row);
      }
    }
    rows.rows = std::move(kept);
  }
  return rows;
}

DirectoryRows::Row* DirectoryRows::Find(std::string_view name) {
  const auto it = std::lower_bound(
      rows.begin(), rows.end(), name,
      [this](const Row& row, std::string_view wanted) { return NameOf(row) < wanted; });
  return it != rows.end() && NameOf(*it) == name ? &*it : nullptr;
}

void DirectoryRows::Clear() {
  rows = {};
  names = {};
}

void TreeRows::FinishDirectory(DirectoryRows& rows) {
  // A directory whose rows could not be read keeps them all: nothing shows which are
  // stale, and the next scan sorts them out.
  visited_.insert(rows.dirPath);
  if (!rows.loaded) return;
  for (const DirectoryRows::Row& row : rows.rows) {
    if (!row.seen) {
      stale_.push_back(StaleRow{row.key, rows.dirPath, std::string(rows.NameOf(row))});
    } else if (row.outdated) {
      outdatedSeen_.push_back(row.key);
    }
  }
  rows.Clear();
}

void TreeRows::NoteUnreadable(std::string_view dirPath) {
  assert(dirPath.ends_with('/'));
  unreadable_.emplace(dirPath);
}

std::vector<std::string> OutermostDirectories(std::vector<std::string> sorted) {
  std::vector<std::string> outermost;
  for (std::string& dir : sorted) {
    if (outermost.empty() || !dir.starts_with(outermost.back()))
      outermost.push_back(std::move(dir));
  }
  return outermost;
}

std::vector<std::string> TreeRows::UnreadableDirectories() const {
  // The set keeps them in byte order.
  return OutermostDirectories({unreadable_.begin(), unreadable_.end()});
}

void TreeRows::LeaveOutDirectory(std::string_view dirPath) {
  assert(dirPath.ends_with('/'));
  leftOut_.emplace(dirPath);
}

bool TreeRows::LeaveOutFile(DirectoryRows& directory, std::string_view name) {
  if (!directory.loaded) return false;
  if (DirectoryRows::Row* row = directory.Find(name)) {
    row->seen = true;
    // Its checksum is neither trusted nor cleared by this pass: whether it is outdated is
    // decided by the pass that reads the file.
    row->outdated = false;
    leftOutKeys_.push_back(row->key);
  }
  return true;
}

std::vector<std::string> TreeRows::LeftOutDirectories() const {
  return OutermostDirectories({leftOut_.begin(), leftOut_.end()});
}

int MarkTreeUnseen(TreeRows& rows) {
  rows.visited_.clear();
  rows.unreadable_.clear();
  rows.leftOut_.clear();
  rows.leftOutKeys_.clear();
  rows.stale_.clear();
  rows.outdatedSeen_.clear();
  rows.someDirectoryNotLoaded_ = false;
  rows.keysBefore_ = 0;
  // Without the highest key the sweep would not know which rows were added while the
  // scan ran; then it deletes no row of an unread directory (keysBefore_ stays 0).
  const ResultTablePtr highest = rows.run_.catalogue.RunQuery("SELECT max(key) FROM files");
  if (highest->Complete() && highest->GetSize() == 1) {
    rows.keysBefore_ = std::strtoll(std::string(highest->Cell(0, 0)).c_str(), nullptr, 10);
  }
  // Asked after the highest key, so that a row the other side's scan adds in between is
  // either seen here or lies above keysBefore_. Any doubt counts as rows.
  const ResultTablePtr any = rows.run_.catalogue.RunQuery(
      ("SELECT 1 FROM files WHERE " + TreeCondition(rows.treePath_) + " LIMIT 1").c_str());
  rows.hadRows_ = !(any->Complete() && any->GetSize() == 0);
  rows.marked_ = true;
  return 0;
}

int InsertFileRow(TreeRows& rows, const FoundRow& found, std::string& errorText, bool knownNew) {
  assert(found.dirPath.ends_with('/'));
  const std::string_view topPath = found.topPath, dirPath = found.dirPath;
  const std::string_view fileName = found.fileName, fileType = found.fileType;
  const std::uint64_t size = found.size;
  const std::int64_t mtime = found.mtime;
  const FileStamp& stamp = found.stamp;
  if (!rows.Ready(rows.insert_, kInsert)) {
    if (rows.insert_.PrepareCode() == SQLITE_ERROR) {
      sqlite3* db = rows.run_.catalogue.Connection();
      errorText = std::string("SQL Error in query'") + kInsert +
                  "': " + (db ? sqlite3_errmsg(db) : "no catalogue connection") + "\n";
      return -1;
    }
    WriteFailed(rows.run_, rows.insert_.PrepareCode());
    return 0;
  }
  int rc;
  bool added;
  bool overlapping;
  {
    const TreeRows::FilePassHeld lock(rows.run_.filePasses.lock);
    overlapping = rows.shared_;
    // Alone, a pass knows from its directory's rows that the file has none; the plain
    // insert then saves a look-up, and the row is held back to be added in index order.
    // Without those rows it cannot know.
    const bool alone = knownNew && rows.inFilePass_ && !rows.shared_ &&
                       rows.Ready(rows.insertAlone_, kInsertAlone);
    if (alone && rows.HoldBack(found, lock)) {
      rc = SQLITE_DONE;
    } else {
      Statement& insert = alone ? rows.insertAlone_ : rows.insert_;
      BindNewRow(insert.get(), 1, topPath, dirPath, fileName, fileType,
                 static_cast<std::int64_t>(size), mtime, stamp);
      rc = RunReturning(insert);
    }
    // The plain insert returns no row; the guarded one returns the new key.
    added = rc == (alone ? SQLITE_DONE : SQLITE_ROW);
  }
  if (added) {
    if (++rows.inserted_ == kBulkInserts) RaisePageCache(rows.run_.catalogue);
    return 1;
  }
  if (rc == SQLITE_DONE) {
    // Another scan added the same file between this scan's look-up and its insert. When
    // the two trees overlap that is the other side's scan, which is expected: the file
    // is then simply one already seen. Otherwise it is worth a line.
    if (overlapping) return 0;
    rows.run_.Events().Log("Not inserted, exists: " + std::string(fileName) + " in " +
                           std::string(dirPath) + " (" + std::to_string(size) + ", " +
                           std::to_string(mtime) + ")\n");
    return 0;
  }
  WriteFailed(rows.run_, rc);
  return 0;
}

namespace {

// Brings the row of (dirPath, fileName) up to date by its names. Returns SQLITE_ROW when
// a row was updated, SQLITE_DONE when there is none, else an error code.
int UpdateByName(Statement& statement, std::string_view dirPath, std::string_view fileName,
                 std::uint64_t size, std::int64_t mtime, const FileStamp& stamp) {
  sqlite3_stmt* raw = statement.get();
  BindText(raw, 1, dirPath);
  BindText(raw, 2, fileName);
  BindInt(raw, 3, static_cast<std::int64_t>(size));
  BindInt(raw, 4, mtime);
  BindStamp(raw, 5, stamp);
  return RunReturning(statement);
}

}  // namespace

int StoreFileRow(TreeRows& rows, DirectoryRows* directory, const FoundRow& found,
                 std::string& errorText) {
  const std::string_view dirPath = found.dirPath, fileName = found.fileName;
  const std::uint64_t size = found.size;
  const std::int64_t mtime = found.mtime;
  const FileStamp& stamp = found.stamp;
  const auto size64 = static_cast<std::int64_t>(size);
  const auto insertThenUpdate = [&](bool knownNew) {
    const int r = InsertFileRow(rows, found, errorText, knownNew);
    if (r == 0 && rows.Ready(rows.updateByName_, UpdateByNameStatement().c_str())) {
      // The row exists after all (added by the other side meanwhile), or the insert
      // failed: the file counts as seen and its row is brought up to date.
      UpdateByName(rows.updateByName_, dirPath, fileName, size, mtime, stamp);
    }
    return r;
  };
  if (directory != nullptr && directory->loaded) {
    DirectoryRows::Row* const known = directory->Find(fileName);
    if (known == nullptr) return insertThenUpdate(true);
    DirectoryRows::Row& row = *known;
    if (!row.seen) {
      row.seen = true;
      const bool sizeChanged = !row.sizeKnown || row.size != size64;
      // The checksum was taken of the file in the state the row holds: it stays while
      // the file is unchanged from that state. A row of an older catalogue, which holds
      // no state yet, is written once to get it.
      const FileState foundState{size64, mtime, stamp};
      const bool unchanged = row.sizeKnown && Unchanged(FileState{row.size, row.mtime, row.stamp},
                                                        foundState, row.stampKnown);
      if (unchanged && row.stampKnown) return 0;
      const bool clear = row.hasChecksum && !unchanged;
      Statement& update = rows.updateByKey_[(sizeChanged ? 2 : 0) + (clear ? 1 : 0)];
      if (!update.Prepared()) {
        update =
            Statement(rows.run_.catalogue.Connection(), UpdateByKeyStatement(sizeChanged, clear));
      }
      if (update.Prepared()) {
        sqlite3_stmt* raw = update.get();
        BindInt(raw, 1, row.key);
        BindText(raw, 2, dirPath);
        BindText(raw, 3, fileName);
        BindInt(raw, 4, size64);
        BindInt(raw, 5, mtime);
        BindStamp(raw, 6, stamp);
        const int rc = RunReturning(update);
        if (rc == SQLITE_ROW) return 0;
        if (rc != SQLITE_DONE) {
          WriteFailed(rows.run_, rc);
          return 0;
        }
        // The row went meanwhile (the other side's sweep): the general path stores it.
      }
    }
  }
  // The general path: update the row by its names, or add it when there is none.
  if (rows.Ready(rows.updateByName_, UpdateByNameStatement().c_str())) {
    const int rc = UpdateByName(rows.updateByName_, dirPath, fileName, size, mtime, stamp);
    if (rc == SQLITE_ROW) return 0;
    if (rc != SQLITE_DONE) WriteFailed(rows.run_, rc);
  }
  return insertThenUpdate(false);
}

int RemoveStaleRows(TreeRows& rows) {
  if (!rows.marked_) return 0;
  // Nothing of a tree whose top could not be read is known to be gone.
  if (rows.TopUnreadable()) {
    rows.stale_.clear();
    rows.visited_.clear();
    rows.marked_ = false;
    return 0;
  }
  sqlite3* db = rows.run_.catalogue.Connection();
  // The directories left out by the filters keep their rows as the unreadable ones do.
  std::vector<std::string> kept(rows.unreadable_.begin(), rows.unreadable_.end());
  kept.insert(kept.end(), rows.leftOut_.begin(), rows.leftOut_.end());
  std::sort(kept.begin(), kept.end());
  const std::vector<std::string> unreadable = OutermostDirectories(std::move(kept));
  // Whether a dirpath lies in a directory that could not be read completely: the greatest
  // unreadable directory not after it in byte order is the only one that can hold it.
  const auto inUnreadable = [&unreadable](std::string_view dir) {
    auto it = std::upper_bound(unreadable.begin(), unreadable.end(), dir,
                               [](std::string_view d, const std::string& u) { return d < u; });
    return it != unreadable.begin() && dir.starts_with(*std::prev(it));
  };
  {
    Statement deleteStale(db, kDeleteStale);
    if (deleteStale.Prepared()) {
      for (const auto& stale : rows.stale_) {
        if (inUnreadable(stale.dirPath)) continue;
        BindInt(deleteStale.get(), 1, stale.key);
        BindText(deleteStale.get(), 2, stale.dirPath);
        BindText(deleteStale.get(), 3, stale.fileName);
        StepWrite(rows.run_, deleteStale.get());
      }
    } else if (!rows.stale_.empty()) {
      WriteFailed(rows.run_, deleteStale.PrepareCode());
    }
  }
  rows.stale_.clear();
  if (!rows.hadRows_) {
    // The tree had no row when its scan began: every row it has now was added during the
    // scan, for a file found then, and without a checksum. None can stand for a file that
    // has gone or hold a checksum older than its file, so there is nothing to read.
    rows.visited_.clear();
    rows.marked_ = false;
    return 0;
  }

  // The rows of directories that the pass did not read are found by a read of the
  // dirpath index alone. The checksums taken before their file's last write are those the
  // pass found so among the rows of the files it saw, when it read every directory's rows
  // and no directory was unreadable: the other rows of the tree then go, or were added
  // while it ran, without a checksum, and no scan writes such a checksum. Otherwise a second
  // read finds them; it looks up the row itself only where the index holds a checksum, so
  // that a tree of files matched by their times is not read row by row. (A row without a
  // checksum, NULL, has nothing to clear and keeps its NULL.) The clearing checks the
  // condition again.
  std::vector<std::int64_t> gone;
  std::vector<std::int64_t> outdated;
  // Runs sql, handing each row to take; held over the reading, let go now and then for
  // the other side's scan (take only reads and sorts keys). A failure is noted.
  const auto readRows = [&](const std::string& sql, const auto& take) {
    Statement select(db, sql);
    if (!select.Prepared()) {
      WriteFailed(rows.run_, select.PrepareCode());
      return;
    }
    int rc;
    {
      ConnectionHold hold(db);
      std::size_t rowsRead = 0;
      while ((rc = select.Step()) == SQLITE_ROW) {
        if (++rowsRead % 4096 == 0) hold.Yield();
        take(select.get());
      }
    }
    // Rows of files that have gone, or checksums older than their file, would stay.
    if (rc != SQLITE_DONE) WriteFailed(rows.run_, rc);
  };
  const std::string tree = TreeCondition(rows.treePath_);
  std::string lastDir;
  bool lastVisited = false;
  bool haveLast = false;
  readRows("SELECT key, dirpath FROM files WHERE " + tree, [&](sqlite3_stmt* row) {
    const std::int64_t key = sqlite3_column_int64(row, 0);
    const std::string_view dir = ColumnText(row, 1);
    if (!haveLast || dir != lastDir) {
      lastDir.assign(dir);
      // A directory that could not be read counts as visited: its rows stay.
      lastVisited = rows.visited_.contains(lastDir) || inUnreadable(lastDir);
      haveLast = true;
    }
    if (!lastVisited && key <= rows.keysBefore_) gone.push_back(key);
  });
  if (unreadable.empty() && !rows.someDirectoryNotLoaded_) {
    outdated = std::move(rows.outdatedSeen_);
  } else {
    readRows("SELECT key FROM files WHERE " + tree + " AND checksum <> '' AND " +
                 kChecksumOlderThanFileSql,
             [&](sqlite3_stmt* row) { outdated.push_back(sqlite3_column_int64(row, 0)); });
  }
  rows.outdatedSeen_.clear();
  // The rows that go are not cleared first.
  std::sort(gone.begin(), gone.end());
  std::erase_if(outdated, [&gone](std::int64_t key) {
    return std::binary_search(gone.begin(), gone.end(), key);
  });
  {
    Statement remove(db, kDeleteKey);
    if (remove.Prepared()) {
      for (const std::int64_t key : gone) {
        BindInt(remove.get(), 1, key);
        StepWrite(rows.run_, remove.get());
      }
    } else if (!gone.empty()) {
      WriteFailed(rows.run_, remove.PrepareCode());
    }
  }
  {
    Statement clear(db, ClearChecksumStatement());
    if (clear.Prepared()) {
      for (const std::int64_t key : outdated) {
        BindInt(clear.get(), 1, key);
        StepWrite(rows.run_, clear.get());
      }
    } else if (!outdated.empty()) {
      WriteFailed(rows.run_, clear.PrepareCode());
    }
  }
  rows.visited_.clear();
  rows.marked_ = false;
  return 0;
}

void EndBulkJournal(Catalogue& catalogue, CheckEvents& events) {
  const BatchHeld lock(catalogue.WriteState().lock);
  if (catalogue.WriteState().openBatches == 0) RestoreWriteAheadLog(catalogue, lock, events);
}

CatalogueWriteBatch::CatalogueWriteBatch(ScanContext& run, bool newTree)
    : catalogue_(run.catalogue), status_(run.status), events_(run.Events()) {
  int rc = SQLITE_OK;
  std::string error;
  {
    CatalogueWriteState& state = catalogue_.WriteState();
    const BatchHeld lock(state.lock);
    if (state.openBatches++ == 0) {
      const bool bulk = newTree && SmallCatalogue(catalogue_);
      if (bulk) UseRollbackJournal(catalogue_, lock);
      state.transaction.emplace(catalogue_.Connection());
      rc = state.transaction->BeginCode();
      error = state.transaction->ErrorText();
      if (rc == SQLITE_OK && bulk) {
        DeferIndexes(catalogue_, lock);
        state.indexesDeferred = true;
      }
    }
  }
  if (rc != SQLITE_OK) {
    LogTo(events_, "Could not begin a catalogue transaction: %d, %s\n", rc, error.c_str());
  }
}

CatalogueWriteBatch::~CatalogueWriteBatch() {
  int rc = SQLITE_OK;
  std::string error;
  {
    CatalogueWriteState& state = catalogue_.WriteState();
    const BatchHeld lock(state.lock);
    assert(state.openBatches > 0);
    if (--state.openBatches == 0) {
      sqlite3* db = catalogue_.Connection();
      if (state.transaction) {
        // A connection closed meanwhile ended the transaction when it went.
        if (state.transaction->Connection() != db) state.transaction->Disown();
        rc = state.transaction->Commit();
        error = state.transaction->ErrorText();
        state.transaction.reset();
      }
      state.indexesDeferred = false;
      RestoreWriteAheadLog(catalogue_, lock, events_);
      if (state.bulkPageCache) {
        // Puts the earlier cache size back (nothing without a connection).
        state.bulkPageCache.reset();
        // The pages the smaller cache let go are free in the heap; hand them back to the
        // system, so that the program does not keep the bulk pass's size.
        malloc_trim(0);
      }
    }
  }
  if (rc != SQLITE_OK) {
    // The writes are not in the file: the answer may rest on rows that are not stored.
    LogTo(events_, "Could not commit the catalogue's changes: %d, %s\n", rc, error.c_str());
    status_.NoteTrouble();
    catalogue_.Health().NoteFailure(rc, error, true);
  }
}

}  // namespace sondmark
