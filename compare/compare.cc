// FindUnmatchedFiles as a short pipeline: copy the rows of the two trees into the working
// tables filesA and filesB, select the candidates of the chosen mode, hash those without a
// checksum, select the files of A that have no copy in B, and report them.
#include "compare/compare.h"
#include "compare/compare_testing.h"

#include <malloc.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_health.h"
#include "catalogue/transaction.h"
#include "compare/checksum.h"
#include "compare/unkept_change_times.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "scan/catalogue_rows.h"
#include "scan/scan.h"

namespace sondmark {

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
// The working tables of side A (0) and side B (1).
constexpr const char* kWorkingTables[2] = {"filesA", "filesB"};
#undef SONDMARK_WORKING_COLUMNS

// The matching rules. A checksum is missing when it is NULL (never computed) or the
// empty text (cleared by the scan because the file changed after it was taken); a
// missing checksum never equals anything.
//
// Full mode: a row A of filesA has a copy when a row of filesB has its size and its
// checksum text.
// Quick mode: as in full mode, or a row of filesB has its size and its modification
// time while either checksum is missing. Two checksum texts that differ rule a row out
// whatever the times. Two times are equal when their whole seconds are, and, where both
// carry a sub-second part (not 0 or NULL), that part to the microsecond: copies that keep
// nanoseconds (cp -p, rsync -a) match as they are, copies on file systems and in formats
// that keep whole seconds match by seconds, and files written in the same second by one
// extraction are not taken for copies of each other.
// Both modes: a row of filesB counts only when it stands for another file than the row of
// filesA, that is when both have a device and inode (as the scans found them) and these
// differ. A file reached in B through a link to it or to a directory above it, a hard
// link, or a tree inside the other is never its own copy.
//
// The rules run in memory over the working tables' rows (see FillUnmatched below).

// The candidates of one working table that have no checksum yet, in the order of the
// table, which is the order in which the scan stored them, so that the files of one
// directory are read together; the "+" keeps the size indexes out, so the table is read
// in that order and needs no sorting. The test for a missing checksum comes first: the
// list of sizes is only made once a row without a checksum turns up, and after warm
// scans there is none. CandidatesCondition is the FROM and WHERE part, which the count of
// candidates (CountCandidates) shares.
std::string CandidatesCondition(const char* table, const char* sizes) {
  const std::string t(table);
  return " FROM " + t + " WHERE ( checksum IS NULL OR checksum = '' ) AND +" + t + ".size IN ( " +
         sizes + " )";
}

std::string CandidatesToHash(const char* table, const char* sizes) {
  return "SELECT key, dirpath, filename, size, checksum, keyfiles, mtime, mtimensec, ctime, "
         "ctimensec, device, inode" +
         CandidatesCondition(table, sizes) + " ORDER BY key";
}

// Whether some row of filesA and some row of filesB have the same size, that is whether
// either side has a candidate in full mode; the sizes of B are gathered once and the rows
// of A read until one has such a size.
constexpr const char* kSizeInBoth =
    "SELECT 1 FROM filesA AS A WHERE +A.size IN ( SELECT size FROM filesB ) LIMIT 1";
// In quick mode the candidates of filesA are the rows of the sizes of its unmatched rows,
// so it has some exactly when the first selection left a row unmatched; filesB has some
// when it holds a row of such a size.
constexpr const char* kQuickCandidatesA = "SELECT 1 FROM temp.unmatcheda LIMIT 1";
// The sizes of the files of A that the quick rule left unmatched before any hashing.
constexpr const char* kQuickSizes = "SELECT size FROM temp.unmatcheda";
constexpr const char* kQuickCandidatesB =
    "SELECT 1 FROM filesB AS B WHERE +B.size IN ( SELECT size FROM temp.unmatcheda ) LIMIT 1";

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
  if (withUnreadable) {
    // The directories do not nest, so only the last one beginning at or before a dirpath
    // can hold it; its end bound then tells.
    sql += " AND NOT ( files.dirpath COLLATE BINARY < ifnull( ( SELECT U.high FROM "
           "temp.unreadable AS U WHERE U.low <= files.dirpath COLLATE BINARY ORDER BY U.low DESC "
           "LIMIT 1 ), '' ) )";
  }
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

// The rows that the working table holds if it is kept (its highest key: a kept table holds
// its rows under the keys 1 to n), for making room before they are taken; 0 when it has none
// or cannot be read, and at most 2^32.
std::size_t RowsOfKeptTable(sqlite3* db, const char* table) {
  Statement highest(db, std::string("SELECT max(key) FROM ") + table);
  if (!highest.Prepared() || highest.Step() != SQLITE_ROW) return 0;
  const std::int64_t rows = sqlite3_column_int64(highest.get(), 0);
  return rows > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(rows, std::int64_t{1} << 32))
                  : 0;
}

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

void RunIgnoringResult(const char* sql) {
  Statement statement(CatalogueConnection(), sql);
  if (statement.Prepared()) statement.Step();
}

// Drops a working table with secure delete off (the setting comes back afterwards, for
// the catalogue's own deletions). The catalogue's SQLite may be built to delete securely,
// which overwrites every freed page with zeros: dropping a working table would write as
// much as copying it in. Its rows are copies of rows that stay in `files`, so freed pages
// left as they are show nothing that the file does not hold anyway, and the next copy
// reuses them.
void DropWorkingTable(const char* table) {
  ScopedPragma fastDrops("secure_delete", 0);
  RunIgnoringResult((std::string("DROP TABLE ") + table).c_str());
}

// ---- the matching rules in memory ---------------------------------------------------
//
// The rules above, carried out over the working tables' rows in memory: the (size,
// checksum) and (size, mtime) pairs of filesB are read once into sets, and every row of
// filesA is looked up in them. (As a statement the rules cost an index over filesB and a
// probe of it per row of A, several times the time of reading both tables.) The copy
// into the working tables makes every size an integer, every time an integer or NULL and
// every checksum a text or NULL, the only types the rules read.

// The file that a working row stands for: a 64-bit fingerprint of its device and inode as
// the scan found them, never 0 or all ones; 0 when either is not an integer (a row that no
// scan has stamped), and such a row is never taken for another file than any row. Two
// different files with the same fingerprint (about one pair in 2^64) are taken for one
// file, which can only list a file of A, never give it a copy.
struct FileIdentity {
  std::uint64_t print = 0;

  static FileIdentity Of(std::int64_t device, std::int64_t inode) {
    const std::uint64_t print =
        XXH3_64bits_withSeed(&inode, sizeof inode, static_cast<std::uint64_t>(device));
    return FileIdentity{print == 0 || print == ~std::uint64_t{0} ? 1 : print};
  }
  bool Known() const { return print != 0; }
};

// The files that the rows of one key of a set stand for, rows of unknown identity left
// out: none (0), one (its fingerprint) or several (all ones).
struct Holders {
  static constexpr std::uint64_t kNone = 0;
  static constexpr std::uint64_t kSeveral = ~std::uint64_t{0};
  std::uint64_t print = kNone;

  void Add(FileIdentity file) {
    if (!file.Known() || print == kSeveral) return;
    if (print == kNone) {
      print = file.print;
    } else if (print != file.print) {
      print = kSeveral;
    }
  }
  // Whether a file other than file holds the key.
  bool Other(FileIdentity file) const {
    return file.Known() && print != kNone && print != file.print;
  }
  // Whether file holds the key and no other file does.
  bool OnlyItself(FileIdentity file) const { return file.Known() && print == file.print; }
};

