// The working tables filesA and filesB: the copy of each tree's catalogue rows into them,
// kept when a table holds that copy already, and their rows read as the matching rules
// read them.
#include "compare/working_tables.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "scan/catalogue_rows.h"
#include "scan/scan.h"

namespace sondmark {

FileIdentity FileIdentity::Of(std::int64_t device, std::int64_t inode) {
  const std::uint64_t print =
      XXH3_64bits_withSeed(&inode, sizeof inode, static_cast<std::uint64_t>(device));
  return FileIdentity{print == 0 || print == ~std::uint64_t{0} ? 1 : print};
}

namespace {

// Besides the columns the rules read, a working row carries its file's state as the scan
// found it (mtimensec to inode): the quick rule compares sub-second times, and the checksum
// pass stores a checksum only for a file still in that state.
#define SONDMARK_WORKING_COLUMNS                                                         \
  " ( key INTEGER PRIMARY KEY, keyfiles INTEGER, checksum VARCHAR( 32 ), size INTEGER, " \
  "dirpath VARCHAR(32768), filename VARCHAR(512), mtime INTEGER, mtimensec INTEGER, "    \
  "ctime INTEGER, ctimensec INTEGER, device INTEGER, inode INTEGER )"
constexpr const char* kCreateFilesA = "CREATE TABLE filesA" SONDMARK_WORKING_COLUMNS;
constexpr const char* kCreateFilesB = "CREATE TABLE filesB" SONDMARK_WORKING_COLUMNS;
#undef SONDMARK_WORKING_COLUMNS

// Copies the rows of a tree into a working table, except those of directories that a scan
// could not read (temp.unreadable, when withUnreadable): whether their files are still
// there and unchanged is not known, so they must not stand for copies, nor be reported.
//
// The values are copied as the rules read them: sizes and times as integers, checksums as
// text (NULL stays NULL). The scan and the checksum pass store nothing else, so this
// changes nothing for their rows; a row written by other means (a number held as text,
// a checksum as a blob) is read as the scan would have stored it, so that the one
// matching engine decides every row.
//
// The rows of the devices in unkeptDevices (file systems that keep no change times, in
// full mode) are copied without their checksums, so that their files are read again: a
// rewrite there with its time put back leaves every recorded value as it was. A working
// table kept from an earlier check then differs from the copy wherever that check stored a
// checksum, and is filled anew.
std::string CopySelect(std::string_view directory, bool withUnreadable,
                       const std::vector<std::int64_t>& unkeptDevices) {
  std::string checksum = "CAST( checksum AS TEXT )";
  if (!unkeptDevices.empty()) {
    std::string list;
    for (const std::int64_t device : unkeptDevices) {
      list += (list.empty() ? "" : ", ") + std::to_string(device);
    }
    checksum = "CASE WHEN +device IN ( " + list + " ) THEN NULL ELSE " + checksum + " END";
  }
  std::string sql = "SELECT key, " + checksum +
                    ", CAST( size AS INTEGER ), dirpath, filename, "
                    "CAST( mtime AS INTEGER ), CAST( mtimensec AS INTEGER ), ctime, ctimensec, "
                    "device, inode FROM files WHERE ( " +
                    TreeCondition(TreePathOf(directory)) + " ) AND ( size > 0 )";
  if (withUnreadable) sql += OutsideDirectoryRanges("unreadable");
  return sql;
}

// The columns that the copy fills, in the order of CopySelect's values.
constexpr const char* kCopiedColumns =
    "keyfiles, checksum, size, dirpath, filename, mtime, mtimensec, ctime, ctimensec, device, "
    "inode";
constexpr int kCopiedColumnCount = 11;

std::string CopyStatement(const char* table, const std::string& select) {
  return std::string("INSERT INTO ") + table + " ( " + kCopiedColumns + " ) " + select;
}

// A row of a statement as its columns' values (sqlite3_column_value), which stay valid
// until the statement steps on. They are read while the caller holds the connection's mutex
// (ConnectionHold), as SameValue's are: each column's value is then fetched once, and the
// reads take no lock.
using RowValues = sqlite3_value* const*;

template <std::size_t N>
std::array<sqlite3_value*, N> ColumnValues(sqlite3_stmt* statement) {
  std::array<sqlite3_value*, N> values{};
  for (std::size_t column = 0; column < N; ++column) {
    values[column] = sqlite3_column_value(statement, static_cast<int>(column));
  }
  return values;
}

// Whether two values are the same value of the same type. The values are columns of
// statements of the caller's connection, read while the caller holds its mutex
// (ConnectionHold), so that they stay valid and unchanged without each read taking it.
bool SameValue(sqlite3_value* a, sqlite3_value* b) {
  const int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b)) return false;
  switch (type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT: {
      // Bit for bit: 0.0 and -0.0 are stored differently, and so kept apart.
      return std::bit_cast<std::uint64_t>(sqlite3_value_double(a)) ==
             std::bit_cast<std::uint64_t>(sqlite3_value_double(b));
    }
    default: {  // text or blob: the bytes
      const void* x = sqlite3_value_blob(a);
      const void* y = sqlite3_value_blob(b);
      const int n = sqlite3_value_bytes(a);
      return n == sqlite3_value_bytes(b) && (n == 0 || std::memcmp(x, y, n) == 0);
    }
  }
}

