// The catalogue database: opening it once per run, its schema, emptying it, the query
// runner and the result tables.
#include "catalogue/catalogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/catalogue_health.h"
#include "catalogue/catalogue_testing.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/system.h"

namespace sondmark {

namespace {

// The catalogue the program runs its checks on, installed by its owner (CatalogueInUse).
// Process-wide because SQLite's error log is: it is set once, before the library starts,
// for every connection of the process, and the damage it reports must reach the catalogue
// in use. The callers not handed a Catalogue (the window logic, the jobs) reach it here too.
std::atomic<Catalogue*> Current{nullptr};

}  // namespace

Catalogue* CurrentCatalogue() { return Current.load(std::memory_order_acquire); }

CatalogueInUse::CatalogueInUse(Catalogue& catalogue)
    : previous_(Current.exchange(&catalogue, std::memory_order_acq_rel)) {}

CatalogueInUse::~CatalogueInUse() { Current.store(previous_, std::memory_order_release); }

std::mutex& ResultTableLock() {
  assert(CurrentCatalogue() != nullptr);
  return CurrentCatalogue()->resultTableLock;
}

ResultTablePtr& ResultTable() {
  assert(CurrentCatalogue() != nullptr);
  return CurrentCatalogue()->resultTable;
}

// ---- CArrayArraysStrings ----------------------------------------------------------

std::string_view CArrayArraysStrings::Cell(std::size_t row, std::size_t col) const {
  if (row >= order_.size() || col >= columns_) return {};
  const std::size_t stored = order_[row];
  const std::uint64_t base = rowStart_[stored];
  const std::uint32_t begin = col == 0 ? 0 : cellEnd_[stored * columns_ + col - 1];
  const std::uint32_t end = cellEnd_[stored * columns_ + col];
  return std::string_view(text_).substr(base + begin, end - begin);
}

void CArrayArraysStrings::AppendRow(std::span<const std::string_view> cells) {
  const std::uint64_t base = text_.size();
  rowStart_.push_back(base);
  std::uint32_t end = 0;
  for (std::size_t col = 0; col < columns_; ++col) {
    if (col < cells.size()) {
      text_.append(cells[col]);
      end += static_cast<std::uint32_t>(cells[col].size());
    }
    cellEnd_.push_back(end);
  }
  order_.push_back(static_cast<std::uint32_t>(rowStart_.size() - 1));
}

// ---- Statement -------------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) {
  if (db == nullptr) {
    prepareCode_ = SQLITE_MISUSE;
    return;
  }
  prepareCode_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (prepareCode_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), prepareCode_(other.prepareCode_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finalize();
    stmt_ = std::exchange(other.stmt_, nullptr);
    prepareCode_ = other.prepareCode_;
  }
  return *this;
}

Statement::~Statement() { Finalize(); }

int Statement::Finalize() {
  if (stmt_ == nullptr) return SQLITE_OK;
  const int code = sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  return code;
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const int bytes = sqlite3_column_bytes(statement, column);
  return text ? std::string_view(text, static_cast<std::size_t>(bytes)) : std::string_view{};
}

int Catalogue::ExecuteOnce(std::string_view sql) {
  Statement statement(Connection(), sql);
  if (!statement.Prepared()) return statement.PrepareCode();
  const int rc = statement.Step();
  // The callers look at the code where it matters to them; damage matters to the check.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) health_.NoteFailure(Connection(), rc, false);
  return rc;
}

std::optional<std::int64_t> Catalogue::PragmaInteger(std::string_view name) {
  Statement query(Connection(), "PRAGMA " + std::string(name));
  if (!query.Prepared() || query.Step() != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(query.get(), 0);
}

int ExecuteOnce(std::string_view sql) {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->ExecuteOnce(sql) : SQLITE_MISUSE;
}

std::optional<std::int64_t> PragmaInteger(std::string_view name) {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->PragmaInteger(name) : std::nullopt;
}

ScopedPragma::ScopedPragma(Catalogue& catalogue, std::string_view name, std::int64_t value)
    : catalogue_(&catalogue), name_(name) {
  const std::optional<std::int64_t> current = catalogue.PragmaInteger(name_);
  if (!current || *current == value) return;
  // Some pragmas answer a setting with a row holding the new value, others with none.
  const int rc = catalogue.ExecuteOnce("PRAGMA " + name_ + "=" + std::to_string(value));
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) saved_ = current;
}