// What the rules find for a row of filesA: no row of filesB of its key, rows that are only
// the file itself, or another file (a copy). Ordered, so that the best of several
// look-ups is their maximum.
enum class Found : std::uint8_t { kNothing, kItself, kCopy };

Found FoundIn(const Holders* holders, FileIdentity file) {
  if (holders == nullptr) return Found::kNothing;
  if (holders->Other(file)) return Found::kCopy;
  return holders->OnlyItself(file) ? Found::kItself : Found::kNothing;
}

// The values of one working-table row that the rules read. checksum is empty when the row
// has none (NULL or the empty text); its bytes belong to whoever filled the values (a
// statement's current row, or HeldRowsOfA).
struct RuleValues {
  std::int64_t size = 0;
  std::string_view checksum;
  bool hasTime = false;  // mtime is an integer, not NULL
  std::int64_t mtime = 0;
  std::int64_t nsec = 0;  // NULL reads as 0
  FileIdentity file;
};

// The rule values of a row at the columns size, checksum, mtime (the time's nanoseconds
// follow at mtime + 1) and device (the inode follows at device + 1); nothing when a value
// the rules compare has a type they do not decide on (the copy into the working tables
// leaves none). A device or inode that is not an integer leaves the identity unknown. The
// checksum's bytes are the row's.
std::optional<RuleValues> ReadRuleValues(RowValues row, int size, int checksum, int mtime,
                                         int device) {
  const int checksumType = sqlite3_value_type(row[checksum]);
  const int mtimeType = sqlite3_value_type(row[mtime]);
  const int nsecType = sqlite3_value_type(row[mtime + 1]);
  if (sqlite3_value_type(row[size]) != SQLITE_INTEGER ||
      (checksumType != SQLITE_TEXT && checksumType != SQLITE_NULL) ||
      (mtimeType != SQLITE_INTEGER && mtimeType != SQLITE_NULL) ||
      (nsecType != SQLITE_INTEGER && nsecType != SQLITE_NULL)) {
    return std::nullopt;
  }
  RuleValues values;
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

// The rule values of a working-table row as the check of the tables hands it (the columns
// of kCopiedColumns: checksum 1, size 2, mtime 5, device 9), as ReadRuleValues gives them.
std::optional<RuleValues> ReadCheckedRow(RowValues row) { return ReadRuleValues(row, 2, 1, 5, 9); }

// The size of an open-addressing table that holds keys keys at most half full: a power of
// two, at least 1024.
std::size_t TableSizeFor(std::size_t keys) {
  std::size_t size = 1024;
  while (size < keys * 2) size *= 2;
  return size;
}

// The rows of filesA as its check on a reader connection reads them (keyfiles and rule
// values), held in memory so that they can be looked up in B's rows once those are taken,
// without reading the table again. Its buffers grow to at most HeldRowsLimit bytes; a table
// larger than that (by default about 700,000 rows with checksums), or a row of an unusual
// type, leaves it incomplete, and the table is then read again.
constexpr std::size_t kHeldRowsLimit = std::size_t{64} << 20;
std::atomic<std::size_t> HeldRowsLimit{kHeldRowsLimit};

class HeldRowsOfA {
 public:
  // Takes a row (the columns as CopyTrees checks them).
  void Take(RowValues row) {
    if (!complete_) return;
    const std::optional<RuleValues> values = ReadCheckedRow(row);
    if (!values) {
      Drop();
      return;
    }
    rows_.push_back(Row{sqlite3_value_int64(row[0]), values->size, values->mtime, values->nsec,
                        values->file, static_cast<std::uint32_t>(text_.size()),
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

  // Hands take each row held, in the order taken, as (keyfiles, values).
  template <typename Take>
  void ForEach(const Take& take) const {
    for (const Row& row : rows_) {
      RuleValues values;
      values.size = row.size;
      values.checksum = std::string_view(text_).substr(row.textBegin, row.textSize);
      values.hasTime = row.hasTime;
      values.mtime = row.mtime;
      values.nsec = row.nsec;
      values.file = row.file;
      take(row.keyfiles, values);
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
  std::size_t limit_ = HeldRowsLimit.load();
  bool complete_ = true;
  std::vector<Row> rows_;
  std::string text_;
};

// Moves the used slots of an open-addressing table into a new one of size slots (a power of
// two), each to the first free slot at or after where its hash points.
template <typename Slot, typename IsUsed, typename HashOf>
void RehashSlots(std::vector<Slot>& slots, std::size_t size, const IsUsed& isUsed,
                 const HashOf& hashOf) {
  std::vector<Slot> old = std::move(slots);
  slots.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (!isUsed(slot)) continue;
    std::size_t at = hashOf(slot) & mask;
    while (isUsed(slots[at])) at = (at + 1) & mask;
    slots[at] = slot;
  }
}

// A set of keys (two integers and a text) for the rules in memory, each with the files that
// hold it: open addressing over 64-bit fingerprints, so that a look-up mostly touches one
// slot, with each key kept once (its text in one arena) so that a fingerprint that matches
// is confirmed exactly.
class KeySet {
 public:
  // Makes room for keys more keys of about textBytes bytes of text each, so that they go in
  // without the table and its key store growing on the way.
  void Reserve(std::size_t keys, std::size_t textBytes) {
    const std::size_t size = TableSizeFor(used_ + keys);
    if (size > slots_.size()) Rehash(size);
    keys_.reserve(keys_.size() + keys);
    text_.reserve(text_.size() + keys * textBytes);
  }

  // Adds the key, held by file.
  void Insert(std::int64_t first, std::int64_t second, std::string_view text, FileIdentity file) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    const std::uint64_t print = Fingerprint(first, second, text);
    for (std::size_t at = print & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.print == 0) {
        slot.print = print;
        slot.key = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back(Key{first, second, text_.size(), text.size(), Holders{}});
        keys_.back().holders.Add(file);
        text_.append(text);
        ++used_;
        return;
      }
      if (slot.print == print && Equal(keys_[slot.key], first, second, text)) {
        keys_[slot.key].holders.Add(file);
        return;
      }
    }
  }

  // The files that hold the key, or nullptr when the set has no such key.
  const Holders* Find(std::int64_t first, std::int64_t second, std::string_view text) const {
    if (used_ == 0) return nullptr;
    const std::uint64_t print = Fingerprint(first, second, text);
    for (std::size_t at = print & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.print == 0) return nullptr;
      if (slot.print == print && Equal(keys_[slot.key], first, second, text)) {
        return &keys_[slot.key].holders;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t print = 0;  // 0: empty
    std::uint32_t key = 0;
  };
  struct Key {
    std::int64_t first, second;
    std::size_t textBegin, textSize;
    Holders holders;
  };

  static std::uint64_t Fingerprint(std::int64_t first, std::int64_t second, std::string_view text) {
    std::uint64_t h = XXH3_64bits(text.data(), text.size());  // the text, then the integers
    h ^= static_cast<std::uint64_t>(first) * 0x9e3779b97f4a7c15ULL;
    h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ULL;
    h ^= static_cast<std::uint64_t>(second) * 0x94d049bb133111ebULL;
    h ^= h >> 32;
    return h == 0 ? 1 : h;
  }
  bool Equal(const Key& key, std::int64_t first, std::int64_t second, std::string_view text) const {
    return key.first == first && key.second == second &&
           std::string_view(text_).substr(key.textBegin, key.textSize) == text;
  }
  void Grow() { Rehash(std::max<std::size_t>(1024, slots_.size() * 2)); }
  void Rehash(std::size_t size) {
    RehashSlots(
        slots_, size, [](const Slot& slot) { return slot.print != 0; },
        [](const Slot& slot) { return slot.print; });
    mask_ = size - 1;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  std::vector<Key> keys_;
  std::string text_;
};

// The (size, mtime) pairs of a set of rows, each with the files that hold it, looked up as
// the quick rule compares times: whole seconds equal, and where both carry a sub-second
// part (nanoseconds not 0), that part to the microsecond. Three kinds of key share one
// set: any row at the second (kAnyAtSecond), a row without a sub-second part
// (kWholeSecond), and a row's time to the microsecond (kMicroseconds: the second and its
// microseconds apart, so that no 64-bit time overflows). Open addressing with each key held
// in its slot, so that a look-up mostly touches one cache line.
class TimeSet {
 public:
  void Insert(std::int64_t size, std::int64_t mtime, std::int64_t nsec, FileIdentity file) {
    Add(size, mtime, 0, kAnyAtSecond, file);
    if (nsec == 0) {
      Add(size, mtime, 0, kWholeSecond, file);
    } else {
      Add(size, mtime, Micros(nsec), kMicroseconds, file);
    }
  }
  // Makes room for the keys of rows more rows without growing on the way.
  void Reserve(std::size_t rows) {
    const std::size_t size = TableSizeFor(used_ + 2 * rows);
    if (size > slots_.size()) Rehash(size);
  }
  // What the rows of the set are for a row of this size, time and file.
  Found Look(std::int64_t size, std::int64_t mtime, std::int64_t nsec, FileIdentity file) const {
    if (nsec == 0) return FoundIn(Find(size, mtime, 0, kAnyAtSecond), file);
    return std::max(FoundIn(Find(size, mtime, 0, kWholeSecond), file),
                    FoundIn(Find(size, mtime, Micros(nsec), kMicroseconds), file));
  }

 private:
  enum Kind : std::uint8_t { kEmpty = 0, kAnyAtSecond, kWholeSecond, kMicroseconds };
  struct Slot {
    std::int64_t size = 0;
    std::int64_t time = 0;
    Holders holders;
    std::int32_t micros = 0;
    Kind kind = kEmpty;
  };
  // Four slots to a cache line.
  static_assert(sizeof(Slot) == 32);

  static std::int32_t Micros(std::int64_t nsec) { return static_cast<std::int32_t>(nsec / 1000); }
  static std::uint64_t Hash(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind) {
    std::uint64_t h = static_cast<std::uint64_t>(size) * 0x9e3779b97f4a7c15ULL;
    h ^= (h >> 29) ^ static_cast<std::uint64_t>(kind);
    h = (h ^ static_cast<std::uint64_t>(time)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(micros))) *
        0x94d049bb133111ebULL;
    return h ^ (h >> 32);
  }
  static bool Same(const Slot& slot, std::int64_t size, std::int64_t time, std::int32_t micros,
                   Kind kind) {
    return slot.kind == kind && slot.size == size && slot.time == time && slot.micros == micros;
  }
  void Add(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind,
           FileIdentity file) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    for (std::size_t at = Hash(size, time, micros, kind) & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.kind == kEmpty) {
        slot = Slot{size, time, Holders{}, micros, kind};
        slot.holders.Add(file);
        ++used_;
        return;
      }
      if (Same(slot, size, time, micros, kind)) {
        slot.holders.Add(file);
        return;
      }
    }
  }
  const Holders* Find(std::int64_t size, std::int64_t time, std::int32_t micros, Kind kind) const {
    if (used_ == 0) return nullptr;
    for (std::size_t at = Hash(size, time, micros, kind) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.kind == kEmpty) return nullptr;
      if (Same(slot, size, time, micros, kind)) return &slot.holders;
    }
  }
  void Grow() { Rehash(std::max<std::size_t>(1024, slots_.size() * 2)); }
  void Rehash(std::size_t size) {
    RehashSlots(
        slots_, size, [](const Slot& slot) { return slot.kind != kEmpty; },
        [](const Slot& slot) { return Hash(slot.size, slot.time, slot.micros, slot.kind); });
    mask_ = size - 1;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// A row of filesA that a rule leaves unmatched: its keyfiles and size, and whether rows of
// filesB would have matched it but stand for the file itself (itself).
struct UnmatchedRow {
  std::int64_t keyfiles;
  std::int64_t size;
  bool itself;
};
using UnmatchedRows = std::vector<UnmatchedRow>;

// The rows of filesB as the rules look them up: (size, checksum) of the rows with a
// checksum, (size, mtime) of all rows and of those without one, each key with the files
// that hold it.
class CopiesInB {
 public:
  // Reads filesB; the times only for the quick rule. False when a statement fails or a
  // value has another type.
  bool Read(bool quick) {
    Statement select(CatalogueConnection(),
                     "SELECT size, checksum, mtime, mtimensec, device, inode FROM filesB");
    if (!select.Prepared()) return false;
    const ConnectionHold hold(CatalogueConnection());
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      const std::optional<RuleValues> values =
          ReadRuleValues(ColumnValues<6>(select.get()).data(), 0, 1, 2, 4);
      // The copy into the working tables leaves no other types.
      assert(values);
      if (!values) return false;
      Add(*values, quick);
    }
    return rc == SQLITE_DONE;
  }

  // Makes room for rows rows of filesB with checksums of SHA-1's 40 letters.
  void Reserve(std::size_t rows, bool quick) {
    checksums_.Reserve(rows, 40);
    if (quick) allTimes_.reserve(rows);
  }

  // Takes a row of filesB; the times only for the quick rule.
  void Add(const RuleValues& row, bool quick) {
    if (!row.checksum.empty()) {
      checksums_.Insert(row.size, 0, row.checksum, row.file);
    } else if (row.hasTime && quick) {
      timesWithoutChecksum_.Insert(row.size, row.mtime, row.nsec, row.file);
    }
    if (row.hasTime && quick) allTimes_.push_back(Time{row.size, row.mtime, row.nsec, row.file});
  }

  // Looks up the row of filesA whose key is keyfiles, and adds it to unmatched when it has
  // no copy.
  void Select(std::int64_t keyfiles, const RuleValues& row, bool quick, UnmatchedRows& unmatched) {
    const Found found = Look(row, quick);
    if (found != Found::kCopy) {
      unmatched.push_back(UnmatchedRow{keyfiles, row.size, found == Found::kItself});
    }
  }

  // What the rows of filesB are for a row of filesA by the full rule, or by the quick one:
  // kCopy when it has a copy.
  Found Look(const RuleValues& row, bool quick) {
    const bool hasSum = !row.checksum.empty();
    const Found bySum =
        hasSum ? FoundIn(checksums_.Find(row.size, 0, row.checksum), row.file) : Found::kNothing;
    if (bySum == Found::kCopy || !quick || !row.hasTime) return bySum;
    if (!hasSum && !allTimes_.empty()) {
      // The set of all times is made when a row of A without a checksum first needs it.
      times_.Reserve(allTimes_.size());
      for (const Time& t : allTimes_) times_.Insert(t.size, t.mtime, t.nsec, t.file);
      allTimes_.clear();
      allTimes_.shrink_to_fit();
    }
    return std::max(
        bySum,
        (hasSum ? timesWithoutChecksum_ : times_).Look(row.size, row.mtime, row.nsec, row.file));
  }

 private:
  struct Time {
    std::int64_t size, mtime, nsec;
    FileIdentity file;
  };
  KeySet checksums_;
  TimeSet timesWithoutChecksum_;
  // The times of every row, until a row of A without a checksum asks; then the set
  // times_.
  std::vector<Time> allTimes_;
  TimeSet times_;
};

// Fills the temporary table target ( keyfiles, size, itself ), made anew, with rows.
// Returns false, having written nothing that counts, when a statement fails.
bool StoreUnmatched(const UnmatchedRows& rows, const char* target) {
  sqlite3* db = CatalogueConnection();
  const std::string drop = std::string("DROP TABLE IF EXISTS ") + target;
  // Keyed by keyfiles, so that "key IN ( SELECT keyfiles ... )" walks the table itself
  // rather than a sorted copy of it.
  const std::string create = std::string("CREATE TEMP TABLE ") + target +
                             " ( keyfiles INTEGER PRIMARY KEY, size, itself INTEGER )";
  if (ExecuteOnce(drop) != SQLITE_DONE || ExecuteOnce(create) != SQLITE_DONE) return false;
  // All rows go in under one savepoint: each insert on its own would be a transaction of
  // the temporary database, with a journal file made and removed for every row.
  Savepoint savepoint(db, "unmatched");
  if (savepoint.BeginCode() != SQLITE_OK) return false;
  {
    Statement insert(db, std::string("INSERT INTO ") + target + " VALUES ( ?1, ?2, ?3 )");
    if (!insert.Prepared()) return false;
    for (const UnmatchedRow& row : rows) {
      sqlite3_bind_int64(insert.get(), 1, row.keyfiles);
      sqlite3_bind_int64(insert.get(), 2, row.size);
      sqlite3_bind_int(insert.get(), 3, row.itself ? 1 : 0);
      const int inserted = insert.Step();
      sqlite3_reset(insert.get());
      // Unfilled, the savepoint rolls its rows back as it goes.
      if (inserted != SQLITE_DONE) return false;
    }
  }
  return savepoint.Release() == SQLITE_OK;
}

// Fills the temporary table target ( keyfiles, size, itself ), made anew, with the rows of filesA
// that the rule of the mode leaves unmatched, only those whose size is in sizes when
// given. Returns false, having written nothing that counts, when a statement fails.
// copiesOfB: filesB's rows taken already for this mode's rule, or nullptr to read them.
bool FillUnmatched(bool quick, const char* sizes, const char* target,
                   CopiesInB* copiesOfB = nullptr) {
  CopiesInB read;
  if (copiesOfB == nullptr && !read.Read(quick)) return false;
  CopiesInB& copies = copiesOfB != nullptr ? *copiesOfB : read;
  std::string sql =
      "SELECT keyfiles, size, checksum, mtime, mtimensec, device, inode FROM filesA AS A";
  if (sizes != nullptr) sql += std::string(" WHERE +A.size IN ( ") + sizes + " )";
  UnmatchedRows unmatched;
  {
    Statement select(CatalogueConnection(), sql);
    if (!select.Prepared()) return false;
    sqlite3_stmt* row = select.get();
    const ConnectionHold hold(CatalogueConnection());
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      const auto columns = ColumnValues<7>(row);
      const std::optional<RuleValues> values = ReadRuleValues(columns.data(), 1, 2, 3, 5);
      // The copy into the working tables leaves no other types.
      assert(values);
      if (!values) return false;
      copies.Select(sqlite3_value_int64(columns[0]), *values, quick, unmatched);
    }
    if (rc != SQLITE_DONE) return false;
  }
  return StoreUnmatched(unmatched, target);
}

// The first selection of the mode's rule (full when full is set), worked out while
// CopyTrees found both working tables holding their copies already: the rows of filesB
// were taken into copies as they were checked, then each row of filesA looked up as it
// was checked, as FillUnmatched would read them afterwards. ready: both tables were kept
// and every row had the types the rule decides on; unmatched then holds the rows of
// filesA without a copy. copiesReady: B's table was kept (A's may have been filled anew),
// and copies holds all its rows.
//
// The check also gathers the sizes that tell whether the pass has candidates at all (see
// Candidates). When there is none, as after a check of an unchanged pair, nothing is
// selected or hashed, and unmatched is the answer, since no checksum can change before it
// is read.
struct EarlySelection {
  bool full = false;
  CopiesInB copies;
  bool usable = true;  // no row of an unusual type met so far
  bool copiesReady = false;
  bool ready = false;
  UnmatchedRows unmatched;
  // The sizes of each side's rows, and of those without a checksum.
  std::vector<std::int64_t> sizesA, sizesAWithoutChecksum, sizesB, sizesBWithoutChecksum;

  // Takes a row of filesB.
  void TakeRowOfB(const RuleValues& row) {
    copies.Add(row, !full);
    NoteSize(row, sizesB, sizesBWithoutChecksum);
  }
  // Looks a row of filesA up.
  void TakeRowOfA(std::int64_t keyfiles, const RuleValues& row) {
    copies.Select(keyfiles, row, !full, unmatched);
    NoteSize(row, sizesA, sizesAWithoutChecksum);
  }
  // The same for a row as the check of the tables hands it; a row of an unusual type makes
  // the selection unusable, and nothing is taken once it is.
  void TakeCheckedRowOfB(RowValues row) {
    if (const std::optional<RuleValues> values = UsableValues(row)) TakeRowOfB(*values);
  }
  void TakeCheckedRowOfA(RowValues row) {
    if (const std::optional<RuleValues> values = UsableValues(row)) {
      TakeRowOfA(sqlite3_value_int64(row[0]), *values);
    }
  }

  // Once ready: whether the mode's pass has a candidate, a row without a checksum of a size
  // that asks for checksums (full mode: a size of the other side; quick mode: the size of
  // an unmatched row of filesA). zeroBoxes[side]: whether a selection of that side that
  // finds no candidate leaves its box at "0/0" (it has a row of such a size).
  bool Candidates(bool (&zeroBoxes)[2]) {
    SortSizes(sizesA);
    SortSizes(sizesB);
    if (full) {
      zeroBoxes[0] = zeroBoxes[1] = Meets(sizesA, sizesB);
      return Meets(sizesAWithoutChecksum, sizesB) || Meets(sizesBWithoutChecksum, sizesA);
    }
    std::vector<std::int64_t> asked;
    asked.reserve(unmatched.size());
    for (const UnmatchedRow& row : unmatched) asked.push_back(row.size);
    SortSizes(asked);
    zeroBoxes[0] = !asked.empty();
    zeroBoxes[1] = Meets(sizesB, asked);
    return Meets(sizesAWithoutChecksum, asked) || Meets(sizesBWithoutChecksum, asked);
  }

 private:
  std::optional<RuleValues> UsableValues(RowValues row) {
    if (!usable) return std::nullopt;
    std::optional<RuleValues> values = ReadCheckedRow(row);
    usable = values.has_value();
    return values;
  }
  static void NoteSize(const RuleValues& row, std::vector<std::int64_t>& sizes,
                       std::vector<std::int64_t>& withoutChecksum) {
    sizes.push_back(row.size);
    if (row.checksum.empty()) withoutChecksum.push_back(row.size);
  }
  static void SortSizes(std::vector<std::int64_t>& sizes) {
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  }
  // Whether some size of sizes is one of sortedSizes.
  static bool Meets(const std::vector<std::int64_t>& sizes,
                    const std::vector<std::int64_t>& sortedSizes) {
    return std::any_of(sizes.begin(), sizes.end(), [&sortedSizes](std::int64_t size) {
      return std::binary_search(sortedSizes.begin(), sortedSizes.end(), size);
    });
  }
};

// What the check of kept working tables tells the pass: that it has no candidate, and
// which boxes a selection that finds none leaves at "0/0".
struct NoCandidates {
  bool known = false;
  bool zeroBoxes[2] = {false, false};
};

// Takes what early tells the pass and lets go of its sets; nothing known unless both
// tables were kept and neither side has a candidate.
NoCandidates TakeNoCandidates(EarlySelection& early) {
  NoCandidates answer;
  answer.known = early.ready && !early.Candidates(answer.zeroBoxes);
  return answer;
}

// The steps of one comparison; failed() tells whether one of its statements failed.
class Comparison {
 public:
  // Runs a statement through the query runner; a failure (logged by the runner) marks
  // the comparison failed. Returns the table, complete or not.
  ResultTablePtr Query(std::string_view sql) {
    ResultTablePtr table = RunQueryWide(sql);
    if (!table->Complete()) failed_ = true;
    return table;
  }
  // Prepares and steps a statement that returns no rows; a failure marks the
  // comparison failed and is logged.
  void Execute(const char* sql) {
    Statement statement(CatalogueConnection(), sql);
    const int rc = statement.Prepared() ? statement.Step() : statement.PrepareCode();
    if (rc != SQLITE_DONE) {
      failed_ = true;
      NoteCatalogueFailure(CatalogueConnection(), rc, statement.Prepared());
      WriteLog(LogWindow.load(), "SQL Error in query'%s': %s\n", sql,
               CatalogueConnection() ? sqlite3_errmsg(CatalogueConnection()) : "no catalogue");
    }
  }
  // Whether sql returns a row. Each probe is run once per comparison: the probes ask only
  // about sizes, which the comparison's own writes (checksums) do not change.
  bool Exists(const char* sql) {
    const auto known = probed_.find(sql);
    if (known != probed_.end()) return known->second;
    const bool exists = Query(sql)->GetSize() != 0;
    if (!failed_) probed_.emplace(sql, exists);
    return exists;
  }
  bool failed() const { return failed_; }
  // Marks the comparison failed after a statement of its own failed, logging it.
  void Fail(const char* sql) {
    failed_ = true;
    WriteLog(LogWindow.load(), "SQL Error in query'%s': %s\n", sql,
             CatalogueConnection() ? sqlite3_errmsg(CatalogueConnection()) : "no catalogue");
  }

 private:
  bool failed_ = false;
  std::map<std::string_view, bool> probed_;
};

// Fills temp.unreadable ( low, high ) anew with the directories that the scans could not
// read: each row the range of dirpaths from the directory's own (low, ending with "/") up
// to, not including, high (low with its last "/" made "0", the next byte). Returns
// whether it holds any; a failed statement marks the comparison failed.
bool FillUnreadable(ScanContext& run, Comparison& comparison) {
  comparison.Execute("DROP TABLE IF EXISTS temp.unreadable");
  const std::vector<std::string> directories = UnreadableDirectories(run);
  if (directories.empty()) return false;
  comparison.Execute("CREATE TEMP TABLE unreadable ( low TEXT PRIMARY KEY, high TEXT )");
  Statement insert(CatalogueConnection(), "INSERT INTO temp.unreadable VALUES ( ?1, ?2 )");
  for (const std::string& low : directories) {
    std::string high = low;
    high.back() = '0';
    int rc = insert.PrepareCode();
    if (insert.Prepared()) {
      sqlite3_bind_text(insert.get(), 1, low.data(), static_cast<int>(low.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert.get(), 2, high.data(), static_cast<int>(high.size()), SQLITE_STATIC);
      rc = insert.Step();
      sqlite3_reset(insert.get());
    }
    if (rc != SQLITE_DONE) {
      comparison.Fail("INSERT INTO temp.unreadable");
      break;
    }
  }
  return true;
}

// Drops the temporary tables of the files of A that the rules leave unmatched when the
// comparison leaves.
struct UnmatchedTable {
  UnmatchedTable() { Drop(); }
  ~UnmatchedTable() { Drop(); }
  UnmatchedTable(const UnmatchedTable&) = delete;
  UnmatchedTable& operator=(const UnmatchedTable&) = delete;
  static void Drop() {
    RunIgnoringResult("DROP TABLE IF EXISTS temp.unmatcheda");
    RunIgnoringResult("DROP TABLE IF EXISTS temp.unmatchedfinal");
  }
};

// The result rows of the files whose keys a temporary table of unmatched keys holds.
std::string RowsOfUnmatched(const char* table) {
  return std::string("SELECT key, dirpath, filename, size, checksum, key FROM files WHERE "
                     "files.key IN ( SELECT keyfiles FROM ") +
         table + " )";
}

// The number of rows of a table of unmatched keys that rows of filesB would have matched
// but for being the file itself; 0 when the count fails.
std::size_t CountReachedAsThemselves(const char* table) {
  Statement count(CatalogueConnection(),
                  std::string("SELECT count(*) FROM ") + table + " WHERE itself = 1");
  if (!count.Prepared() || count.Step() != SQLITE_ROW) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(0, sqlite3_column_int64(count.get(), 0)));
}

// Selects into target the files of A that the rule leaves unmatched (only those of the
// sizes in sizes, when given); a failure marks the comparison failed.
void SelectUnmatchedKeys(Comparison& comparison, bool quick, const char* sizes, const char* target,
                         CopiesInB* copiesOfB = nullptr) {
  if (!FillUnmatched(quick, sizes, target, copiesOfB)) {
    comparison.Fail("the selection of unmatched files");
  }
}

// The index sizechecksum of `files` (size, checksum) takes each checksum written at a
// random place, so a pass that writes many checksums rewrites most of its pages at every
// commit and spends its time writing the database. Before such a pass the index is
// dropped. Every missing index, whether a pass dropped it or a first scan left it to the
// comparison (kDeferredIndexNames, so that the pass writes its checksums into none of
// them), is made with the catalogue's own statements when the comparison's passes are
// over or the comparison ends early (and the catalogue's opening makes them should the
// program end before). Nothing of the comparison reads them.
class ChecksumIndexPause {
 public:
  // Remaking the index over all rows of `files` must cost less than what the pass saves:
  // at least about one row in eight is written.
  static constexpr std::int64_t kRowsPerWrittenRow = 8;

  // pauseFrom: the fewest checksums that a pass must write for the pause.
  explicit ChecksumIndexPause(std::size_t pauseFrom) : pauseFrom_(pauseFrom) {}
  ChecksumIndexPause(const ChecksumIndexPause&) = delete;
  ChecksumIndexPause& operator=(const ChecksumIndexPause&) = delete;
  ~ChecksumIndexPause() { Restore(); }

  // Drops the index when a pass is about to write toWrite checksums and it pays.
  void BeforePass(std::size_t toWrite) {
    if (dropped_ || toWrite < pauseFrom_) return;
    ResultTablePtr rows = RunQueryWide("SELECT count(*) FROM files");
    if (!rows->Complete() || rows->GetSize() != 1) return;
    const std::int64_t total = std::strtoll(std::string(rows->Cell(0, 0)).c_str(), nullptr, 10);
    if (static_cast<std::int64_t>(toWrite) * kRowsPerWrittenRow < total) return;
    dropped_ = ExecuteOnce("DROP INDEX IF EXISTS sizechecksum") == SQLITE_DONE;
  }
  // Makes every missing index (once: later calls do nothing).
  void Restore() {
    if (restored_) return;
    restored_ = true;
    MakeMissingIndexes();
  }

 private:
  std::size_t pauseFrom_;
  bool dropped_ = false;
  bool restored_ = false;
};

enum class PassEnd { kDone, kFailed, kStopped };

// The candidates of one side: the rows of one working table whose size is in sizes and
// that have no checksum (rows with one would be passed over). When there are none, the
// box still ends at "0/0" if the side has candidates with a checksum (anyCandidate, a
// query that returns a row then). Adds the number of rows found to *hashed. Null when
// the comparison failed.
ResultTablePtr SideCandidates(Comparison& comparison, const char* table, const char* sizes,
                              const char* anyCandidate, WindowHandle progressBox,
                              std::size_t* hashed) {
  ResultTablePtr candidates = comparison.Query(CandidatesToHash(table, sizes));
  if (comparison.failed()) return nullptr;
  if (candidates->GetSize() == 0) {
    const bool some = comparison.Exists(anyCandidate);
    if (comparison.failed()) return nullptr;
    if (some) Windows().SetText(progressBox, "0/0");
  }
  *hashed += candidates->GetSize();
  return candidates;
}

// The checksum pass over the rows of one working table whose size is in sizes (see
// SideCandidates).
PassEnd HashCandidates(RunStatus& status, Comparison& comparison, const char* table,
                       const char* sizes, const char* anyCandidate, WindowHandle progressBox,
                       ChecksumIndexPause& indexPause, std::size_t* hashed) {
  ResultTablePtr candidates =
      SideCandidates(comparison, table, sizes, anyCandidate, progressBox, hashed);
  if (!candidates) return PassEnd::kFailed;
  if (candidates->GetSize() == 0) return PassEnd::kDone;
  indexPause.BeforePass(candidates->GetSize());
  const bool finished = CalcCheckSumAndUpdate(status, table, *candidates, progressBox);
  return finished ? PassEnd::kDone : PassEnd::kStopped;
}

// What selects one side's candidates: the sizes they must have and the query telling
// whether the side has candidates at all.
struct SideSelection {
  const char* sizes;
  const char* anyCandidate;
};

// The number of candidates of one side without a checksum (as SideCandidates selects
// them); nullopt when the count failed.
std::optional<std::size_t> CountCandidates(const char* table, const char* sizes) {
  ResultTablePtr rows = RunQueryWide("SELECT count(*)" + CandidatesCondition(table, sizes));
  if (!rows->Complete() || rows->GetSize() != 1) return std::nullopt;
  const std::int64_t count = std::strtoll(std::string(rows->Cell(0, 0)).c_str(), nullptr, 10);
  return count < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(count));
}

