// The results list and the report: ShowResults prints the unmatched files held in
// ResultTable as "FILEFOUND" lines on standard output and fills the results list,
// sorting first by a clicked column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/catalogue.h"

namespace sondmark {

// column -1: show the rows as the table holds them; 0, 1, 2: the list column whose
// header was clicked (sort by it first; a second click on the same column reverses).
// The report goes to standard output as GetConsoleOutput() says: the "Found" header and
// one FILEFOUND line per row (control characters in names escaped), or with --null only
// each path's bytes ended by a NUL byte. Takes ResultTableLock while it reads or sorts;
// nothing happens without rows.
void ShowResults(int column);

// The sort state of the results list, kept for the whole run: the list column of the
// last sort (-1 before the first) and its direction. Guarded by ResultTableLock.
extern int SortColumn;
extern bool SortDescending;

// The parameters of the sort in progress, read by CompareResultRows: the row column
// compared (1 dirpath, 2 filename, 3 size), whether as a number, and the direction.
// Guarded by ResultTableLock.
struct ResultSortKey {
  std::size_t column = 1;
  bool numeric = false;
  bool descending = false;
};
extern ResultSortKey SortKey;

// Stores SortKey and sorts the rows of ResultTable in place with CompareResultRows
// (equal rows keep their order). The caller holds ResultTableLock; no table, no sort.
void SortResultTable(std::size_t keyColumn, bool numeric, bool descending);

// Negative, zero or positive as row rowA of table sorts before, with or after row rowB
// under SortKey. Numbers are read as decimal text (leading blanks, a sign, digits up to
// the first non-digit; none gives 0; beyond the 64-bit range the nearest end) and
// compared whole, so sizes of any magnitude sort by their value. Texts compare byte by
// byte as unsigned values, case distinguished; a prefix sorts first.
int CompareResultRows(const CArrayArraysStrings& table, std::size_t rowA, std::size_t rowB);

// The decimal value of a cell as CompareResultRows reads it.
std::int64_t ResultNumber(std::string_view text);

}  // namespace sondmark