// The working row at the columns keyfiles, size, checksum, mtime (the time's nanoseconds
// follow at mtime + 1) and device (the inode follows at device + 1); nothing when a value
// the rules compare has a type they do not decide on (the copy into the working tables
// leaves none). A device or inode that is not an integer leaves the identity unknown. The
// checksum's bytes are the row's.
std::optional<WorkingRow> ReadWorkingRow(RowValues row, int keyfiles, int size, int checksum,
                                         int mtime, int device) {
  const int checksumType = sqlite3_value_type(row[checksum]);
  const int mtimeType = sqlite3_value_type(row[mtime]);
  const int nsecType = sqlite3_value_type(row[mtime + 1]);
  if (sqlite3_value_type(row[size]) != SQLITE_INTEGER ||
      (checksumType != SQLITE_TEXT && checksumType != SQLITE_NULL) ||
      (mtimeType != SQLITE_INTEGER && mtimeType != SQLITE_NULL) ||
      (nsecType != SQLITE_INTEGER && nsecType != SQLITE_NULL)) {
    return std::nullopt;
  }
  WorkingRow values;
  values.keyfiles = sqlite3_value_int64(row[keyfiles]);
  values.size = sqlite3_value_int64(row[size]);
  if (checksumType == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(row[checksum]));
    const int bytes = sqlite3_value_bytes(row[checksum]);
    if (text != nullptr && bytes > 0) values.checksum = std::string_view(text, bytes);
  }
  values.hasTime = mtimeType == SQLITE_INTEGER;
  values.mtime = sqlite3_value_int64(row[mtime]);
  values.nsec = sqlite3_value_int64(row[mtime + 1]);
  if (sqlite3_value_type(row[device]) == SQLITE_INTEGER &&
      sqlite3_value_type(row[device + 1]) == SQLITE_INTEGER) {
    values.file =
        FileIdentity::Of(sqlite3_value_int64(row[device]), sqlite3_value_int64(row[device + 1]));
  }
  return values;
}

// The working row as the check of the tables hands it (the columns of kCopiedColumns:
// keyfiles 0, checksum 1, size 2, mtime 5, device 9), as ReadWorkingRow gives it.
std::optional<WorkingRow> ReadCheckedRow(RowValues row) {
  return ReadWorkingRow(row, 0, 2, 1, 5, 9);
}

// Hands the rows as the check of the tables gives them to take, as working rows; the first
// row of an unusual type ends the handing (handed false).
struct CheckedRowTaker {
  const TakeWorkingRow& take;
  bool handed = true;

  void operator()(RowValues row) {
    if (!handed) return;
    const std::optional<WorkingRow> values = ReadCheckedRow(row);
    handed = values.has_value();
    if (handed) take(*values);
  }
};

// Whether the working table already holds exactly what the copy would put into it anew:
// made by createStatement, and holding the rows that select yields, in that order, with
// the same values of the same types, under the keys 1, 2, ... that a new table gives
// them. Such a table is kept instead of being dropped, made and filled again, which gives
// the same table: a warm check of an unchanged tree then writes nothing. (A value that the
// column's type would convert on the way in never equals its stored form, so it only
// makes the table be filled anew.) Any difference (a row that a scan changed, a checksum
// that the last comparison kept in the working table only, another tree compared since),
// or a failed statement: false. *rows: the number of rows, when true. takeRow, when
// given, is handed each row of the table once it has been found equal to its copy, with
// the columns of kCopiedColumns and then key; what it took counts only when the answer is
// true.
// The rows of a working table as the check reads them: the columns of kCopiedColumns, then
// key, in key order.
std::string HeldRows(const char* table) {
  return std::string("SELECT ") + kCopiedColumns + ", key FROM " + table + " ORDER BY key";
}

