// The selection of the files of A that have no copy in B, and the early selection that the
// check of kept working tables makes.
#include "compare/selection.h"

#include <algorithm>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/transaction.h"
#include "compare/statements.h"

namespace sondmark {

void SelectRow(CopiesInB& copies, const WorkingRow& row, UnmatchedRows& unmatched) {
  const Found found = copies.Look(row);
  if (found != Found::kCopy) {
    unmatched.push_back(UnmatchedRow{row.keyfiles, row.size, found == Found::kItself});
  }
}

std::optional<UnmatchedRows> SelectUnmatched(Catalogue& catalogue, CopiesInB& copies,
                                             const char* sizes) {
  UnmatchedRows unmatched;
  if (!ReadWorkingRows(catalogue, kWorkingTables[0], sizes,
                       [&](const WorkingRow& row) { SelectRow(copies, row, unmatched); })) {
    return std::nullopt;
  }
  return unmatched;
}

bool StoreUnmatched(Catalogue& catalogue, const UnmatchedRows& rows, const char* target) {
  sqlite3* db = catalogue.Connection();
  const std::string drop = std::string("DROP TABLE IF EXISTS ") + target;
  // Keyed by keyfiles, so that "key IN ( SELECT keyfiles ... )" walks the table itself
  // rather than a sorted copy of it.
  const std::string create = std::string("CREATE TEMP TABLE ") + target +
                             " ( keyfiles INTEGER PRIMARY KEY, size, itself INTEGER )";
  if (catalogue.ExecuteOnce(drop) != SQLITE_DONE || catalogue.ExecuteOnce(create) != SQLITE_DONE) {
    return false;
  }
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

void UnmatchedTables::Drop() {
  RunIgnoringResult(catalogue_, "DROP TABLE IF EXISTS temp.unmatcheda");
  RunIgnoringResult(catalogue_, "DROP TABLE IF EXISTS temp.unmatchedfinal");
}

std::string RowsOfUnmatched(const char* table) {
  return std::string("SELECT key, dirpath, filename, size, checksum, key FROM files WHERE "
                     "files.key IN ( SELECT keyfiles FROM ") +
         table + " )";
}

std::size_t CountReachedAsThemselves(Catalogue& catalogue, const char* table) {
  const std::optional<std::int64_t> count =
      QueryInteger(catalogue, std::string("SELECT count(*) FROM ") + table + " WHERE itself = 1");
  return count ? static_cast<std::size_t>(std::max<std::int64_t>(0, *count)) : 0;
}

// ---- the early selection ------------------------------------------------------------

namespace {

void NoteSize(const WorkingRow& row, std::vector<std::int64_t>& sizes,
              std::vector<std::int64_t>& withoutChecksum) {
  sizes.push_back(row.size);
  if (row.checksum.empty()) withoutChecksum.push_back(row.size);
}

void SortSizes(std::vector<std::int64_t>& sizes) {
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
}

// Whether some size of sizes is one of sortedSizes.
bool Meets(const std::vector<std::int64_t>& sizes, const std::vector<std::int64_t>& sortedSizes) {
  return std::any_of(sizes.begin(), sizes.end(), [&sortedSizes](std::int64_t size) {
    return std::binary_search(sortedSizes.begin(), sortedSizes.end(), size);
  });
}

}  // namespace

void EarlySelection::TakeRowOfB(const WorkingRow& row) {
  copies.Add(row);
  NoteSize(row, sizesB, sizesBWithoutChecksum);
}

void EarlySelection::TakeRowOfA(const WorkingRow& row) {
  SelectRow(copies, row, unmatched);
  NoteSize(row, sizesA, sizesAWithoutChecksum);
}

void EarlySelection::Reserve(Catalogue& catalogue) {
  copies.Reserve(RowsOfKeptTable(catalogue.Connection(), kWorkingTables[1]));
}

void EarlySelection::Settle(const CopiedTrees& copied) {
  copiesReady = copied.handed[1];
  ready = copiesReady && copied.handed[0];
}

bool EarlySelection::Candidates(bool (&passedOver)[2]) {
  SortSizes(sizesA);
  SortSizes(sizesB);
  if (full) {
    passedOver[0] = passedOver[1] = Meets(sizesA, sizesB);
    return Meets(sizesAWithoutChecksum, sizesB) || Meets(sizesBWithoutChecksum, sizesA);
  }
  std::vector<std::int64_t> asked;
  asked.reserve(unmatched.size());
  for (const UnmatchedRow& row : unmatched) asked.push_back(row.size);
  SortSizes(asked);
  passedOver[0] = !asked.empty();
  passedOver[1] = Meets(sizesB, asked);
  return Meets(sizesAWithoutChecksum, asked) || Meets(sizesBWithoutChecksum, asked);
}

NoCandidates TakeNoCandidates(EarlySelection& early) {
  NoCandidates answer;
  answer.known = early.ready && !early.Candidates(answer.passedOver);
  return answer;
}

}  // namespace sondmark
