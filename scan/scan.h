// The scan of one directory tree: ScanTree brings the tree's rows of the catalogue up to
// date (dir pass, marking, file pass in one transaction, sweep), with ReadDirectory
// walking the tree and the row writes of catalogue_rows.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_context.h"

namespace sondmark {

// Scans one side (0 for A, 1 for B) for the run run of directory path (as typed; made absolute and
// lexically normal here), reporting its counters and log lines to run's events.
// An empty path is refused before any catalogue step. Looks for a stop request
// (platform/stop.h) between entries and then ends its transaction early. When the top
// directory cannot be opened, no row of the tree is swept; directories below it that
// cannot be read keep their rows too (see UnreadableDirectories).
void ScanTree(ScanContext& run, int side, std::string_view path);

// The part of the condition of side's rows (0 for A, 1 for B) that the run's filters add
// to the copy of the tree's rows into the comparison: " AND ..." terms that leave out the
// sizes outside the run's range and what the side's scan left out (LeftOutDirectories,
// LeftOutKeys), or "" when nothing is left out. Fills the temporary tables
// temp.leftoutdirsN and temp.leftoutkeysN (N the side) of the catalogue's connection,
// which the condition reads, so that it holds only on that connection; when a table
// cannot be filled, the condition holds for no row. Call it from the comparison's thread
// after both scans.
std::string LeftOutCondition(ScanContext& run, int side);

// Makes the temporary table temp.<table> of the catalogue's connection anew, holding the
// directories (dirpaths ending with "/", none inside another) as the ranges [low, high)
// of the dirpaths of their trees. Returns false when a statement failed.
bool FillDirectoryRanges(const std::string& table, const std::vector<std::string>& directories);
// The condition (beginning with " AND") that a row of `files` lies in none of the
// directories of temp.<table>.
std::string OutsideDirectoryRanges(std::string_view table);

// The tree path of a directory as typed: its absolute, lexically normal form, a trailing
// separator kept. The rows of the tree are those whose dirpath begins with it and "/".
std::string TreePathOf(std::string_view directory);

// An SQL condition on the column dirpath, true exactly for the rows of the tree of
// treePath (byte-exact; no character acts as a wildcard; quotes doubled).
std::string TreeCondition(std::string_view treePath);

// The directories that the last scan of either side of the run could not read completely (a top
// that could not be opened included), each ending with "/", none inside another, sorted:
// their rows are not known to match their files, so the comparison leaves them out. A
// scan clears its side's list when it starts.
std::vector<std::string> UnreadableDirectories(ScanContext& run);

}  // namespace sondmark
