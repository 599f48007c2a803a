// The list of copies: the files of filesB held as candidates by (size, checksum) and
// (size, mtime), each key's candidates ordered by preference, and the result rows of the
// files of A that have a copy, each with the path of the preferred one.
#include "compare/copies.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "platform/system.h"

namespace sondmark {

namespace {

std::string SumKey(std::int64_t size, std::string_view checksum) {
  std::string key(sizeof size, '\0');
  std::memcpy(key.data(), &size, sizeof size);
  key.append(checksum);
  return key;
}

// Whether two modification times' sub-second parts agree as the quick rule asks: either
// has none, or both are equal to the microsecond (their whole seconds are the key's).
bool SubSecondsAgree(std::int64_t a, std::int64_t b) {
  return a == 0 || b == 0 || a / 1000 == b / 1000;
}

}  // namespace

bool PreferredPath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a.compare(b) < 0;  // std::string_view compares bytes as unsigned char
}

std::size_t CopyChooser::TimeKeyHash::operator()(const TimeKey& key) const {
  std::uint64_t h = static_cast<std::uint64_t>(key.size) * 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 29) ^ static_cast<std::uint64_t>(key.mtime)) * 0xbf58476d1ce4e5b9ULL;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

void CopyChooser::Add(const WorkingRow& row, std::string_view path, bool ofA) {
  // A file of unknown identity is never taken for another file, so never for a copy.
  if (!row.file.Known()) return;
  const auto index = static_cast<std::uint32_t>(candidates_.size());
  candidates_.push_back(
      Candidate{row.nsec, row.file, !row.checksum.empty(), ofA, paths_.size(), path.size()});
  paths_.append(path);
  if (!row.checksum.empty()) bySum_[SumKey(row.size, row.checksum)].push_back(index);
  if (quick_ && row.hasTime) byTime_[TimeKey{row.size, row.mtime}].push_back(index);
}

void CopyChooser::SortByPreference(Candidates& list) {
  std::sort(list.begin(), list.end(), [this](std::uint32_t a, std::uint32_t b) {
    return PreferredPath(PathOf(candidates_[a]), PathOf(candidates_[b]));
  });
}

void CopyChooser::Settle() {
  for (auto& [key, list] : bySum_) SortByPreference(list);
  for (auto& [key, list] : byTime_) SortByPreference(list);
}

template <typename Accept>
const CopyChooser::Candidate* CopyChooser::FirstOf(const Candidates* list,
                                                   const Accept& accept) const {
  if (list == nullptr) return nullptr;
  for (const std::uint32_t index : *list) {
    if (accept(candidates_[index])) return &candidates_[index];
  }
  return nullptr;
}

std::optional<std::string_view> CopyChooser::Choose(const WorkingRow& row,
                                                    bool withFilesOfA) const {
  if (!row.file.Known()) return std::nullopt;
  const auto other = [&row, withFilesOfA](const Candidate& c) {
    return c.file.print != row.file.print && (withFilesOfA || !c.ofA);
  };
  const bool hasSum = !row.checksum.empty();
  const Candidate* bySum = nullptr;
  if (hasSum) {
    const auto found = bySum_.find(SumKey(row.size, row.checksum));
    bySum = FirstOf(found == bySum_.end() ? nullptr : &found->second, other);
  }
  const Candidate* byTime = nullptr;
  if (quick_ && row.hasTime) {
    const auto found = byTime_.find(TimeKey{row.size, row.mtime});
    // With a checksum of its own, a file of A meets by time only the files of B without
    // one: two checksums that differ rule a copy out.
    byTime = FirstOf(found == byTime_.end() ? nullptr : &found->second, [&](const Candidate& c) {
      return other(c) && !(hasSum && c.hasChecksum) && SubSecondsAgree(row.nsec, c.nsec);
    });
  }
  const Candidate* best = bySum;
  if (byTime != nullptr && (best == nullptr || PreferredPath(PathOf(*byTime), PathOf(*best)))) {
    best = byTime;
  }
  if (best == nullptr) return std::nullopt;
  return PathOf(*best);
}

ResultTablePtr CopiesOfMatchedFiles(Catalogue& catalogue, ComparisonStatements& statements,
                                    const char* unmatched, bool quick, std::size_t& skipped,
                                    std::size_t& onlyInA) {
  skipped = 0;
  onlyInA = 0;
  // The files of A, by device and inode: a file of B that is one of them is no copy to
  // remove a file of A by (it may be on the list itself).
  std::unordered_set<std::uint64_t> filesOfA;
  if (!ReadWorkingRowsAt(catalogue, kWorkingTables[0], nullptr,
                         [&filesOfA](const WorkingRow& row, std::string_view, std::string_view) {
                           if (row.file.Known()) filesOfA.insert(row.file.print);
                         })) {
    statements.Fail("the rows of A for the copies");
    return nullptr;
  }
  const std::string matchedRows =
      std::string("T.keyfiles NOT IN ( SELECT keyfiles FROM ") + unmatched + " )";
  // Only the files of B of a size that a file of A with a copy has can be named, and only
  // they are held, with their paths.
  std::vector<std::int64_t> sizes;
  {
    Statement select(catalogue.Connection(), std::string("SELECT DISTINCT size FROM ") +
                                                 kWorkingTables[0] + " AS T WHERE " + matchedRows +
                                                 " ORDER BY size");
    int rc = select.Prepared() ? SQLITE_ROW : select.PrepareCode();
    while (rc == SQLITE_ROW && (rc = select.Step()) == SQLITE_ROW) {
      sizes.push_back(sqlite3_column_int64(select.get(), 0));
    }
    if (rc != SQLITE_DONE) {
      statements.Fail("the rows of A for the copies");
      return nullptr;
    }
  }
  CopyChooser chooser(quick);
  if (!ReadWorkingRowsAt(catalogue, kWorkingTables[1], nullptr,
                         [&](const WorkingRow& row, std::string_view dir, std::string_view name) {
                           if (std::binary_search(sizes.begin(), sizes.end(), row.size)) {
                             chooser.Add(row, JoinPath(dir, name),
                                         filesOfA.count(row.file.print) > 0);
                           }
                         })) {
    statements.Fail("the rows of B for the copies");
    return nullptr;
  }
  chooser.Settle();
  auto table = std::make_unique<CArrayArraysStrings>(kCopyTableColumns);
  const bool read =
      ReadWorkingRowsAt(catalogue, kWorkingTables[0], matchedRows.c_str(),
                        [&](const WorkingRow& row, std::string_view dir, std::string_view name) {
                          const std::optional<std::string_view> copy = chooser.Choose(row);
                          if (!copy) {
                            ++(chooser.Choose(row, true) ? onlyInA : skipped);
                            return;
                          }
                          const std::string key = std::to_string(row.keyfiles);
                          const std::string size = std::to_string(row.size);
                          table->AppendRow({key, dir, name, size, row.checksum, key, *copy});
                        });
  if (!read) {
    statements.Fail("the rows of A for the copies");
    return nullptr;
  }
  return table;
}

}  // namespace sondmark
