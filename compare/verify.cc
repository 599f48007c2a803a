// The check of the stored checksums: the rows of a working table that hold one are handed
// to the checksum pass as rows without one, and the checksums it takes are compared with
// the stored ones.
#include "compare/verify.h"

#include <string>
#include <unordered_map>

#include "compare/checksum.h"
#include "compare/working_tables.h"
#include "platform/console.h"

namespace sondmark {

namespace {

constexpr const char* kWithChecksum = " WHERE checksum IS NOT NULL AND checksum <> ''";

// keyfiles -> the checksum of every row of table that holds one; false when the read failed.
bool ReadChecksums(Catalogue& catalogue, const std::string& table,
                   std::unordered_map<std::int64_t, std::string>& checksums) {
  sqlite3* db = catalogue.Connection();
  Statement select(db, "SELECT keyfiles, checksum FROM " + table + kWithChecksum);
  if (!select.Prepared()) return false;
  const ConnectionHold hold(db);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    checksums[sqlite3_column_int64(select.get(), 0)] = std::string(ColumnText(select.get(), 1));
  }
  return rc == SQLITE_DONE;
}

// Clears the stored checksum of the row key of `files` where it is still old: a read too
// recent to keep left it there, and it no longer stands for the content.
void ClearOldChecksum(Catalogue& catalogue, std::int64_t key, const std::string& old) {
  Statement update(catalogue.Connection(),
                   "UPDATE files SET checksum = NULL WHERE key = ?1 AND checksum = ?2");
  if (!update.Prepared()) return;
  sqlite3_bind_int64(update.get(), 1, key);
  sqlite3_bind_text(update.get(), 2, old.data(), static_cast<int>(old.size()), SQLITE_TRANSIENT);
  update.Step();
}

}  // namespace

std::optional<Verified> VerifyStoredChecksums(RunContext& run, ComparisonStatements& statements,
                                              int side, bool& stopped) {
  stopped = false;
  const std::string table = kWorkingTables[side];
  std::unordered_map<std::int64_t, std::string> stored;
  if (!statements.Check(ReadChecksums(run.catalogue, table, stored))) return std::nullopt;
  Verified verified;
  if (stored.empty()) return verified;
  std::optional<Candidates> candidates =
      SelectCandidates("SELECT key, dirpath, filename, size, checksum, keyfiles, mtime, mtimensec, "
                       "ctime, ctimensec, device, inode FROM " +
                       table + kWithChecksum + " ORDER BY key");
  if (!statements.Check(candidates.has_value())) return std::nullopt;
  // Nothing is decided on a stored checksum from here on: a file that cannot be read again
  // is left without one.
  statements.Execute(("UPDATE " + table + " SET checksum = NULL" + kWithChecksum).c_str());
  if (statements.failed()) return std::nullopt;
  for (Candidate& candidate : *candidates) candidate.hasChecksum = false;
  verified.read = candidates->size();
  LogTo(run.Events(), "Verifying %zu stored checksums of dir %c\n", verified.read,
        side == 0 ? 'A' : 'B');
  if (!CalcCheckSumAndUpdate(run, table, *candidates, side)) {
    stopped = true;
    return std::nullopt;
  }
  // The new checksums against the stored ones.
  Statement select(run.catalogue.Connection(),
                   "SELECT keyfiles, checksum, dirpath, filename FROM " + table + kWithChecksum);
  if (!statements.Check(select.Prepared())) return std::nullopt;
  struct Changed {
    std::int64_t keyfiles;
    std::string path;
  };
  std::vector<Changed> changed;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    const auto old = stored.find(sqlite3_column_int64(select.get(), 0));
    if (old == stored.end() || old->second == ColumnText(select.get(), 1)) continue;
    changed.push_back(
        {old->first, RowFullPath(ColumnText(select.get(), 2), ColumnText(select.get(), 3))});
  }
  if (!statements.Check(rc == SQLITE_DONE)) return std::nullopt;
  select.Finalize();
  for (const Changed& file : changed) {
    ClearOldChecksum(run.catalogue, file.keyfiles, stored[file.keyfiles]);
    run.Events().Log("changed without a trace: " + EscapeText(file.path) + "\n");
    WriteStandardError("changed without a trace: " + EscapeText(file.path) + "\n");
  }
  verified.changed = changed.size();
  if (verified.changed > 0) run.status.NoteTrouble();
  return verified;
}

}  // namespace sondmark
