// The catalogue: the SQLite database "Sondmark.sqlite" in the local application-data
// folder with its table `files` and seven indexes, and the Catalogue object that holds its
// connection, the query runner that copies a query's rows into a result table, the
// ResultTable slot, its health and its check lock.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_guard.h"
#include "catalogue/catalogue_health.h"
#include "catalogue/transaction.h"
#include "platform/status.h"

namespace sondmark {

// A query result: rows in the order returned, each with one text cell per result column
// (numbers as decimal text, SQL NULL as the empty text). All cells live in one buffer,
// so a million rows cost little more than their text. Rows can be reordered in place.
class CArrayArraysStrings {
 public:
  explicit CArrayArraysStrings(std::size_t columns = 0) : columns_(columns) {}

  std::size_t GetSize() const { return order_.size(); }
  std::size_t ColumnCount() const { return columns_; }
  // Cell col of the row at position row (0-based, in the table's current order).
  std::string_view Cell(std::size_t row, std::size_t col) const;

  // Appends a row; cells beyond ColumnCount() are dropped, missing ones are empty.
  void AppendRow(std::span<const std::string_view> cells);
  void AppendRow(std::initializer_list<std::string_view> cells) {
    AppendRow(std::span<const std::string_view>(cells.begin(), cells.size()));
  }

  // Reorders the rows; less(a, b) receives row positions as they stood before the call
  // and must be a strict weak order. Stable: equal rows keep their order.
  template <class Less>
  void SortRows(Less less) {
    std::vector<std::uint32_t> positions(order_.size());
    for (std::uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
    std::stable_sort(positions.begin(), positions.end(), less);
    std::vector<std::uint32_t> reordered(order_.size());
    for (std::size_t i = 0; i < positions.size(); ++i) reordered[i] = order_[positions[i]];
    order_ = std::move(reordered);
  }

  // False when the query that filled the table failed to prepare or to run to its end;
  // the rows are then those read before the failure. ResultCode() is SQLite's code.
  bool Complete() const { return resultCode_ == SQLITE_DONE || resultCode_ == SQLITE_OK; }
  int ResultCode() const { return resultCode_; }
  void SetResultCode(int code) { resultCode_ = code; }

 private:
  std::size_t columns_;
  std::string text_;                     // every cell, back to back
  std::vector<std::uint64_t> rowStart_;  // per stored row: offset of its first cell
  std::vector<std::uint32_t> cellEnd_;   // per stored row and column: end, from rowStart_
  std::vector<std::uint32_t> order_;     // stored row index of each position
  int resultCode_ = SQLITE_OK;
};

using ResultTablePtr = std::unique_ptr<CArrayArraysStrings>;

class Catalogue;

// The catalogue the program runs its checks on (see CatalogueInUse), or nullptr while
// none is in use. The functions below without a Catalogue work on it.
Catalogue* CurrentCatalogue();

// The current catalogue's connection, or nullptr before its first OpenCatalogue (or with
// no catalogue in use). SQLite runs serialized, so the connection may be used from any
// thread.
sqlite3* CatalogueConnection();

// A second, read-only connection to the open catalogue, for a reader on another thread
// while the main connection serves its own statements: both read the last committed
// state at once. It has the main connection's collation, no memory map, and sees none of
// its temporary tables. Closed when the object goes; must go before CloseCatalogue, or
// the close sees another connection open and leaves the file unsealed. get() is null
// when no catalogue is open or the file could not be opened again.
class CatalogueReader {
 public:
  explicit CatalogueReader(Catalogue& catalogue);
  // On the current catalogue; get() is null when none is in use.
  CatalogueReader();
  ~CatalogueReader();
  CatalogueReader(const CatalogueReader&) = delete;
  CatalogueReader& operator=(const CatalogueReader&) = delete;
  sqlite3* get() const { return db_; }

 private:
  void Open(Catalogue& catalogue);

