// The hashing of the candidates: the rows of each working table, of the sizes that ask
// for checksums, that have none yet, selected slice by slice and handed to the checksum
// pass, both sides at once.
#include "compare/hashing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_health.h"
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
         CandidatesCondition(table, sizes);
}

// The number of candidates of one side without a checksum (as CandidatesToHash selects
// them) and the sum of their recorded sizes; nullopt when the count failed (logged and
// noted as the query runner does it).
struct CandidateCount {
  std::size_t rows = 0;
  std::uint64_t bytes = 0;
};
std::optional<CandidateCount> CountCandidates(const RunContext& run, const char* table,
                                              const char* sizes) {
  sqlite3* db = run.catalogue.Connection();
  Statement count(db, "SELECT count(*), sum(CASE WHEN typeof(size) = 'integer' AND size > 0 "
                      "THEN size END)" +
                          CandidatesCondition(table, sizes));
  const int rc = count.Prepared() ? count.Step() : count.PrepareCode();
  if (rc != SQLITE_ROW) {
    LogTo(run.Events(), "SQL Unknown Error: %d, %s\n", rc,
          db ? sqlite3_errmsg(db) : "no catalogue connection");
    NoteCatalogueFailure(db, rc == SQLITE_OK ? SQLITE_ERROR : rc, false);
    return std::nullopt;
  }
  const std::int64_t rows = sqlite3_column_int64(count.get(), 0);
  const std::int64_t bytes = sqlite3_column_int64(count.get(), 1);
  return CandidateCount{static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)),
                        static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))};
}

// One side's candidates, taken from its working table a slice of at most sliceRows rows
// at a time, in key order, so that however many there are only a slice is held. The
// sizes asked for are gathered once into a temporary table with an index (the sizes
// statement would otherwise be run again for each slice); each slice then reads on from
// the key where the last one ended. The pass writes only checksums of rows already
// taken, so the rows that a later slice selects are those that one selection of all
// would have given. Used on one thread at a time: the calling thread makes it and takes
// the first slice, the side's reader the rest.
class SideSlices {
 public:
  // run: the run whose catalogue is read and whose events get the failure lines.
  SideSlices(RunContext& run, int side, const char* table)
      : catalogue_(run.catalogue),
        events_(run.Events()),
        side_(side),
        table_(table),
        sliceRows_(run.candidatesPerSlice) {}
  SideSlices(const SideSlices&) = delete;
  SideSlices& operator=(const SideSlices&) = delete;
  ~SideSlices() {
    if (sizesMade_) RunIgnoringResult(catalogue_, DropSizes().c_str());
  }

  // Gathers the sizes (the statement sizes) for slicing; false when that failed.
  bool MakeSizes(const char* sizes) {
    sizesMade_ = true;
    RunIgnoringResult(catalogue_, DropSizes().c_str());
    const std::string name = SizesTable();
    return catalogue_.ExecuteOnce("CREATE TEMP TABLE " + name + " ( size INTEGER UNIQUE )") ==
               SQLITE_DONE &&
           catalogue_.ExecuteOnce("INSERT OR IGNORE INTO temp." + name +
                                  " SELECT DISTINCT size FROM ( " + sizes +
                                  " ) WHERE size IS NOT NULL") == SQLITE_DONE;
  }
  // The first candidates, as the statement sizes selects them: all of them, or at most a
  // slice's rows when limited.
  const Candidates* First(const char* sizes, bool limited) {
    std::string sql = CandidatesToHash(table_, sizes) + " ORDER BY key";
    if (limited) sql += " LIMIT " + std::to_string(sliceRows_);
    slice_ = SelectCandidates(sql, events_);
    return Taken();
  }
  // The statement of the sizes that MakeSizes gathered.
  std::string GatheredSizes() const { return "SELECT size FROM temp." + SizesTable(); }
  // The next slice (empty when none is left), after MakeSizes.
  const Candidates* Next() {
    const std::string sizes = GatheredSizes();
    slice_.reset();  // the slice before is seen to: its memory goes first
    slice_ = SelectCandidates(CandidatesToHash(table_, sizes.c_str()) + " AND key > " +
                                  std::to_string(lastKey_) + " ORDER BY key LIMIT " +
                                  std::to_string(sliceRows_),
                              events_);
    return Taken();
  }
  // Whether a selection failed (read after the pass, on the calling thread).
  bool failed() const { return failed_; }

