// The hashing of the candidates: each side's rows of the sizes that ask for checksums and
// that have none yet are selected and handed to the checksum pass (compare/checksum.h),
// both sides at once, each in slices of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compare/compare.h"
#include "compare/selection.h"
#include "compare/statements.h"

namespace sondmark {

enum class PassEnd { kDone, kFailed, kStopped };

// What selects one side's candidates: the sizes they must have (a statement giving them)
// and a probe telling whether the side has rows of such sizes at all (with or without
// their checksums).
struct SideSelection {
  const char* sizes;
  const char* anyCandidate;
};

// Full mode: every row of a size that occurs on the other side; either side has such rows
// when some row of filesA and some row of filesB have the same size (the sizes of B are
// gathered once and the rows of A read until one has such a size).
inline constexpr const char* kSizeInBoth =
    "SELECT 1 FROM filesA AS A WHERE +A.size IN ( SELECT size FROM filesB ) LIMIT 1";
inline constexpr SideSelection kFullSelection[2] = {
    {"SELECT FilesB.size from filesB FilesB", kSizeInBoth},
    {"SELECT FilesA.size from filesA FilesA", kSizeInBoth}};
// Quick mode: the rows of the sizes of the files of A that the first selection left
// unmatched (temp.unmatcheda), so filesA has some exactly when a row was left unmatched;
// filesB has some when it holds a row of such a size.
inline constexpr const char* kQuickCandidatesA = "SELECT 1 FROM temp.unmatcheda LIMIT 1";
inline constexpr const char* kQuickSizes = "SELECT size FROM temp.unmatcheda";
inline constexpr SideSelection kQuickSelection[2] = {
    {kQuickSizes, kQuickCandidatesA},
    {kQuickSizes,
     "SELECT 1 FROM filesB AS B WHERE +B.size IN ( SELECT size FROM temp.unmatcheda ) LIMIT 1"}};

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

  // catalogue: whose index is paused; it must outlive the object. pauseFrom: the fewest
  // checksums that a pass must write for the pause.
  ChecksumIndexPause(Catalogue& catalogue, std::size_t pauseFrom)
      : catalogue_(catalogue), pauseFrom_(pauseFrom) {}
  ChecksumIndexPause(const ChecksumIndexPause&) = delete;
  ChecksumIndexPause& operator=(const ChecksumIndexPause&) = delete;
  ~ChecksumIndexPause() { Restore(); }

  // Drops the index when a pass is about to write toWrite checksums and it pays.
  void BeforePass(std::size_t toWrite);
  // Makes every missing index (once: later calls do nothing).
  void Restore();

 private:
  Catalogue& catalogue_;
  std::size_t pauseFrom_;
  bool dropped_ = false;
  bool restored_ = false;
};

// Selects and hashes the candidates of both sides (see SideSelection) at once, one reader
// per side where a second core is there. A side whose candidates exceed
// run.candidatesPerSlice rows (counted only when the working tables' copiedRows exceed it)
// is taken in slices of that many, so that the pass holds a bounded number of rows.
// Before each side's selection, looks for a stop request and, with logLines, logs
// "Getting Checksums for dir %c" to run's events. A side whose selection finds no row to
// hash but has rows of the asked sizes, all with their checksums, reports "0/0" as its
// kChecksums counter, as a pass over those rows would. Adds the number of rows handed to
// the pass to *hashed. kFailed when a statement failed (noted in statements), kStopped
// when stopped.
PassEnd HashSides(RunContext& run, ComparisonStatements& statements, std::uint64_t copiedRows,
                  bool logLines, const SideSelection (&selection)[2],
                  ChecksumIndexPause& indexPause, std::size_t* hashed);

// In place of HashSides when the check of kept tables found no candidate: each side's log
// line (with logLines) and the counters as HashSides would leave them.
PassEnd ShowNoCandidates(const RunContext& run, bool logLines, const NoCandidates& none);

}  // namespace sondmark