// Whether the two sides are hashed at once: one reader per side needs a second core, and
// both candidate tables must fit the memory of the run (run.hashTogetherUpTo rows). The
// candidates are counted only when the working tables' rows (copiedRows, which hold
// them) do not fit already.
bool HashSidesTogether(const RunContext& run, std::uint64_t copiedRows,
                       const SideSelection (&selection)[2]) {
  if (std::thread::hardware_concurrency() < 2) return false;
  if (copiedRows <= run.hashTogetherUpTo) return true;
  const auto countA = CountCandidates(kWorkingTables[0], selection[0].sizes);
  if (!countA || *countA > run.hashTogetherUpTo) return false;
  const auto countB = CountCandidates(kWorkingTables[1], selection[1].sizes);
  return countB && *countA + *countB <= run.hashTogetherUpTo;
}

// Before one side's candidates are selected: false when a stop was asked for; else logs
// "Getting Checksums for dir %c" when logLines says so.
bool BeginSide(WindowHandle logBox, bool logLines, int side) {
  if (StopRequested()) return false;
  if (logLines) {
    WriteLog(logBox, "%s",
             side == 0 ? "Getting Checksums for dir A\n" : "Getting Checksums for dir B\n");
  }
  return true;
}

// In place of both sides' selections that would find no candidate: each side's line when
// logLines says so, and the boxes as those selections leave them.
PassEnd ShowNoCandidates(const RunContext& run, WindowHandle logBox, bool logLines,
                         const NoCandidates& none) {
  for (const int side : {0, 1}) {
    if (!BeginSide(logBox, logLines, side)) return PassEnd::kStopped;
    if (none.zeroBoxes[side]) Windows().SetText(run.checksumsBox[side], "0/0");
  }
  return PassEnd::kDone;
}