 private:
  std::string SizesTable() const { return side_ == 0 ? "hashsizesa" : "hashsizesb"; }
  std::string DropSizes() const { return "DROP TABLE IF EXISTS temp." + SizesTable(); }
  const Candidates* Taken() {
    if (!slice_) {
      failed_ = true;
      return nullptr;
    }
    if (!slice_->empty()) lastKey_ = slice_->back().key;
    return &*slice_;
  }

  Catalogue& catalogue_;
  CheckEvents& events_;
  int side_;
  const char* table_;
  std::size_t sliceRows_;
  bool sizesMade_ = false;
  bool failed_ = false;
  std::int64_t lastKey_ = 0;
  std::optional<Candidates> slice_;
};

// Before one side's candidates are selected: false when a stop was asked for; else logs
// "Getting Checksums for dir %c" when logLines says so.
bool BeginSide(const RunContext& run, bool logLines, int side) {
  if (StopRequested()) return false;
  if (logLines) {
    run.Events().Log(side == 0 ? "Getting Checksums for dir A\n" : "Getting Checksums for dir B\n");
  }
  return true;
}

// One side made ready for the pass: its first slice, or all of its candidates, and their
// count. Only a first slice that comes back full (possible only when the working tables'
// copiedRows exceed a slice) has more behind it: then the sizes are gathered and the
// candidates counted for the side's totals. A side without candidates reports "0/0"
// as its kChecksums counter when it has candidates with their checksums (anyCandidate).
// Adds the count to *hashed and notes the bytes to read. False when a statement failed.
bool PrepareSide(RunContext& run, ComparisonStatements& comparison, std::uint64_t copiedRows,
                 int side, const SideSelection& selection, SideSlices& slices, ChecksumSide* pass,
                 std::size_t* hashed) {
  const char* table = kWorkingTables[side];
  const std::size_t sliceRows = std::max<std::size_t>(run.candidatesPerSlice, 1);
  const bool limited = copiedRows > sliceRows;
  pass->rows = slices.First(selection.sizes, limited);
  if (!comparison.Check(pass->rows != nullptr)) return false;
  if (limited && pass->rows->size() == sliceRows) {
    if (!comparison.Check(slices.MakeSizes(selection.sizes))) return false;
    const std::optional<CandidateCount> count =
        CountCandidates(run, table, slices.GatheredSizes().c_str());
    if (!comparison.Check(count.has_value())) return false;
    pass->next = [&slices] { return slices.Next(); };
    pass->total = count->rows;
    run.hashing.NoteSide(count->bytes);
  } else {
    NoteSideToHash(run.hashing, *pass->rows);
  }
  const std::size_t total = std::max(pass->total, pass->rows->size());
  if (total == 0) {
    const bool some = comparison.Exists(selection.anyCandidate);
    if (comparison.failed()) return false;
    if (some) run.Events().CounterChanged(side, SideCounter::kChecksums, "0/0");
  }
  *hashed += total;
  return true;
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

// Select candidates and hash, both sides at once (one reader per side, one writer; one
// after the other on a single core), each side's candidates in slices when they exceed
// one. Whether the pass pays for dropping the index of sizes and checksums is judged on
// A's candidates, before any checksum is written. logLines: log "Getting Checksums for
// dir %c" before each side's selection.
PassEnd HashSides(RunContext& run, ComparisonStatements& comparison, std::uint64_t copiedRows,
                  bool logLines, const SideSelection (&selection)[2],
                  ChecksumIndexPause& indexPause, std::size_t* hashed) {
  SideSlices slices[2] = {{run, 0, kWorkingTables[0]}, {run, 1, kWorkingTables[1]}};
  ChecksumSide sides[2] = {{kWorkingTables[0], nullptr, 0, 'A', nullptr, 0},
                           {kWorkingTables[1], nullptr, 1, 'B', nullptr, 0}};
  for (const int side : {0, 1}) {
    if (!BeginSide(run, logLines, side)) return PassEnd::kStopped;
    if (!PrepareSide(run, comparison, copiedRows, side, selection[side], slices[side], &sides[side],
                     hashed)) {
      return PassEnd::kFailed;
    }
  }
  indexPause.BeforePass(std::max(sides[0].total, sides[0].rows->size()));
  const bool finished = CalcCheckSumsBothSides(run, sides[0], sides[1]);
  if (!comparison.Check(!slices[0].failed() && !slices[1].failed())) return PassEnd::kFailed;
  return finished ? PassEnd::kDone : PassEnd::kStopped;
}

}  // namespace sondmark