ScopedPragma::ScopedPragma(std::string_view name, std::int64_t value)
    : catalogue_(CurrentCatalogue()), name_(name) {
  if (catalogue_ == nullptr) return;
  const std::optional<std::int64_t> current = catalogue_->PragmaInteger(name_);
  if (!current || *current == value) return;
  const int rc = catalogue_->ExecuteOnce("PRAGMA " + name_ + "=" + std::to_string(value));
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) saved_ = current;
}

ScopedPragma::~ScopedPragma() {
  if (saved_) catalogue_->ExecuteOnce("PRAGMA " + name_ + "=" + std::to_string(*saved_));
}

// ---- the NOCASE collation ---------------------------------------------------------

namespace {

constexpr unsigned char Fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// True when one of the eight bytes of word is zero.
constexpr bool HasZeroByte(std::uint64_t word) {
  return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
}

// The byte-wise part of the comparison over the first n bytes: the folded difference at
// the first byte where the texts differ once folded, or at a zero byte of left; 0 when
// the n bytes agree.
int CompareFolded(const unsigned char* left, const unsigned char* right, std::size_t n) {
  std::size_t i = 0;
  // Equal words hold equal bytes, so they fold alike; a word with a zero byte goes to the
  // byte loop, which stops there.
  while (i + 8 <= n) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, left + i, 8);
    std::memcpy(&b, right + i, 8);
    if (a != b || HasZeroByte(a)) break;
    i += 8;
  }
  for (; i < n; ++i) {
    const unsigned char a = left[i];
    const unsigned char b = right[i];
    if (a == 0 || Fold(a) != Fold(b)) return static_cast<int>(Fold(a)) - static_cast<int>(Fold(b));
  }
  return 0;
}

int NocaseCollation(void*, int leftBytes, const void* left, int rightBytes, const void* right) {
  // A missing text (no pointer at all) sorts first, as in the library.
  if (left == nullptr || right == nullptr) {
    const int r = left == nullptr ? (right != nullptr ? -1 : 0) : 1;
    return r != 0 ? r : leftBytes - rightBytes;
  }
  const int r = CompareFolded(static_cast<const unsigned char*>(left),
                              static_cast<const unsigned char*>(right),
                              static_cast<std::size_t>(std::min(leftBytes, rightBytes)));
  return r != 0 ? r : leftBytes - rightBytes;
}

}  // namespace

int CompareNocase(std::string_view left, std::string_view right) {
  // An empty view may have no pointer; it is the empty text, not a missing one.
  return NocaseCollation(nullptr, static_cast<int>(left.size()), left.empty() ? "" : left.data(),
                         static_cast<int>(right.size()), right.empty() ? "" : right.data());
}

int InstallNocaseCollation(sqlite3* db) {
  return sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, NocaseCollation, nullptr);
}

// ---- the connection ----------------------------------------------------------------