  sqlite3* db_ = nullptr;  // owned
};

// Compares two texts as the connection's NOCASE collation does: the 26 ASCII capitals
// fold to small letters, every other byte compares as it is, a zero byte ends the
// comparison, and when one text begins the other the shorter comes first. The sign of
// the answer is always that of the database library's built-in NOCASE collation, which
// orders the catalogue's indexes; only the speed differs (equal stretches are skipped
// eight bytes at a time, and paths share long stretches).
int CompareNocase(std::string_view left, std::string_view right);

// Installs CompareNocase as the NOCASE collation of db. Returns the library's code.
int InstallNocaseCollation(sqlite3* db);

// The members of the same names (see Catalogue) on the current catalogue. With none in
// use: OpenCatalogue and CreateFilesTable return 0 and do nothing, CataloguePath is
// empty, RunQuery gives an empty table that is not Complete(), the others do nothing.
int OpenCatalogue();
int CreateFilesTable();
void ClearCatalogue();
void CloseCatalogue();
std::string CataloguePath();
void SetCatalogueFile(std::string path);
ResultTablePtr RunQuery(const char* sql);
ResultTablePtr RunQueryWide(std::string_view sql);
// Frees a table and leaves the pointer empty; an empty pointer does nothing.
void FreeResultTable(ResultTablePtr& table);

// The current catalogue's result slot and its lock (Catalogue::resultTable and
// Catalogue::resultTableLock). Need a catalogue in use.
std::mutex& ResultTableLock();
ResultTablePtr& ResultTable();

// RAII holder of a prepared statement: finalized when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  // Prepares sql on db; check Prepared() or PrepareCode().
  Statement(sqlite3* db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  bool Prepared() const { return stmt_ != nullptr; }
  int PrepareCode() const { return prepareCode_; }
  sqlite3_stmt* get() const { return stmt_; }
  // Steps once; returns SQLite's code.
  int Step() { return sqlite3_step(stmt_); }
  // Finalizes now; returns sqlite3_finalize's code (SQLITE_OK when nothing was prepared).
  int Finalize();

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepareCode_ = SQLITE_MISUSE;
};

// The text of a column of the statement's current row (the bytes as stored; empty for
// NULL). Valid until the statement steps again or is reset.
std::string_view ColumnText(sqlite3_stmt* statement, int column);

// Holds the connection's own mutex (SQLite's, recursive) over a run of calls on one
// thread: every step and every column read takes it, and two scans reading rows at the
// same time would otherwise hand it to each other at nearly every call. Hold it only
// around calls of the library and plain computation: never while logging, waiting for the
// window or taking another lock, which another thread may hold while it waits for the
// connection. Without a connection (or with the library built without mutexes) it holds
// nothing.
class ConnectionHold {
 public:
  explicit ConnectionHold(sqlite3* db) : mutex_(db != nullptr ? sqlite3_db_mutex(db) : nullptr) {
    sqlite3_mutex_enter(mutex_);
  }
  ~ConnectionHold() { sqlite3_mutex_leave(mutex_); }
  ConnectionHold(const ConnectionHold&) = delete;
  ConnectionHold& operator=(const ConnectionHold&) = delete;

  // Lets other threads have the connection for a moment, in a long run of calls.
  void Yield() {
    sqlite3_mutex_leave(mutex_);
    sqlite3_mutex_enter(mutex_);
  }

 private:
  sqlite3_mutex* mutex_;
};

// The indexes of `files` that a first scan leaves to the comparison: those that begin with
// size take each new row at a random place, which makes adding many rows slow, and those
// that hold the checksum would take every checksum of the comparison's pass again. A scan
// into an empty catalogue drops them; the comparison makes them once, sorted, after its
// checksum pass (MakeMissingIndexes), and the catalogue's next opening makes them should
// no comparison follow. No statement of the scan or of the comparison needs them.
inline constexpr const char* kDeferredIndexNames[] = {"size", "sizechecksum", "sizekeydirpath",
                                                      "dirpathkeysizechecksum"};

// The members of the same names (see Catalogue) on the current catalogue; with none in
// use each fails with SQLITE_MISUSE (PragmaInteger: nothing).
Status MakeMissingIndexes();
int ExecuteOnce(std::string_view sql);
std::optional<std::int64_t> PragmaInteger(std::string_view name);

// Sets a pragma of the catalogue's connection to value while it lives and puts the earlier
// value back when it goes, for work that wants another setting for a while. Does nothing
// when the value cannot be read or is already value, and nothing at its end when the
// connection has closed meanwhile. name is a pragma name of the program's, never outside
// text. The catalogue must outlive the object.
class ScopedPragma {
 public:
  ScopedPragma(Catalogue& catalogue, std::string_view name, std::int64_t value);
  // On the current catalogue (nothing changed when none is in use).
  ScopedPragma(std::string_view name, std::int64_t value);
  ~ScopedPragma();
  ScopedPragma(const ScopedPragma&) = delete;
  ScopedPragma& operator=(const ScopedPragma&) = delete;

  // True when the pragma was changed (and so will be put back).
  bool Changed() const { return saved_.has_value(); }

 private:
  Catalogue* catalogue_;  // not owned; null when none was in use
  std::string name_;
  std::optional<std::int64_t> saved_;  // set when the pragma was changed
};

// The shared write transaction of the scans (scan/catalogue_rows.h's CatalogueWriteBatch
// runs it): a transaction belongs to the connection, so it belongs to the catalogue.
// CatalogueBatchLock (lock) guards every other member.
struct CatalogueWriteState {
  std::mutex lock;
  int openBatches = 0;
  // The transaction the first open batch began; ended by the last one closed.
  std::optional<Transaction> transaction;
  // The raised page cache of a bulk pass; its going puts the earlier setting back.
  std::optional<ScopedPragma> bulkPageCache;
  // Engaged while a bulk batch's rollback journal is in use: the synchronous setting
  // raised for it, whose going puts the earlier setting back.
  std::optional<ScopedPragma> bulkJournalSync;
};

// One catalogue: its file, the connection to it, its result slot, its health and its check
// lock. Made by whoever runs checks on it (the program's start, a test, a benchmark) and
// handed to its users; it must outlive every user, and closes the connection when it goes.
// Safe to share between threads: each member says what guards it.
class Catalogue {
 public:
  Catalogue() = default;
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // The connection, or nullptr before the first OpenCatalogue.
  sqlite3* Connection() const { return connection_.load(std::memory_order_acquire); }