// Both sides hashed at once (one reader per side, one writer): A's candidates are
// selected and its reader starts, then B's are selected while A's are read. Neither
// side's pass writes anything that the other side's candidates depend on. Whether the
// pass pays for dropping the index of sizes and checksums is judged on A's candidates,
// before any checksum is written. logLines: log "Getting Checksums for dir %c" before
// each side's selection.
PassEnd HashBothSides(RunContext& run, Comparison& comparison, WindowHandle logBox, bool logLines,
                      const SideSelection (&selection)[2], ChecksumIndexPause& indexPause,
                      std::size_t* hashed) {
  ResultTablePtr candidates[2];
  const auto select = [&](int side) {
    if (!BeginSide(logBox, logLines, side)) return PassEnd::kStopped;
    candidates[side] = SideCandidates(comparison, kWorkingTables[side], selection[side].sizes,
                                      selection[side].anyCandidate, run.checksumsBox[side], hashed);
    return candidates[side] ? PassEnd::kDone : PassEnd::kFailed;
  };
  if (const PassEnd end = select(0); end != PassEnd::kDone) return end;
  indexPause.BeforePass(candidates[0]->GetSize());
  PassEnd selectionOfB = PassEnd::kDone;
  const bool finished = CalcCheckSumsBothSides(
      run.status,
      ChecksumSide{kWorkingTables[0], candidates[0].get(), run.checksumsBox[0], 'A', nullptr},
      ChecksumSide{kWorkingTables[1], nullptr, run.checksumsBox[1], 'B',
                   [&]() -> const CArrayArraysStrings* {
                     selectionOfB = select(1);
                     return selectionOfB == PassEnd::kDone ? candidates[1].get() : nullptr;
                   }});
  if (selectionOfB != PassEnd::kDone) return selectionOfB;
  return finished ? PassEnd::kDone : PassEnd::kStopped;
}