namespace {

constexpr const char* kFilesTable =
    "\t\t\tCREATE TABLE IF NOT EXISTS files ( \t\t\t\t\t\t\t\tkey INTEGER PRIMARY KEY, "
    "\t\t\t\t\t\t\t\tdirpathtoplevel VARCHAR(32768) collate nocase, \t\t\t\tdirpath "
    "VARCHAR(32768) collate nocase, \t\t\t\tfilename VARCHAR(256) collate nocase, "
    "\t\t\t\tfilenameorig VARCHAR(256), \t\t\t\tfiletype VARCHAR (32) collate nocase, "
    "\t\t\t\t\t\t\t\tsize INTEGER, \t\t\t\tmtime INTEGER, \t\t\t\t\t\t\t\tchecksum "
    "VARCHAR(32), \t\t\t\tmtimechecksum INTEGER, \t\t\t\t\t\t\t\tflag INT \t\t\t)";

// What a row keeps of its file's state beyond size and mtime, so that a checksum serves
// only the exact file it was taken from (platform/file_stamp.h): added to the table of a
// catalogue made before they existed, whose rows get them on their next scan.
constexpr const char* kStateColumns[] = {"mtimensec", "ctime", "ctimensec", "device", "inode"};

// The page cache while MakeMissingIndexes makes indexes, in KiB.
constexpr std::int64_t kIndexSortCacheKiB = 4096;

constexpr const char* kIndexStatements[] = {
    "CREATE INDEX filepath on files( dirpath, filename )",
    "CREATE INDEX dirpath on files( dirpath )",
    "CREATE INDEX size on files( size )",
    "CREATE INDEX key on files( key )",
    "CREATE INDEX sizechecksum on files( size, checksum )",
    "CREATE INDEX sizekeydirpath on files( size, key, dirpath )",
    "CREATE INDEX dirpathkeysizechecksum on files( dirpath, key, size, checksum )",
};

// Settings of the connection that make the scan's and the checksum pass's writes cheap
// without risking the file: 16 KiB pages for a new file (fewer, fuller index pages for
// the long path texts; an existing file keeps its page size), a write-ahead log synced at
// checkpoints and cut back to 64 MiB once a checkpoint has emptied it (a scan's large
// transactions would otherwise leave it at their size until the program ends), and a
// larger page cache. Temporary data goes where the library puts it by default, to a
// temporary file that is only written once its own small cache overflows: with temporary
// storage in memory SQLite sorts in one list of single allocations, which made remaking
// an index over millions of rows take twice as long and hold all of it in memory.
constexpr const char* kConnectionSettings =
    "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
    "PRAGMA journal_size_limit=67108864; PRAGMA cache_size=-65536; PRAGMA temp_store=FILE;";

// A catalogue that holds rows and is at most this size when it is opened is read through
// a memory map of this size: a warm check reads most of the file (the scans' look-ups,
// the copy into the working tables, the sweep), and each page read by a system call costs
// several times what the map costs (a warm check of 100k+100k files took about 2.9 s with
// system calls and 1.9 s with the map). A larger file is read with system calls: a map of
// only its first part left a warm check of 1M+1M files as slow as before and added the
// mapped pages, which count in the program's resident memory, to its peak. The map is
// read-only (every write still goes through the write-ahead log), so no stray write can
// reach the file through it; an error of the disk while a mapped page is read ends the
// program with a signal instead of an error code, which gives no answer and leaves the
// marker of an unclean run, so the next run checks the whole file.
constexpr std::int64_t kMappedCatalogueBytes = 256LL << 20;

}  // namespace

std::optional<std::string> Catalogue::FindFolder() {
  std::lock_guard lock(openLock_);
  if (!folder_) folder_ = LocalAppDataFolder();
  return folder_;
}

sqlite3* CatalogueConnection() {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->Connection() : nullptr;
}

void Catalogue::SetCatalogueFile(std::string path) {
  std::lock_guard lock(openLock_);
  fileInPlace_ = std::move(path);
}

std::string Catalogue::CataloguePath() {
  {
    std::lock_guard lock(openLock_);
    if (!fileInPlace_.empty()) return fileInPlace_;
  }
  const auto folder = FindFolder();
  return folder ? JoinPath(*folder, "Sondmark.sqlite") : std::string{};
}

std::string Catalogue::OpenedPath() {
  std::lock_guard lock(openLock_);
  if (connection_.load() == nullptr || broken_) return {};
  return connectionPath_;
}

