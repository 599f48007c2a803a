// The selection of the files of A that have no copy in B: each row of filesA looked up in
// B's look-up sets, the unmatched rows kept in temporary tables of the comparison, and the
// early selection that the check of kept working tables makes on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "compare/match_sets.h"
#include "compare/working_tables.h"

namespace sondmark {

// A row of filesA that the rule leaves unmatched: its keyfiles and size, and whether rows
// of filesB would have matched it but stand for the file itself (itself).
struct UnmatchedRow {
  std::int64_t keyfiles;
  std::int64_t size;
  bool itself;
};
using UnmatchedRows = std::vector<UnmatchedRow>;

// Looks row (of filesA) up in copies, and adds it to unmatched when it has no copy.
void SelectRow(CopiesInB& copies, const WorkingRow& row, UnmatchedRows& unmatched);

// The rows of filesA (only those whose size is in the list or statement sizes, when given)
// that have no copy in copies; nullopt when a statement fails.
std::optional<UnmatchedRows> SelectUnmatched(Catalogue& catalogue, CopiesInB& copies,
                                             const char* sizes);

// The temporary tables of unmatched rows ( keyfiles, size, itself ): the first selection
// of quick mode and the final one.
inline constexpr const char* kFirstUnmatched = "temp.unmatcheda";
inline constexpr const char* kFinalUnmatched = "temp.unmatchedfinal";

// Fills the temporary table target ( keyfiles, size, itself ), made anew, with rows.
// Returns false, having written nothing that counts, when a statement fails.
bool StoreUnmatched(Catalogue& catalogue, const UnmatchedRows& rows, const char* target);

// Drops the temporary tables of unmatched rows of catalogue when made and when it goes;
// catalogue must outlive it.
class UnmatchedTables {
 public:
  explicit UnmatchedTables(Catalogue& catalogue) : catalogue_(catalogue) { Drop(); }
  ~UnmatchedTables() { Drop(); }
  UnmatchedTables(const UnmatchedTables&) = delete;
  UnmatchedTables& operator=(const UnmatchedTables&) = delete;

 private:
  void Drop();

  Catalogue& catalogue_;
};

// The statement of the result rows (key, dirpath, filename, size, checksum, key of
// `files`) of the files whose keys a table of unmatched rows holds.
std::string RowsOfUnmatched(const char* table);

// The number of rows of a table of unmatched rows that rows of filesB would have matched
// but for being the file itself; 0 when the count fails.
std::size_t CountReachedAsThemselves(Catalogue& catalogue, const char* table);

// The first selection of the mode's rule, worked out while CopyTrees checks working tables
// that hold their copies already: the rows of filesB are taken into copies as they are
// checked, then each row of filesA is looked up as it is checked. Once CopyTrees has
// ended, Settle says what came of it: copiesReady when B's table was kept (copies then
// holds all its rows), ready when A's was too (unmatched then holds the rows of filesA
// without a copy).
//
// The check also gathers the sizes that tell whether the mode has candidates at all
// (NoCandidates). When there is none, as after a check of an unchanged pair, nothing is
// selected or hashed, and unmatched is the answer, since no checksum can change before it
// is read.
struct EarlySelection {
  explicit EarlySelection(bool fullMode) : full(fullMode), copies(!fullMode) {}

  bool full;
  CopiesInB copies;
  bool copiesReady = false;
  bool ready = false;
  UnmatchedRows unmatched;

  // Takes a row of filesB.
  void TakeRowOfB(const WorkingRow& row);
  // Looks a row of filesA up.
  void TakeRowOfA(const WorkingRow& row);
  // Makes room in copies for the rows of filesB if its table is kept.
  void Reserve(Catalogue& catalogue);
  // Takes what the copy did: whether the rows taken are complete.
  void Settle(const CopiedTrees& copied);

  // Once ready: whether the mode has a candidate, a row without a checksum of a size that
  // asks for checksums (full mode: a size of the other side; quick mode: the size of an
  // unmatched row of filesA). passedOver[side]: whether that side has rows of such a size
  // (all with their checksums when there is no candidate).
  bool Candidates(bool (&passedOver)[2]);

 private:
  // The sizes of each side's rows, and of those without a checksum.
  std::vector<std::int64_t> sizesA, sizesAWithoutChecksum, sizesB, sizesBWithoutChecksum;
};

// What the check of kept working tables tells about the candidates: that there are none,
// and which sides have rows of the sizes that ask for checksums, all with them.
struct NoCandidates {
  bool known = false;
  bool passedOver[2] = {false, false};
};

// What early tells; nothing known unless both tables were kept and neither side has a
// candidate.
NoCandidates TakeNoCandidates(EarlySelection& early);

}  // namespace sondmark