// Takes a row of a working table: the columns of kCopiedColumns, then key.
using TakeRow = std::function<void(RowValues row)>;

bool HoldsCopyAlready(sqlite3* db, const char* table, const char* createStatement,
                      const std::string& select, std::uint64_t* rows,
                      const TakeRow& takeRow = nullptr) {
  Statement shape(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!shape.Prepared()) return false;
  sqlite3_bind_text(shape.get(), 1, table, -1, SQLITE_STATIC);
  if (shape.Step() != SQLITE_ROW || ColumnText(shape.get(), 0) != createStatement) return false;
  Statement copy(db, select);
  Statement held(db, HeldRows(table));
  if (!copy.Prepared() || !held.Prepared()) return false;
  const ConnectionHold hold(db);
  std::int64_t count = 0;
  for (;;) {
    const int rc = copy.Step();
    if (held.Step() != rc) return false;
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return false;
    const auto heldRow = ColumnValues<kCopiedColumnCount + 1>(held.get());
    if (sqlite3_value_int64(heldRow[kCopiedColumnCount]) != ++count) return false;
    for (int column = 0; column < kCopiedColumnCount; ++column) {
      if (!SameValue(sqlite3_column_value(copy.get(), column), heldRow[column])) return false;
    }
    if (takeRow) takeRow(heldRow.data());
  }
  *rows = static_cast<std::uint64_t>(count);
  return true;
}

}  // namespace

// A kept table holds its rows under the keys 1 to n.
std::size_t RowsOfKeptTable(sqlite3* db, const char* table) {
  Statement highest(db, std::string("SELECT max(key) FROM ") + table);
  if (!highest.Prepared() || highest.Step() != SQLITE_ROW) return 0;
  const std::int64_t rows = sqlite3_column_int64(highest.get(), 0);
  return rows > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(rows, std::int64_t{1} << 32))
                  : 0;
}

namespace {

// Hands takeRow every row of the working table, with the columns of kCopiedColumns and then
// key, in key order, as HoldsCopyAlready hands them. False when the read fails.
bool TakeRows(sqlite3* db, const char* table, const TakeRow& takeRow) {
  Statement held(db, HeldRows(table));
  if (!held.Prepared()) return false;
  const ConnectionHold hold(db);
  int rc;
  while ((rc = held.Step()) == SQLITE_ROW) {
    takeRow(ColumnValues<kCopiedColumnCount + 1>(held.get()).data());
  }
  return rc == SQLITE_DONE;
}

// Drops a working table with secure delete off (the setting comes back afterwards, for
// the catalogue's own deletions). The catalogue's SQLite may be built to delete securely,
// which overwrites every freed page with zeros: dropping a working table would write as
// much as copying it in. Its rows are copies of rows that stay in `files`, so freed pages
// left as they are show nothing that the file does not hold anyway, and the next copy
// reuses them.
void DropWorkingTable(Catalogue& catalogue, const char* table) {
  ScopedPragma fastDrops(catalogue, "secure_delete", 0);
  RunIgnoringResult(catalogue, (std::string("DROP TABLE ") + table).c_str());
}

// The rows of filesA as its check on a reader connection reads them (keyfiles and rule
// values), held in memory so that they can be looked up in B's rows once those are taken,
// without reading the table again. Its buffers grow to at most limit bytes (the run's
// heldRowsLimit); a table larger than that (by default about 700,000 rows with checksums),
// or a row of an unusual type, leaves it incomplete, and the table is then read again.
class HeldRowsOfA {
 public:
  explicit HeldRowsOfA(std::size_t limit) : limit_(limit) {}

  // Takes a row (the columns as CopyTrees checks them).
  void Take(RowValues row) {
    if (!complete_) return;
    const std::optional<WorkingRow> values = ReadCheckedRow(row);
    if (!values) {
      Drop();
      return;
    }
    rows_.push_back(Row{values->keyfiles, values->size, values->mtime, values->nsec, values->file,
                        static_cast<std::uint32_t>(text_.size()),
                        static_cast<std::uint32_t>(values->checksum.size()), values->hasTime});
    text_.append(values->checksum);
    if (rows_.capacity() * sizeof(Row) + text_.capacity() > limit_) Drop();
  }