namespace {

// The settings of every connection to the catalogue, made before anything is read.
void ConfigureConnection(sqlite3* db) {
  sqlite3_busy_timeout(db, 5000);
  // Same order as the built-in collation, found faster (the indexes of long paths compare
  // texts at every step of every look-up and insert).
  InstallNocaseCollation(db);
  // The size before the settings: those write the first page of a new file.
  struct stat st {};
  const char* file = sqlite3_db_filename(db, "main");
  const bool mapped = file != nullptr && stat(file, &st) == 0 && st.st_size > 0 &&
                      st.st_size <= kMappedCatalogueBytes;
  sqlite3_exec(db, kConnectionSettings, nullptr, nullptr, nullptr);
  if (mapped) {
    const std::string map = "PRAGMA mmap_size=" + std::to_string(kMappedCatalogueBytes);
    sqlite3_exec(db, map.c_str(), nullptr, nullptr, nullptr);
  }
}

// Why the catalogue at path could not be opened, as the failure line of the check says
// it. A failed open names the operation that failed ("unable to open database file",
// "disk I/O error"); the system's error behind it, or the catalogue's folder itself,
// tells a full disk or a folder that cannot be written, which SQLite has words of its own
// for ("database or disk is full", "attempt to write a readonly database", with the
// system's reason).
std::pair<int, std::string> OpenFailure(const std::string& path, int rc, int systemError) {
  if (systemError == ENOSPC || systemError == EDQUOT)
    return {SQLITE_FULL, sqlite3_errstr(SQLITE_FULL)};
  const int primary = rc & 0xff;
  if (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY) {
    int denied = 0;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
      denied = errno;
    } else if (systemError == EACCES || systemError == EPERM || systemError == EROFS) {
      denied = systemError;
    }
    if (denied != 0) {
      return {SQLITE_READONLY, std::string(sqlite3_errstr(SQLITE_READONLY)) + " (" +
                                   Status::FromErrno(denied).message() + ")"};
    }
  }
  return {rc, sqlite3_errstr(rc)};
}

}  // namespace

int Catalogue::OpenCatalogue() {
  const std::string path = CataloguePath();
  if (path.empty()) return 0;
  {
    // The lock covers only the test and the open; the log lines come after it, since
    // WriteLog may wait for the window thread.
    std::unique_lock lock(openLock_);
    // A window keeps its connection between its checks, while batch runs may use the
    // catalogue: one that found it damaged moved it aside and made a new one. This run's
    // checks then go on in the file now at the path, opened and checked as any other.
    std::string displaced;
    if (connection_.load() != nullptr && !broken_ && !connectionPath_.empty() &&
        !health_.OpenedInPlace(connectionPath_, lock)) {
      displaced_.push_back(connection_.exchange(nullptr));
      displaced = "The catalogue " + connectionPath_ +
                  " is no longer the file this run opened (another program moved it aside or "
                  "replaced it): opened anew";
    }
    if (connection_.load() == nullptr || broken_) {
      if (sqlite3* failed = connection_.exchange(nullptr)) sqlite3_close_v2(failed);
      InstallCatalogueErrorLog();
      sqlite3* db = nullptr;
      CatalogueOpenReport report;
      const int rc = health_.OpenTrusted(path, &db, &report, ConfigureConnection, lock);
      const std::string error = db ? sqlite3_errmsg(db) : "out of memory";
      const int systemError = db ? sqlite3_system_errno(db) : 0;
      if (rc != SQLITE_OK && db != nullptr) {
        // No statement may run on a file that could not be opened or trusted: without a
        // connection each fails and says so; the next OpenCatalogue tries anew.
        sqlite3_close_v2(db);
        db = nullptr;
      }
      connection_.store(db);
      broken_ = rc != SQLITE_OK;
      connectionPath_ = db != nullptr ? path : std::string{};
      lock.unlock();
      if (!displaced.empty()) WriteLog(LogWindow().load(), "%s\n", displaced.c_str());
      if (!report.movedAside.empty()) {
        // Said once on standard error too: the check goes on, but reads every file anew.
        WriteLog(LogWindow().load(), "%s\n", report.movedAside.c_str());
        WriteStandardError(EscapeText(report.movedAside) + "\n");
      }
      if (!report.checkLine.empty()) WriteLog(LogWindow().load(), "%s\n", report.checkLine.c_str());
      if (rc == SQLITE_OK) {
        WriteLog(LogWindow().load(), "Opened database file OK '%s'\n", path.c_str());
      } else {
        WriteLog(LogWindow().load(), "Error: Cannot open database file '%s' Error %d:%s.\n",
                 path.c_str(), rc, error.c_str());
        // Every statement of the check fails without a connection; the fault to tell is
        // this one.
        const auto [code, why] = OpenFailure(path, rc, systemError);
        health_.NoteFailure(code, why, true);
        return rc;
      }
    }
  }
  const int created = CreateFilesTable();
  if (created == 0) {
    WriteLog(LogWindow().load(), "%s", "Created DB Tables OK\n");
  } else {
    WriteLog(LogWindow().load(), "Cannot create tables in database: %d:%s\n", created,
             Connection() ? sqlite3_errmsg(Connection()) : "no connection");
  }
  for (const char* index : kIndexStatements) {
    Statement statement(Connection(), index);
    if (statement.Prepared()) statement.Step();
  }
  return created;
}