// Hands memory that is not in use back to the system: the pages of the catalogue's cache
// that need no writing (they are read again when wanted) and the free parts of the heap,
// such as those of a released result table, so that a comparison's peak does not stack
// on what earlier work left behind.
void ReleaseMemory() {
  if (sqlite3* db = CatalogueConnection()) sqlite3_db_release_memory(db);
  malloc_trim(0);
}

// Ends a comparison without an answer. A fault of the catalogue (rows that could not be
// stored, a damaged file) is the reason given, whatever step noticed it; the line goes
// to standard error too, so that a batch run's failure is seen where its messages are.
int CompareFailed(RunStatus& status, const char* reason) {
  const std::optional<std::string> fault = CatalogueFault();
  const std::string why = fault ? *fault : std::string(reason);
  WriteLog(LogWindow.load(),
           "Comparison failed (%s): the files in A not anywhere in B are "
           "not known\n",
           why.c_str());
  // A stop was asked for (GO again, a signal, a closed pipe): whoever asked says so.
  if (fault || std::string_view(reason) != "stopped") {
    std::fprintf(stderr, "Comparison failed (%s): the files in A not anywhere in B are not known\n",
                 why.c_str());
  }
  status.NoteTrouble();
  return -1;
}

int PassFailed(RunStatus& status, PassEnd end) {
  return CompareFailed(status, end == PassEnd::kStopped ? "stopped" : "a statement failed");
}

