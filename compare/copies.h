// The list of copies: for each file of A that the comparison found a copy of in B, the
// path of one such copy, chosen the same way at every check (the shortest path, then the
// first in byte order) among the files of B that the matching rule of the mode accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compare/statements.h"
#include "compare/working_tables.h"

namespace sondmark {

// The column of a result table of copies that holds the path of the copy in B; the
// columns before it are those of a result table of unmatched files (key, dirpath,
// filename, size, checksum, key). A result table of fewer columns lists unmatched files.
inline constexpr std::size_t kCopyColumn = 6;
inline constexpr std::size_t kCopyTableColumns = 7;

// Whether path a is preferred to path b as the copy to name: the shorter, and of two as
// long the first in byte order.
bool PreferredPath(std::string_view a, std::string_view b);

// The files of filesB as candidates for the copy of a file of filesA, looked up by the
// rule of one mode: full mode, a file of the same size and checksum; quick mode, that or
// a file of the same size and modification time (as the quick rule compares times) while
// either checksum is missing, two different checksums never matching. A candidate counts
// only when both files have a known identity and these differ: a file is never its own
// copy. This mirrors CopiesInB::Look, which decides whether a copy exists. A candidate
// added as a file of A itself (the trees overlap, or B links into A) is named only when
// Choose is asked to take those too: the list is one to remove the files of A by, and a
// copy among them could be removed with them.
class CopyChooser {
 public:
  explicit CopyChooser(bool quick) : quick_(quick) {}

  // Takes a row of filesB and its full path; ofA: the file is also one of filesA.
  void Add(const WorkingRow& row, std::string_view path, bool ofA = false);
  // Orders each key's candidates by preference; call once after the last Add.
  void Settle();
  // The path of the preferred copy of row (of filesA) that the rule accepts, or nothing
  // when it accepts none; the files of A among the candidates count only with withFilesOfA.
  // The text stays valid while the chooser lives.
  std::optional<std::string_view> Choose(const WorkingRow& row, bool withFilesOfA = false) const;

 private:
  struct Candidate {
    std::int64_t nsec;
    FileIdentity file;
    bool hasChecksum;
    bool ofA;
    std::size_t pathBegin, pathSize;
  };
  struct TimeKey {
    std::int64_t size, mtime;
    bool operator==(const TimeKey&) const = default;
  };
  struct TimeKeyHash {
    std::size_t operator()(const TimeKey& key) const;
  };
  using Candidates = std::vector<std::uint32_t>;

  std::string_view PathOf(const Candidate& candidate) const {
    return std::string_view(paths_).substr(candidate.pathBegin, candidate.pathSize);
  }
  void SortByPreference(Candidates& list);
  // The first candidate of the list (ordered) that accept admits, or nullptr.
  template <typename Accept>
  const Candidate* FirstOf(const Candidates* list, const Accept& accept) const;

  bool quick_;
  std::vector<Candidate> candidates_;
  std::string paths_;
  // (size, checksum) as 8 bytes of size then the checksum's text.
  std::unordered_map<std::string, Candidates> bySum_;
  std::unordered_map<TimeKey, Candidates, TimeKeyHash> byTime_;
};

// The copies of the files of filesA that the comparison left out of the table of unmatched
// rows `unmatched` (kFirstUnmatched or kFinalUnmatched), read from the working tables of
// catalogue: a result table of kCopyTableColumns columns, one row per file of A with a
// copy, in the key order of filesA. A file of A outside that table for which the rule
// finds no copy (which the comparison's own look-ups rule out) is not listed, and counted
// in skipped; one whose every copy in B is also a file of A (the same file, by device and
// inode, as a row of filesA) is not listed either, and counted in onlyInA. Returns nullptr,
// having marked statements failed, when a statement fails.
ResultTablePtr CopiesOfMatchedFiles(Catalogue& catalogue, ComparisonStatements& statements,
                                    const char* unmatched, bool quick, std::size_t& skipped,
                                    std::size_t& onlyInA);

}  // namespace sondmark