  // Opens the catalogue on its first call (creating folder and file), logs "Opened
  // database file OK '%s'\n" or the error line, creates `files` and its indexes. Returns
  // CreateFilesTable's result; 0 without a connection when the folder lookup fails. Safe
  // when two threads call it at the same moment: one connection is opened. A later call
  // finds out whether the file is still the one opened (another program may have moved it
  // aside): if not, it opens the file now at the path (with its check), and the earlier
  // connection stays open, unused, until CloseCatalogue.
  int OpenCatalogue();
  // Runs the CREATE TABLE statement of `files`; returns 0 or the prepare result code.
  int CreateFilesTable();
  // Deletes every row of `files` and logs "DB Empty\n" to LogWindow.
  void ClearCatalogue();
  // Closes the connection (for the end of the run); the next OpenCatalogue opens anew.
  void CloseCatalogue();
  // The full path of the catalogue file, or empty when the folder cannot be found.
  std::string CataloguePath();
  // Uses the file at path (absolute) as the catalogue instead of "Sondmark.sqlite" in the
  // local application-data folder; call before the first OpenCatalogue. Empty restores
  // the default.
  void SetCatalogueFile(std::string path);
  // The file the connection has open, or empty while none is usable.
  std::string OpenedPath();

  // Runs one statement on the connection and returns all its rows; never nullptr. A
  // statement that fails to prepare gives an empty table, one that fails while stepping
  // the rows read so far; both are logged ("SQL Prepare Error: %s\n",
  // "SQL Unknown Error: %d, %s\n") and marked not Complete().
  ResultTablePtr RunQuery(std::string_view sql);

  // Makes every index of the catalogue that is missing, with the catalogue's own
  // statements (an index that exists is left alone), for work that dropped some for a
  // while: a first scan, a large checksum pass. Ok, or the first failure.
  Status MakeMissingIndexes();
  // Prepares, steps once if prepared, finalizes. Returns the prepare code when it failed,
  // else the step's code (SQLITE_DONE on success).
  int ExecuteOnce(std::string_view sql);
  // The integer value of a pragma of the connection, e.g. "cache_size"; nothing when
  // there is no connection or the pragma gives no row.
  std::optional<std::int64_t> PragmaInteger(std::string_view name);

  // The faults of the current check, the marker and the seal (catalogue_health.h).
  CatalogueHealth& Health() { return health_; }
  // The lock that keeps two programs' checks on this catalogue apart (catalogue_guard.h).
  CheckLock& LockForChecks() { return checkLock_; }
  // The scans' shared write transaction.
  CatalogueWriteState& WriteState() { return writeState_; }

  // Closes the connection and forgets the looked-up folder and the file named, so that a
  // test can point HOME elsewhere and start afresh.
  void ResetForTesting();

  // The table of the last comparison's unmatched files, handed from the compare thread to
  // the window thread. ResultTableLock (resultTableLock) guards the slot and the rows of
  // the table it holds: take it to replace, read or sort. Never make a waiting window
  // request while holding it.
  std::mutex resultTableLock;
  ResultTablePtr resultTable;

 private:
  std::optional<std::string> FindFolder();

  // CatalogueOpenLock (openLock_) guards the opening and closing of the connection and
  // every member below up to connection_, and the health's open state.
  std::mutex openLock_;
  std::optional<std::string> folder_;
  // The catalogue file named on the command line; empty for the default.
  std::string fileInPlace_;
  // Set when the last open failed: the next OpenCatalogue closes that handle and opens
  // anew.
  bool broken_ = false;
  // The file that the connection has open, sealed when it closes.
  std::string connectionPath_;
  // Earlier connections whose file another program moved aside or replaced (see
  // OpenCatalogue): kept open until CloseCatalogue, since a thread may still hold one.
  std::vector<sqlite3*> displaced_;
  // Written under openLock_; read without it (SQLite serializes the connection's use).
  std::atomic<sqlite3*> connection_{nullptr};

  CatalogueHealth health_;
  CheckLock checkLock_;
  CatalogueWriteState writeState_;
};

// Makes catalogue the current one (CurrentCatalogue) while it lives and puts the earlier
// one back when it goes; catalogue must outlive it. Made on the thread that starts the
// program's work before any job runs, and ended after every job has ended.
class CatalogueInUse {
 public:
  explicit CatalogueInUse(Catalogue& catalogue);
  ~CatalogueInUse();
  CatalogueInUse(const CatalogueInUse&) = delete;
  CatalogueInUse& operator=(const CatalogueInUse&) = delete;

 private:
  Catalogue* previous_;
};

}  // namespace sondmark