CatalogueReader::CatalogueReader() {
  if (Catalogue* catalogue = CurrentCatalogue()) Open(*catalogue);
}

CatalogueReader::CatalogueReader(Catalogue& catalogue) { Open(catalogue); }

void CatalogueReader::Open(Catalogue& catalogue) {
  const std::string path = catalogue.OpenedPath();
  if (path.empty()) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  InstallNocaseCollation(db);
  // No memory map: the pages it touched would count in the program's resident memory a
  // second time beside the main connection's map (70 MiB more at 100k+100k files), and a
  // reader of one table reads as fast through its page cache.
  db_ = db;
}

CatalogueReader::~CatalogueReader() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Status Catalogue::MakeMissingIndexes() {
  sqlite3* db = Connection();
  if (db == nullptr) return Status::FromSqlite(SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE));
  std::set<std::string, std::less<>> present;
  {
    Statement names(db, "SELECT name FROM sqlite_master WHERE type = 'index'");
    if (!names.Prepared()) return Status::FromSqlite(names.PrepareCode(), sqlite3_errmsg(db));
    int rc;
    while ((rc = names.Step()) == SQLITE_ROW) present.emplace(ColumnText(names.get(), 0));
    if (rc != SQLITE_DONE) return Status::FromSqlite(rc, sqlite3_errmsg(db));
  }
  // An index's sort writes runs as large as the page cache and merges them. Runs of a few
  // MiB sort within the processor's caches and take about half the time of runs of the
  // connection's 64 MiB, so the cache is small while indexes are made.
  std::optional<ScopedPragma> sortCache;
  // The sorter may hand the sorting of its runs to helper threads: every other processor
  // of the machine (none on a single one). Indexes are made while nothing else of the
  // program has work: at the end of a first scan, after a checksum pass, at the opening.
  std::optional<ScopedPragma> sortThreads;
  Status result;
  for (const char* index : kIndexStatements) {
    // "CREATE INDEX name on ..." names the index in its third word.
    const std::string_view text(index);
    const std::size_t nameBegin = text.find(' ', text.find(' ') + 1) + 1;
    if (present.contains(text.substr(nameBegin, text.find(' ', nameBegin) - nameBegin))) continue;
    if (!sortCache) {
      sortCache.emplace(*this, "cache_size", -kIndexSortCacheKiB);  // negative: in KiB
      const unsigned processors = std::thread::hardware_concurrency();
      if (processors > 1) sortThreads.emplace(*this, "threads", std::min(processors - 1, 7u));
    }
    const int rc = ExecuteOnce(index);
    if (rc != SQLITE_DONE && result.ok()) result = Status::FromSqlite(rc, sqlite3_errmsg(db));
  }
  return result;
}

Status MakeMissingIndexes() {
  Catalogue* catalogue = CurrentCatalogue();
  if (catalogue == nullptr) return Status::FromSqlite(SQLITE_MISUSE, sqlite3_errstr(SQLITE_MISUSE));
  return catalogue->MakeMissingIndexes();
}

int Catalogue::CreateFilesTable() {
  {
    Statement statement(Connection(), kFilesTable);
    if (!statement.Prepared()) return statement.PrepareCode();
    // A table that could not be made (a full disk) leaves the catalogue unwritable: the
    // check says so rather than failing later on a missing table.
    if (const int rc = statement.Step(); rc != SQLITE_DONE) {
      health_.NoteFailure(Connection(), rc, true);
      return rc;
    }
  }
  std::set<std::string, std::less<>> present;
  {
    Statement columns(Connection(), "PRAGMA table_info(files)");
    while (columns.Prepared() && columns.Step() == SQLITE_ROW) {
      const std::string_view name = ColumnText(columns.get(), 1);
      if (!name.empty()) present.emplace(name);
    }
  }
  for (const char* column : kStateColumns) {
    // Both scans open the catalogue at once: the second ALTER of the same column fails
    // harmlessly, and the column is there either way.
    if (!present.contains(column)) {
      ExecuteOnce(std::string("ALTER TABLE files ADD COLUMN ") + column + " INTEGER");
    }
  }
  return 0;
}