  // Makes room for rows rows with checksums of SHA-1's 40 letters; when they would not fit
  // in the limit, holds nothing from the start, so that they are read again at once.
  void Reserve(std::size_t rows) {
    if (rows > limit_ / (sizeof(Row) + 40)) {
      Drop();
      return;
    }
    rows_.reserve(rows);
    text_.reserve(rows * 40);
  }

  // Whether every row taken is held.
  bool Complete() const { return complete_; }

  // Hands take each row held, in the order taken.
  void ForEach(const TakeWorkingRow& take) const {
    for (const Row& row : rows_) {
      WorkingRow values;
      values.keyfiles = row.keyfiles;
      values.size = row.size;
      values.checksum = std::string_view(text_).substr(row.textBegin, row.textSize);
      values.hasTime = row.hasTime;
      values.mtime = row.mtime;
      values.nsec = row.nsec;
      values.file = row.file;
      take(values);
    }
  }

  // Lets go of the rows; incomplete from now on.
  void Drop() {
    complete_ = false;
    rows_ = {};
    text_ = {};
  }

 private:
  struct Row {
    std::int64_t keyfiles, size, mtime, nsec;
    FileIdentity file;
    std::uint32_t textBegin, textSize;  // the checksum's bytes in text_
    bool hasTime;
  };
  std::size_t limit_;
  bool complete_ = true;
  std::vector<Row> rows_;
  std::string text_;
};

// Fills temp.unreadable anew with the directories that the scans could not read, as
// ranges of dirpaths (FillDirectoryRanges). Returns whether it holds any; a failed
// statement marks the comparison failed.
bool FillUnreadable(ScanContext& run, ComparisonStatements& comparison) {
  const std::vector<std::string> directories = UnreadableDirectories(run);
  if (directories.empty()) {
    comparison.Execute("DROP TABLE IF EXISTS temp.unreadable");
    return false;
  }
  if (!FillDirectoryRanges("unreadable", directories)) {
    comparison.Fail("INSERT INTO temp.unreadable");
  }
  return true;
}

}  // namespace