// Copy: the working tables made anew and filled with the rows of the two trees (size
// above 0, not in a directory that a scan could not read), A's table before B's; a table
// that already holds exactly those rows is kept as it is (HoldsCopyAlready). Returns the
// number of rows the two tables hold. unkeptDevices: each side's devices whose checksums
// are not copied (see CopySelect).
std::uint64_t CopyTrees(RunContext& run, Comparison& comparison, std::string_view directoryA,
                        std::string_view directoryB,
                        const std::vector<std::int64_t> (&unkeptDevices)[2],
                        EarlySelection* early) {
  const bool unreadable = FillUnreadable(run, comparison);
  if (comparison.failed()) return 0;
  struct Side {
    const char* table;
    const char* create;
    std::string select;
    bool kept = false;
    std::uint64_t rows = 0;
  };
  const std::string leftOutA = LeftOutCondition(run, 0);
  Side sides[2] = {
      {kWorkingTables[0], kCreateFilesA,
       CopySelect(directoryA, unreadable, unkeptDevices[0]) + leftOutA},
      {kWorkingTables[1], kCreateFilesB,
       CopySelect(directoryB, unreadable, unkeptDevices[1]) + LeftOutCondition(run, 1)}};
  // B's table is checked first, so that with early the rows of A can be looked up in it
  // as they are checked: the two reads that the first selection makes are then saved.
  // The columns are those of kCopiedColumns: keyfiles 0, checksum 1, size 2, mtime 5.
  // With a second core, A's table is checked at the same time on a reader connection of
  // its own (which cannot see temp.unreadable, so not when a directory could not be
  // read, nor when the filters leave rows of A out); its rows are then read again for
  // early, once B's have been taken.
  std::optional<CatalogueReader> reader;
  if (!unreadable && leftOutA.empty() && std::thread::hardware_concurrency() >= 2) {
    reader.emplace();
    if (reader->get() == nullptr) reader.reset();
  }
  // A's rows are held as its check reads them (on its own thread: nothing else touches
  // heldA until the join), and looked up once B's are taken.
  HeldRowsOfA heldA;
  std::jthread checkOfA;
  if (reader) {
    checkOfA = std::jthread([&] {
      if (early != nullptr) heldA.Reserve(RowsOfKeptTable(reader->get(), sides[0].table));
      sides[0].kept = HoldsCopyAlready(
          reader->get(), sides[0].table, sides[0].create, sides[0].select, &sides[0].rows,
          early == nullptr ? nullptr : TakeRow([&heldA](RowValues row) { heldA.Take(row); }));
    });
  }
  sqlite3* db = CatalogueConnection();
  if (early != nullptr) early->copies.Reserve(RowsOfKeptTable(db, sides[1].table), !early->full);
  sides[1].kept = HoldsCopyAlready(
      db, sides[1].table, sides[1].create, sides[1].select, &sides[1].rows,
      early == nullptr ? nullptr
                       : TakeRow([early](RowValues row) { early->TakeCheckedRowOfB(row); }));
  if (early != nullptr) early->copiesReady = sides[1].kept && early->usable;
  const bool lookUp = early != nullptr && early->copiesReady;
  const TakeRow takeRowOfA =
      !lookUp ? nullptr : TakeRow([early](RowValues row) { early->TakeCheckedRowOfA(row); });
  if (reader) {
    checkOfA.join();
    reader.reset();
    if (sides[0].kept && lookUp) {
      if (heldA.Complete()) {
        heldA.ForEach([early](std::int64_t keyfiles, const RuleValues& values) {
          early->TakeRowOfA(keyfiles, values);
        });
      } else if (!TakeRows(db, sides[0].table, takeRowOfA)) {
        early->usable = false;
      }
    }
    heldA.Drop();
  } else {
    sides[0].kept = HoldsCopyAlready(db, sides[0].table, sides[0].create, sides[0].select,
                                     &sides[0].rows, takeRowOfA);
  }
  if (early != nullptr) early->ready = lookUp && sides[0].kept && early->usable;
  for (const Side& side : sides) {
    if (!side.kept) DropWorkingTable(side.table);
  }
  // A working table that could not be made anew would hold rows of an earlier comparison.
  for (const Side& side : sides) {
    if (!side.kept) comparison.Execute(side.create);
  }
  if (comparison.failed()) return 0;
  std::uint64_t held = 0;
  for (Side& side : sides) {
    if (!side.kept) {
      comparison.Query(CopyStatement(side.table, side.select));
      if (sqlite3* current = CatalogueConnection()) {
        side.rows = static_cast<std::uint64_t>(sqlite3_changes64(current));
      }
    }
    held += side.rows;
  }
  return held;
}

