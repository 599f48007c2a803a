// Checks with B away: the comparison decides on B's rows as the catalogue keeps them,
// reading no file of B. Here are the selections that hash nothing of B, the files of A
// that those rows cannot decide, the guard against taking a file of A for a copy of
// itself under another device number, and the record of when each tree was last scanned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "compare/compare.h"
#include "compare/hashing.h"

namespace sondmark {

// The candidates of an offline check: B's side selects none (its files are not read).
// Full mode hashes the rows of A whose size a row of B with a stored checksum has (a row
// of B without one can decide nothing, whatever A's checksum); quick mode those of the
// sizes that its first selection left unmatched, where B has such a row.
inline constexpr const char* kNoSizes = "SELECT NULL WHERE 0";
inline constexpr const char* kNoRow = "SELECT 1 WHERE 0";
inline constexpr const char* kSizesWithChecksumInB =
    "SELECT size FROM filesB WHERE checksum IS NOT NULL AND checksum <> ''";
inline constexpr SideSelection kOfflineFullSelection[2] = {{kSizesWithChecksumInB, kSizeInBoth},
                                                           {kNoSizes, kNoRow}};
inline constexpr SideSelection kOfflineQuickSelection[2] = {
    {"SELECT size FROM temp.unmatcheda WHERE size IN ( SELECT size FROM filesB WHERE "
     "checksum IS NOT NULL AND checksum <> '' )",
     kQuickCandidatesA},
    {kNoSizes, kNoRow}};

// The number of rows of the table of unmatched rows `table` that B's rows cannot decide:
// filesB holds a row of their size without a stored checksum, which a read of B would
// have hashed. nullopt when the count fails.
std::optional<std::size_t> CountUndecided(Catalogue& catalogue, const char* table);

// Adds to the table of unmatched rows `table` every row of filesA that it does not hold
// and that filesB holds as a row with the same inode, size, modification and change times
// (to the nanosecond) on another device: with B away, such a row may be the very file of
// A seen on B's disk mounted elsewhere (device numbers change when a disk is plugged in
// again), or a block-for-block clone, and which one cannot be told. Returns the number
// of rows added, or nullopt when a statement failed.
std::optional<std::size_t> AddPossiblySelf(Catalogue& catalogue, const char* table);

// The record of scans: when the scan of a tree (its tree path, TreePathOf) last read the
// whole tree, in seconds since 1970. Kept in a table of its own, `treescans`, made when
// first needed; the `files` table is not touched. Returns false when a statement failed.
bool RecordTreeScan(Catalogue& catalogue, std::string_view treePath, std::int64_t seconds);

// Records now (seconds since 1970) as the time of the scan of side (0 or 1) of run, of
// directory (as typed), when that scan read the whole tree: nothing unreadable, nothing
// left out by the filters. A failure to record is logged; it only leaves the time unsaid.
void NoteScanIfWhole(RunContext& run, int side, std::string_view directory, std::int64_t now);

// When the tree of treePath was last scanned whole, by a scan of it or of a tree that holds
// it; nullopt when the catalogue keeps no such record.
std::optional<std::int64_t> LastScanOf(Catalogue& catalogue, std::string_view treePath);

// The first line of an offline check's report: that B (its tree path) was not read, how
// many of its files the catalogue holds (rows) and when they were last scanned (seconds
// since 1970, shown in local time, or not known; with no rows, that nothing of B is known
// at all unless a scan found it empty).
std::string OfflineHeadline(std::string_view treePathB, std::size_t rows,
                            std::optional<std::int64_t> lastScan);

}  // namespace sondmark
