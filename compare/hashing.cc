// The hashing of the candidates: the rows of each working table, of the sizes that ask
// for checksums, that have none yet, selected and handed to the checksum pass, both sides
// at once where the memory of the run allows.
#include "compare/hashing.h"

#include <optional>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "compare/checksum.h"
#include "platform/log.h"
#include "platform/stop.h"

namespace sondmark {

namespace {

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

// The candidates of one side: the rows of one working table whose size is in sizes and
// that have no checksum (rows with one would be passed over). When there are none, the
// box still ends at "0/0" if the side has candidates with a checksum (anyCandidate, a
// query that returns a row then). Adds the number of rows found to *hashed. Nothing when
// the comparison failed.
std::optional<Candidates> SideCandidates(RunContext& run, ComparisonStatements& comparison,
                                         const char* table, const char* sizes,
                                         const char* anyCandidate, int side, std::size_t* hashed) {
  std::optional<Candidates> candidates = SelectCandidates(CandidatesToHash(table, sizes));
  if (!comparison.Check(candidates.has_value())) return std::nullopt;
  if (candidates->empty()) {
    const bool some = comparison.Exists(anyCandidate);
    if (comparison.failed()) return std::nullopt;
    if (some) run.Events().CounterChanged(side, SideCounter::kChecksums, "0/0");
  }
  *hashed += candidates->size();
  NoteSideToHash(run.hashing, *candidates);
  return candidates;
}

// The checksum pass over the rows of one working table whose size is in sizes (see
// SideCandidates).
PassEnd HashCandidates(RunContext& run, ComparisonStatements& comparison, const char* table,
                       const char* sizes, const char* anyCandidate, int side,
                       ChecksumIndexPause& indexPause, std::size_t* hashed) {
  const std::optional<Candidates> candidates =
      SideCandidates(run, comparison, table, sizes, anyCandidate, side, hashed);
  if (!candidates) return PassEnd::kFailed;
  if (candidates->empty()) return PassEnd::kDone;
  indexPause.BeforePass(candidates->size());
  const bool finished = CalcCheckSumAndUpdate(run, table, *candidates, side);
  return finished ? PassEnd::kDone : PassEnd::kStopped;
}

// The number of candidates of one side without a checksum (as SideCandidates selects
// them); nullopt when the count failed.
std::optional<std::size_t> CountCandidates(Catalogue& catalogue, const char* table,
                                           const char* sizes) {
  const std::optional<std::int64_t> count =
      QueryInteger(catalogue, "SELECT count(*)" + CandidatesCondition(table, sizes));
  if (!count) return std::nullopt;
  return *count < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(*count));
}

// Whether the two sides are hashed at once: one reader per side needs a second core, and
// both candidate tables must fit the memory of the run (run.hashTogetherUpTo rows). The
// candidates are counted only when the working tables' rows (copiedRows, which hold
// them) do not fit already.
bool HashSidesTogether(const RunContext& run, std::uint64_t copiedRows,
                       const SideSelection (&selection)[2]) {
  if (std::thread::hardware_concurrency() < 2) return false;
  if (copiedRows <= run.hashTogetherUpTo) return true;
  const auto countA = CountCandidates(run.catalogue, kWorkingTables[0], selection[0].sizes);
  if (!countA || *countA > run.hashTogetherUpTo) return false;
  const auto countB = CountCandidates(run.catalogue, kWorkingTables[1], selection[1].sizes);
  return countB && *countA + *countB <= run.hashTogetherUpTo;
}

// Before one side's candidates are selected: false when a stop was asked for; else logs
// "Getting Checksums for dir %c" when logLines says so.
bool BeginSide(const RunContext& run, bool logLines, int side) {
  if (StopRequested()) return false;
  if (logLines) {
    run.Events().Log(side == 0 ? "Getting Checksums for dir A\n" : "Getting Checksums for dir B\n");
  }
  return true;
}

// Both sides hashed at once (one reader per side, one writer): A's candidates are
// selected and its reader starts, then B's are selected while A's are read. Neither
// side's pass writes anything that the other side's candidates depend on. Whether the
// pass pays for dropping the index of sizes and checksums is judged on A's candidates,
// before any checksum is written. logLines: log "Getting Checksums for dir %c" before
// each side's selection.
PassEnd HashBothSides(RunContext& run, ComparisonStatements& comparison, bool logLines,
                      const SideSelection (&selection)[2], ChecksumIndexPause& indexPause,
                      std::size_t* hashed) {
  std::optional<Candidates> candidates[2];
  const auto select = [&](int side) {
    if (!BeginSide(run, logLines, side)) return PassEnd::kStopped;
    candidates[side] = SideCandidates(run, comparison, kWorkingTables[side], selection[side].sizes,
                                      selection[side].anyCandidate, side, hashed);
    return candidates[side].has_value() ? PassEnd::kDone : PassEnd::kFailed;
  };
  if (const PassEnd end = select(0); end != PassEnd::kDone) return end;
  indexPause.BeforePass(candidates[0]->size());
  PassEnd selectionOfB = PassEnd::kDone;
  const bool finished = CalcCheckSumsBothSides(
      run, ChecksumSide{kWorkingTables[0], &*candidates[0], 0, 'A', nullptr},
      ChecksumSide{kWorkingTables[1], nullptr, 1, 'B', [&]() -> const Candidates* {
                     selectionOfB = select(1);
                     return selectionOfB == PassEnd::kDone ? &*candidates[1] : nullptr;
                   }});
  if (selectionOfB != PassEnd::kDone) return selectionOfB;
  return finished ? PassEnd::kDone : PassEnd::kStopped;
}

}  // namespace