CopiedTrees CopyTrees(RunContext& run, ComparisonStatements& statements, const TreesToCopy& trees) {
  CopiedTrees copied;
  const bool unreadable = FillUnreadable(run, statements);
  if (statements.failed()) return copied;
  struct Side {
    const char* table;
    const char* create;
    std::string select;
    bool kept = false;
    std::uint64_t rows = 0;
  };
  // What the filters of the run leave out of each side (sizes, excluded entries, other
  // file systems), as a condition on the temporary tables of this connection.
  const std::string leftOutA = LeftOutCondition(run, 0);
  Side sides[2] = {
      {kWorkingTables[0], kCreateFilesA,
       CopySelect(trees.directories[0], unreadable, trees.unkeptDevices[0]) + leftOutA},
      {kWorkingTables[1], kCreateFilesB,
       CopySelect(trees.directories[1], unreadable, trees.unkeptDevices[1]) +
           LeftOutCondition(run, 1)}};
  // B's table is checked first, so that the rows of A can be looked up in its rows as they
  // are checked: the two reads of a first selection are then saved. With a second core,
  // A's table is checked at the same time on a reader connection of its own (which cannot
  // see temp.unreadable, so not when a directory could not be read, nor the tables of what
  // the filters leave out of A); its rows are held as they are checked (on the reader's
  // thread: nothing else touches heldA until the join), and handed over once B's have been
  // taken.
  std::optional<CatalogueReader> reader;
  if (!unreadable && leftOutA.empty() && std::thread::hardware_concurrency() >= 2) {
    reader.emplace(run.catalogue);
    if (reader->get() == nullptr) reader.reset();
  }
  const bool holdA = static_cast<bool>(trees.takeRowOfA);
  HeldRowsOfA heldA(run.heldRowsLimit);
  std::jthread checkOfA;
  if (reader) {
    checkOfA = std::jthread([&] {
      if (holdA) heldA.Reserve(RowsOfKeptTable(reader->get(), sides[0].table));
      sides[0].kept = HoldsCopyAlready(
          reader->get(), sides[0].table, sides[0].create, sides[0].select, &sides[0].rows,
          holdA ? TakeRow([&heldA](RowValues row) { heldA.Take(row); }) : nullptr);
    });
  }
  sqlite3* db = run.catalogue.Connection();
  CheckedRowTaker takerOfB{trees.takeRowOfB};
  sides[1].kept = HoldsCopyAlready(
      db, sides[1].table, sides[1].create, sides[1].select, &sides[1].rows,
      trees.takeRowOfB ? TakeRow([&takerOfB](RowValues row) { takerOfB(row); }) : nullptr);
  copied.handed[1] = sides[1].kept && trees.takeRowOfB && takerOfB.handed;
  // A's rows are handed over only when B's are all there to look them up in.
  const bool handA = holdA && copied.handed[1];
  CheckedRowTaker takerOfA{trees.takeRowOfA};
  const TakeRow takeRowOfA =
      handA ? TakeRow([&takerOfA](RowValues row) { takerOfA(row); }) : nullptr;
  if (reader) {
    checkOfA.join();
    reader.reset();
    if (sides[0].kept && handA) {
      if (heldA.Complete()) {
        heldA.ForEach(trees.takeRowOfA);
      } else if (!TakeRows(db, sides[0].table, takeRowOfA)) {
        takerOfA.handed = false;
      }
    }
    heldA.Drop();
  } else {
    sides[0].kept = HoldsCopyAlready(db, sides[0].table, sides[0].create, sides[0].select,
                                     &sides[0].rows, takeRowOfA);
  }
  copied.handed[0] = sides[0].kept && handA && takerOfA.handed;
  for (const Side& side : sides) {
    if (!side.kept) DropWorkingTable(run.catalogue, side.table);
  }
  // A working table that could not be made anew would hold rows of an earlier comparison.
  for (const Side& side : sides) {
    if (!side.kept) statements.Execute(side.create);
  }
  if (statements.failed()) return copied;
  for (int i = 0; i < 2; ++i) {
    Side& side = sides[i];
    copied.kept[i] = side.kept;
    if (!side.kept) {
      statements.Query(CopyStatement(side.table, side.select));
      if (sqlite3* current = run.catalogue.Connection()) {
        side.rows = static_cast<std::uint64_t>(sqlite3_changes64(current));
      }
    }
    copied.rows += side.rows;
  }
  return copied;
}

bool ReadWorkingRows(Catalogue& catalogue, const char* table, const char* sizes,
                     const TakeWorkingRow& take) {
  std::string sql = std::string("SELECT keyfiles, size, checksum, mtime, mtimensec, device, inode "
                                "FROM ") +
                    table + " AS T";
  if (sizes != nullptr) sql += std::string(" WHERE +T.size IN ( ") + sizes + " )";
  Statement select(catalogue.Connection(), sql);
  if (!select.Prepared()) return false;
  const ConnectionHold hold(catalogue.Connection());
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    const std::optional<WorkingRow> row =
        ReadWorkingRow(ColumnValues<7>(select.get()).data(), 0, 1, 2, 3, 5);
    // The copy into the working tables leaves no other types.
    assert(row);
    if (!row) return false;
    take(*row);
  }
  return rc == SQLITE_DONE;
}

bool ReadWorkingRowsAt(Catalogue& catalogue, const char* table, const char* where,
                       const TakeWorkingRowAt& take) {
  std::string sql = std::string("SELECT keyfiles, size, checksum, mtime, mtimensec, device, inode, "
                                "dirpath, filename FROM ") +
                    table + " AS T";
  if (where != nullptr) sql += std::string(" WHERE ") + where;
  sql += " ORDER BY T.key";
  Statement select(catalogue.Connection(), sql);
  if (!select.Prepared()) return false;
  const ConnectionHold hold(catalogue.Connection());
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    const std::array<sqlite3_value*, 9> values = ColumnValues<9>(select.get());
    const std::optional<WorkingRow> row = ReadWorkingRow(values.data(), 0, 1, 2, 3, 5);
    assert(row);
    if (!row) return false;
    const auto text = [&values](int column) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[column]));
      const int size = sqlite3_value_bytes(values[column]);
      return bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
    };
    take(*row, text(7), text(8));
  }
  return rc == SQLITE_DONE;
}

}  // namespace sondmark