// Select candidates and hash, both sides: at once where HashSidesTogether says so,
// otherwise one side at a time, holding one side's rows in memory. logLines: log
// "Getting Checksums for dir %c" before each side's selection.
PassEnd HashSides(RunContext& run, Comparison& comparison, std::uint64_t copiedRows,
                  WindowHandle logBox, bool logLines, const SideSelection (&selection)[2],
                  ChecksumIndexPause& indexPause, std::size_t* hashed) {
  if (HashSidesTogether(run, copiedRows, selection)) {
    return HashBothSides(run, comparison, logBox, logLines, selection, indexPause, hashed);
  }
  for (const int side : {0, 1}) {
    if (!BeginSide(logBox, logLines, side)) return PassEnd::kStopped;
    const PassEnd end =
        HashCandidates(run.status, comparison, kWorkingTables[side], selection[side].sizes,
                       selection[side].anyCandidate, run.checksumsBox[side], indexPause, hashed);
    if (end != PassEnd::kDone) return end;
  }
  return PassEnd::kDone;
}

// Select candidates and hash, full mode: every row of a size that occurs on the other
// side. The A pass writes nothing that the B candidates depend on, so both sides may be
// selected first and hashed at once. When the check of the working tables found that
// neither side has a candidate (none), nothing is selected.
PassEnd HashFullCandidates(RunContext& run, Comparison& comparison, std::uint64_t copiedRows,
                           WindowHandle logBox, const NoCandidates& none,
                           ChecksumIndexPause& indexPause, std::size_t* hashed) {
  if (none.known) return ShowNoCandidates(run, logBox, true, none);
  const SideSelection selection[2] = {{"SELECT FilesB.size from filesB FilesB", kSizeInBoth},
                                      {"SELECT FilesA.size from filesA FilesA", kSizeInBoth}};
  return HashSides(run, comparison, copiedRows, logBox, true, selection, indexPause, hashed);
}

