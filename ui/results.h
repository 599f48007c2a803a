// The results list and the report: ShowResults prints the unmatched files held in
// ResultTable as "FILEFOUND" lines on standard output and fills the results list,
// sorting first by a clicked column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sondmark {

class CArrayArraysStrings;  // catalogue/catalogue.h

// The sort state of a results list: the list column of the last sort (-1 before the
// first) and its direction. Owned by the dialog's window, kept for its whole life;
// ShowResults changes it under ResultTableLock.
struct ResultsSort {
  int column = -1;
  bool descending = false;
};

// column -1: show the rows as the table holds them; 0, 1, 2, 3 (directory, name, size,
// modification time): the list column whose header was clicked (sort by it first, a
// file whose time cannot be read before every time; a second click on the same column reverses, as
// sort, the list's sort state, remembers; without one every click sorts ascending).
// The report goes to standard output as GetConsoleOutput() says: the "Found" header and
// one FILEFOUND line per row (control characters in names escaped), or with --null only
// each path's bytes ended by a NUL byte, or with --json one JSON object per row, with the
// mtime read from the row's `files` entry on the catalogue connection (the counts object
// that ends that report is the run's end's to write). A table of copies
// (compare/copies.h) gives each row's copy too: COPYFOUND lines with both paths quoted
// (a double quote in them written \x22), a second NUL-ended path, or a "copy" field. Takes
// ResultTableLock while it reads or sorts; nothing happens without rows. listTimes unset
// (a batch run's list, which nobody sees) leaves the list's times out: each costs a
// catalogue read.
void ShowResults(int column, ResultsSort* sort = nullptr, bool listTimes = true);

// The parameters of a sort, read by CompareResultRows: the row column compared
// (1 dirpath, 2 filename, 3 size), whether as a number, and the direction.
struct ResultSortKey {
  std::size_t column = 1;
  bool numeric = false;
  bool descending = false;
};

// Sorts the rows of ResultTable in place with CompareResultRows under key (equal rows
// keep their order). held is the caller's hold of ResultTableLock; no table, no sort.
void SortResultTable(const std::unique_lock<std::mutex>& held, const ResultSortKey& key);

// Negative, zero or positive as row rowA of table sorts before, with or after row rowB
// under key. Numbers are read as decimal text (leading blanks, a sign, digits up to
// the first non-digit; none gives 0; beyond the 64-bit range the nearest end) and
// compared whole, so sizes of any magnitude sort by their value. Texts compare in
// natural order (NaturalCompare).
int CompareResultRows(const CArrayArraysStrings& table, const ResultSortKey& key, std::size_t rowA,
                      std::size_t rowB);

// Negative, zero or positive as a sorts before, with or after b in natural order: runs
// of digits compare by their value (file_111 before file_1036), other characters by
// their byte values with ASCII letters folded to lower case (alpha before Beta); texts
// equal that way compare byte by byte, so that the order stays total and only equal
// texts compare equal. A prefix sorts first.
int NaturalCompare(std::string_view a, std::string_view b);

// The rows of ResultTable, in table order, as an export file holds them: the full path
// of each file on a line of its own (csv false), or CSV with a header line
// "Directory Path,File Name,Size,Full Path" and every field in double quotes, quotes
// inside doubled (csv true). Paths keep their bytes. With only, just the rows at those
// positions of the table, in the order given (positions past its end are skipped).
// Takes ResultTableLock; no table gives no rows (CSV: the header only).
std::string ResultsExportText(bool csv,
                              std::optional<std::span<const std::size_t>> only = std::nullopt);
// Writes ResultsExportText(csv, only) to the file at path, replacing it. Returns 0, or
// the errno of the failed open, write or close.
int WriteResultsFile(const std::string& path, bool csv,
                     std::optional<std::span<const std::size_t>> only = std::nullopt);

// The decimal value of a cell as CompareResultRows reads it.
std::int64_t ResultNumber(std::string_view text);

}  // namespace sondmark