PassEnd ShowNoCandidates(const RunContext& run, bool logLines, const NoCandidates& none) {
  for (const int side : {0, 1}) {
    if (!BeginSide(run, logLines, side)) return PassEnd::kStopped;
    if (none.passedOver[side]) run.Events().CounterChanged(side, SideCounter::kChecksums, "0/0");
  }
  return PassEnd::kDone;
}

void ChecksumIndexPause::BeforePass(std::size_t toWrite) {
  if (dropped_ || toWrite < pauseFrom_) return;
  const std::optional<std::int64_t> total = QueryInteger(catalogue_, "SELECT count(*) FROM files");
  if (!total || static_cast<std::int64_t>(toWrite) * kRowsPerWrittenRow < *total) return;
  dropped_ = catalogue_.ExecuteOnce("DROP INDEX IF EXISTS sizechecksum") == SQLITE_DONE;
}

void ChecksumIndexPause::Restore() {
  if (restored_) return;
  restored_ = true;
  // A failure leaves an index missing, which only costs speed: the next opening makes it.
  catalogue_.MakeMissingIndexes();
}

// Select candidates and hash, both sides: at once where HashSidesTogether says so,
// otherwise one side at a time, holding one side's rows in memory. logLines: log
// "Getting Checksums for dir %c" before each side's selection.
PassEnd HashSides(RunContext& run, ComparisonStatements& comparison, std::uint64_t copiedRows,
                  bool logLines, const SideSelection (&selection)[2],
                  ChecksumIndexPause& indexPause, std::size_t* hashed) {
  if (HashSidesTogether(run, copiedRows, selection)) {
    return HashBothSides(run, comparison, logLines, selection, indexPause, hashed);
  }
  for (const int side : {0, 1}) {
    if (!BeginSide(run, logLines, side)) return PassEnd::kStopped;
    const PassEnd end = HashCandidates(run, comparison, kWorkingTables[side], selection[side].sizes,
                                       selection[side].anyCandidate, side, indexPause, hashed);
    if (end != PassEnd::kDone) return end;
  }
  return PassEnd::kDone;
}

}  // namespace sondmark
