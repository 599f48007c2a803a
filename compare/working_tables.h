// The working tables filesA and filesB: their schema, the copy of each tree's catalogue
// rows into them (a table that holds that copy already is kept as it is), and their rows
// as the matching rules read them.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "compare/compare.h"
#include "compare/statements.h"

namespace sondmark {

// The working tables of side A (0) and side B (1).
inline constexpr const char* kWorkingTables[2] = {"filesA", "filesB"};

// The file that a working row stands for: a 64-bit fingerprint of its device and inode as
// the scan found them, never 0 or all ones; 0 when either is not an integer (a row that no
// scan has stamped), and such a row is never taken for another file than any row. Two
// different files with the same fingerprint (about one pair in 2^64) are taken for one
// file, which can only list a file of A, never give it a copy.
struct FileIdentity {
  std::uint64_t print = 0;

  static FileIdentity Of(std::int64_t device, std::int64_t inode);
  bool Known() const { return print != 0; }
};

// One row of a working table as the rules read it. checksum is empty when the row has none
// (NULL or the empty text); its bytes belong to whoever handed the row over and stay valid
// only during that call.
struct WorkingRow {
  std::int64_t keyfiles = 0;
  std::int64_t size = 0;
  std::string_view checksum;
  bool hasTime = false;  // mtime is an integer, not NULL
  std::int64_t mtime = 0;
  std::int64_t nsec = 0;  // NULL reads as 0
  FileIdentity file;
};

// Takes one working row; called while the caller holds the catalogue connection's mutex
// (ConnectionHold), so it must not log, wait for the window or take a lock.
using TakeWorkingRow = std::function<void(const WorkingRow&)>;

// Hands take every row of the working table `table` (only those whose size is in the list
// or statement sizes, when given). False when a statement fails or a row has a value of a
// type the rules do not decide on (the copy into the working tables leaves none).
// Reads on catalogue.
bool ReadWorkingRows(Catalogue& catalogue, const char* table, const char* sizes,
                     const TakeWorkingRow& take);

// Takes one working row with its dirpath and filename (bytes valid during the call only);
// called under the connection's mutex, as TakeWorkingRow is.
using TakeWorkingRowAt =
    std::function<void(const WorkingRow&, std::string_view dirpath, std::string_view filename)>;

// Hands take every row of the working table `table` that the SQL condition `where` over
// its columns admits (every row when nullptr), with its path, in key order. False as for
// ReadWorkingRows.
bool ReadWorkingRowsAt(Catalogue& catalogue, const char* table, const char* where,
                       const TakeWorkingRowAt& take);

// The rows that the working table holds if it is kept (its highest key), for making room
// before they are taken; 0 when it has none or cannot be read, and at most 2^32.
std::size_t RowsOfKeptTable(sqlite3* db, const char* table);

// What to copy: the two trees (as typed in the boxes), each side's devices whose checksums
// are not copied (file systems that keep no change times, in full mode: their files are
// read again), and takers of the rows of tables that are kept. takeRowOfB is handed the
// rows of filesB as its table is checked; takeRowOfA the rows of filesA, only once filesB
// has been kept with all its rows handed.
struct TreesToCopy {
  std::string_view directories[2];
  const std::vector<std::int64_t> (&unkeptDevices)[2];
  TakeWorkingRow takeRowOfB;
  TakeWorkingRow takeRowOfA;
};

// What the copy did for each side (0 A, 1 B): whether its table was kept, and whether all
// the rows of a kept table were handed to its taker.
struct CopiedTrees {
  std::uint64_t rows = 0;  // the rows both tables hold
  bool kept[2] = {false, false};
  bool handed[2] = {false, false};
};

// Makes the working tables anew and fills them with the rows of the two trees (size above
// 0, not in a directory that a scan of run could not read), A's table before B's; a table
// that already holds exactly those rows is kept as it is, so that a warm check of an
// unchanged tree writes nothing. A failed statement marks statements failed (the result
// then means nothing).
CopiedTrees CopyTrees(RunContext& run, ComparisonStatements& statements, const TreesToCopy& trees);

}  // namespace sondmark