// Select candidates and hash, quick mode: the files of A that the quick rule leaves
// unmatched (temp.unmatcheda, taken once before any hashing); both sides hash their rows
// of these files' sizes.
PassEnd HashQuickCandidates(RunContext& run, Comparison& comparison, std::uint64_t copiedRows,
                            EarlySelection& early, ChecksumIndexPause& indexPause,
                            std::size_t* hashed) {
  if (!early.ready) {
    // A's table was filled anew: its rows are read, B's are taken as they were checked.
    SelectUnmatchedKeys(comparison, true, nullptr, "temp.unmatcheda",
                        early.copiesReady ? &early.copies : nullptr);
  } else if (!StoreUnmatched(early.unmatched, "temp.unmatcheda")) {
    comparison.Fail("the selection of unmatched files");
  }
  // Kept tables without a row to hash: each side's selection would find none.
  const NoCandidates none = TakeNoCandidates(early);
  early = EarlySelection{};  // its sets are not wanted any more
  if (comparison.failed()) return PassEnd::kFailed;
  if (none.known) return ShowNoCandidates(run, kNoWindow, false, none);
  // Every file of A has a copy: no size asks for checksums, and neither side need be read
  // for candidates.
  if (!comparison.Exists(kQuickCandidatesA))
    return comparison.failed() ? PassEnd::kFailed : PassEnd::kDone;
  const SideSelection selection[2] = {{kQuickSizes, kQuickCandidatesA},
                                      {kQuickSizes, kQuickCandidatesB}};
  return HashSides(run, comparison, copiedRows, kNoWindow, false, selection, indexPause, hashed);
}

}  // namespace

int FindUnmatchedFiles(RunContext& run, WindowHandle dialog, std::string_view directoryA,
                       std::string_view directoryB, bool fullChecksums) {
  {
    std::lock_guard lock(ResultTableLock);
    FreeResultTable(ResultTable);
  }
  ReleaseMemory();
  WriteLog(LogWindow.load(), "%s", "Working out files in A not in B:\n");
  // An empty directory text would make the tree of every catalogued file, of whatever
  // directory, stand for that side.
  if (directoryA.empty() || directoryB.empty()) {
    return CompareFailed(run.status, "a directory is empty");
  }
  // Rows the scans could not store, or a damaged file, would give a count that looks
  // like an answer.
  if (CatalogueFault()) return CompareFailed(run.status, "the catalogue failed");

  // The scans' last writes may have left the rollback journal of a first scan in use.
  EndBulkJournal();
  ChecksumIndexPause indexPause(run.indexPauseFrom);
  Comparison comparison;
  // Full mode reads again the files of file systems that keep no change times; quick mode
  // trusts times by design.
  std::vector<std::int64_t> unkeptDevices[2];
  if (fullChecksums) DevicesWithoutChangeTimes(directoryA, directoryB, unkeptDevices);
  EarlySelection early;
  early.full = fullChecksums;
  const std::uint64_t copiedRows =
      CopyTrees(run, comparison, directoryA, directoryB, unkeptDevices, &early);
  if (comparison.failed()) return CompareFailed(run.status, "a statement failed");
  if (StopRequested()) return CompareFailed(run.status, "stopped");

  // Full mode: the check of the working tables may have found the answer already.
  NoCandidates none;
  UnmatchedRows earlyAnswer;
  if (fullChecksums) {
    none = TakeNoCandidates(early);
    if (none.known) earlyAnswer = std::move(early.unmatched);
    early = EarlySelection{};  // its sets are not wanted any more
  }

  const WindowHandle logBox = dialog != kNoWindow ? run.logBox : kNoWindow;
  std::size_t hashed = 0;
  UnmatchedTable unmatched;
  const PassEnd hashing =
      fullChecksums
          ? HashFullCandidates(run, comparison, copiedRows, logBox, none, indexPause, &hashed)
          : HashQuickCandidates(run, comparison, copiedRows, early, indexPause, &hashed);
  if (hashing != PassEnd::kDone) return PassFailed(run.status, hashing);
  indexPause.Restore();
  if (StopRequested()) return CompareFailed(run.status, "stopped");

  // Select unmatched. In quick mode with no checksum written the rule gives what it gave
  // before hashing. Otherwise only the files of A of the hashed sizes can have changed:
  // every other file of A was matched by a file of B of its size, and no row of that size
  // has changed since.
  const char* unmatchedKeys = "temp.unmatchedfinal";
  if (none.known) {
    if (!StoreUnmatched(earlyAnswer, unmatchedKeys)) {
      comparison.Fail("the selection of unmatched files");
    }
  } else if (fullChecksums) {
    SelectUnmatchedKeys(comparison, false, nullptr, unmatchedKeys);
  } else if (hashed == 0) {
    unmatchedKeys = "temp.unmatcheda";
  } else {
    SelectUnmatchedKeys(comparison, true, kQuickSizes, unmatchedKeys);
  }
  if (comparison.failed()) return CompareFailed(run.status, "a statement failed");
  ResultTablePtr result = comparison.Query(RowsOfUnmatched(unmatchedKeys));
  if (comparison.failed()) return CompareFailed(run.status, "a statement failed");
  // A checksum that could not be stored, or damage met by any statement meanwhile.
  if (CatalogueFault()) return CompareFailed(run.status, "the catalogue failed");

  // Report.
  const int count = static_cast<int>(result->GetSize());
  const std::size_t themselves = count > 0 ? CountReachedAsThemselves(unmatchedKeys) : 0;
  {
    std::lock_guard lock(ResultTableLock);
    ResultTable = std::move(result);
  }
  // The list and the report of a large result need room of their own.
  ReleaseMemory();
  WriteLog(LogWindow.load(), "Found %d files in A not anywhere in B\n", count);
  if (run.showResults) run.showResults();
  // After the list: the files of A that B reaches only as themselves, so that a listed file
  // that seems to be in B is not taken for a mistake.
  if (themselves > 0) {
    const std::string line = std::to_string(themselves) +
                             (themselves == 1 ? " file of A is reached in B only as itself"
                                              : " files of A are reached in B only as themselves") +
                             " (links or hard links); " +
                             (themselves == 1 ? "it is listed" : "they are listed");
    WriteLog(LogWindow.load(), "%s\r\n", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  // After the list: how many directories and files of either side could not be read
  // (each named on standard error and in the log when it was met).
  if (const std::size_t items = run.status.UnreadableItemCount(); items > 0) {
    const std::string line = std::to_string(items) + (items == 1 ? " item" : " items") +
                             " could not be read; the list may be incomplete";
    WriteLog(LogWindow.load(), "%s\n", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return count;
}

void SetHeldRowsLimitForTesting(std::size_t bytes) {
  HeldRowsLimit = bytes == 0 ? kHeldRowsLimit : bytes;
}

}  // namespace sondmark