void Catalogue::ClearCatalogue() {
  ExecuteOnce("DELETE FROM files");
  WriteLog(LogWindow().load(), "%s", "DB Empty\n");
}

void Catalogue::CloseCatalogue() {
  const std::unique_lock lock(openLock_);
  // The library checkpoints and deletes a file's write-ahead log at its last close only
  // while the file is still at its name: a displaced connection leaves the log and shared
  // memory of the file now at the path alone.
  for (sqlite3* displaced : displaced_) sqlite3_close_v2(displaced);
  displaced_.clear();
  if (sqlite3* db = connection_.exchange(nullptr)) {
    sqlite3_close_v2(db);
    if (!broken_ && !connectionPath_.empty()) health_.SealClosed(connectionPath_, lock);
  }
  connectionPath_.clear();
  health_.CloseMarker(lock);
  broken_ = false;
}

Catalogue::~Catalogue() { CloseCatalogue(); }

void Catalogue::ResetForTesting() {
  CloseCatalogue();
  std::lock_guard lock(openLock_);
  folder_.reset();
  fileInPlace_.clear();
}

void ResetCatalogueForTesting() {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->ResetForTesting();
}

int OpenCatalogue() {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->OpenCatalogue() : 0;
}

int CreateFilesTable() {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->CreateFilesTable() : 0;
}

void ClearCatalogue() {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->ClearCatalogue();
}

void CloseCatalogue() {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->CloseCatalogue();
}

std::string CataloguePath() {
  Catalogue* catalogue = CurrentCatalogue();
  return catalogue != nullptr ? catalogue->CataloguePath() : std::string{};
}

void SetCatalogueFile(std::string path) {
  if (Catalogue* catalogue = CurrentCatalogue()) catalogue->SetCatalogueFile(std::move(path));
}

// ---- the query runner --------------------------------------------------------------

ResultTablePtr RunQuery(const char* sql) {
  return RunQueryWide(sql == nullptr ? std::string_view{} : std::string_view(sql));
}

ResultTablePtr RunQueryWide(std::string_view sql) {
  if (Catalogue* catalogue = CurrentCatalogue()) return catalogue->RunQuery(sql);
  auto table = std::make_unique<CArrayArraysStrings>(0);
  table->SetResultCode(SQLITE_MISUSE);
  return table;
}

ResultTablePtr Catalogue::RunQuery(std::string_view sql) {
  sqlite3* db = Connection();
  Statement statement(db, sql);
  if (!statement.Prepared()) {
    auto table = std::make_unique<CArrayArraysStrings>(0);
    table->SetResultCode(statement.PrepareCode() == SQLITE_OK ? SQLITE_ERROR
                                                              : statement.PrepareCode());
    if (sql.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      // An empty text prepares to nothing; it has no rows and is no failure.
      table->SetResultCode(statement.PrepareCode() == SQLITE_OK ? SQLITE_DONE
                                                                : table->ResultCode());
      if (table->Complete()) return table;
    }
    WriteLog(LogWindow().load(), "SQL Prepare Error: %s\n",
             db ? sqlite3_errmsg(db) : "no catalogue connection");
    health_.NoteFailure(db, table->ResultCode(), false);
    return table;
  }
  const int columns = sqlite3_column_count(statement.get());
  auto table = std::make_unique<CArrayArraysStrings>(static_cast<std::size_t>(columns));
  std::vector<std::string_view> cells(static_cast<std::size_t>(columns));
  int rc;
  while ((rc = statement.Step()) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      cells[static_cast<std::size_t>(i)] = ColumnText(statement.get(), i);
    }
    table->AppendRow(cells);
  }
  table->SetResultCode(rc);
  if (rc != SQLITE_DONE) {
    WriteLog(LogWindow().load(), "SQL Unknown Error: %d, %s\n", rc, sqlite3_errmsg(db));
    // A statement that changes the catalogue and fails leaves rows not stored.
    health_.NoteFailure(db, rc, sqlite3_stmt_readonly(statement.get()) == 0);
  }
  return table;
}

void FreeResultTable(ResultTablePtr& table) { table.reset(); }

}  // namespace sondmark
