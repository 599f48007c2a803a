// Every file of one tree with its checksum (ChecksumTree), and the comparison of a tree
// against a manifest's sums built on it.
#include "compare/tree_checksums.h"

#include <mutex>

#include "catalogue/catalogue.h"
#include "compare/checksum.h"
#include "compare/unkept_change_times.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "scan/scan.h"

namespace sondmark {

namespace {

// The temporary table of the tree's files while they are hashed: the checksum pass
// writes each checksum into it (by key) as into `files` (by keyfiles). A plain name, as
// the checksum pass names its tables; the temporary table hides none of the catalogue's.
constexpr const char* kTreeTable = "treefiles";

// The directory whose rows are in the tree of treePath, as UnreadableDirectories names it.
std::string TopAsListed(std::string treePath) {
  if (treePath.empty() || treePath.back() != '/') treePath.push_back('/');
  return treePath;
}

bool Execute(RunContext& run, const std::string& sql) {
  const int rc = run.catalogue.ExecuteOnce(sql);
  if (rc == SQLITE_DONE || rc == SQLITE_OK) return true;
  WriteLog(kNoWindow, "SQL Unknown Error: %d, %s\n", rc,
           sqlite3_errmsg(run.catalogue.Connection()));
  run.status.NoteTrouble();
  return false;
}

// Fills the tree's table with its rows that take part: size above 0, kept by the run's
// filters, outside the directories that could not be read; the checksums of the devices
// in unkept are left out, so that those files are read again.
bool FillTreeTable(RunContext& run, int side, const std::string& treePath,
                   const std::vector<std::string>& unreadable,
                   const std::vector<std::int64_t>& unkept) {
  if (!Execute(run, std::string("DROP TABLE IF EXISTS temp.") + kTreeTable) ||
      !Execute(run, std::string("CREATE TEMP TABLE ") + kTreeTable +
                        " ( key INTEGER PRIMARY KEY, keyfiles INTEGER, dirpath TEXT, filename "
                        "TEXT, size INTEGER, checksum TEXT, mtime, mtimensec, ctime, ctimensec, "
                        "device, inode )")) {
    return false;
  }
  std::string checksum = "CAST( checksum AS TEXT )";
  if (!unkept.empty()) {
    std::string list;
    for (const std::int64_t device : unkept) {
      list += (list.empty() ? "" : ", ") + std::to_string(device);
    }
    checksum = "CASE WHEN +device IN ( " + list + " ) THEN NULL ELSE " + checksum + " END";
  }
  std::string sql = std::string("INSERT INTO temp.") + kTreeTable +
                    " ( keyfiles, dirpath, filename, size, checksum, mtime, mtimensec, ctime, "
                    "ctimensec, device, inode ) SELECT key, dirpath, filename, CAST( size AS "
                    "INTEGER ), " +
                    checksum +
                    ", mtime, mtimensec, ctime, ctimensec, device, inode FROM files WHERE ( " +
                    TreeCondition(treePath) + " ) AND ( size > 0 )" + LeftOutCondition(run, side);
  if (!unreadable.empty()) {
    if (!FillDirectoryRanges("treeunreadable", unreadable)) {
      run.status.NoteTrouble();
      return false;
    }
    sql += OutsideDirectoryRanges("treeunreadable");
  }
  // The checksum pass opens each directory once for a run of rows in it.
  sql += " ORDER BY dirpath, filename";
  if (!Execute(run, sql)) return false;
  // A checksum that is not 40 hex digits (a damaged row) is no checksum.
  return Execute(run, std::string("UPDATE temp.") + kTreeTable +
                          " SET checksum = NULL WHERE length( checksum ) != 40 OR checksum GLOB "
                          "'*[^0-9A-Fa-f]*'");
}

std::optional<std::vector<TreeFile>> ReadTreeTable(RunContext& run) {
  Statement select(
      run.catalogue.Connection(),
      std::string("SELECT keyfiles, dirpath, filename, size, checksum, device, inode FROM temp.") +
          kTreeTable + " ORDER BY dirpath, filename");
  std::vector<TreeFile> files;
  int rc = SQLITE_ERROR;
  if (select.Prepared()) {
    while ((rc = select.Step()) == SQLITE_ROW) {
      sqlite3_stmt* row = select.get();
      TreeFile file;
      file.key = sqlite3_column_int64(row, 0);
      file.dirpath = std::string(ColumnText(row, 1));
      file.filename = std::string(ColumnText(row, 2));
      file.size = sqlite3_column_int64(row, 3);
      file.checksum = std::string(ColumnText(row, 4));
      file.identityKnown = sqlite3_column_type(row, 5) == SQLITE_INTEGER &&
                           sqlite3_column_type(row, 6) == SQLITE_INTEGER;
      if (file.identityKnown) {
        file.device = sqlite3_column_int64(row, 5);
        file.inode = sqlite3_column_int64(row, 6);
      }
      files.push_back(std::move(file));
    }
  }
  if (rc != SQLITE_DONE) {
    WriteLog(kNoWindow, "SQL Unknown Error: %d, %s\n", rc,
             sqlite3_errmsg(run.catalogue.Connection()));
    run.status.NoteTrouble();
    return std::nullopt;
  }
  return files;
}

}  // namespace

bool HashTree(RunContext& run, int side, std::string_view directory, std::string_view who,
              const std::function<bool(std::int64_t size)>& wanted) {
  ScanTree(run, side, directory);
  if (StopRequested()) {
    run.status.NoteTrouble();
    return false;
  }
  const std::string treePath = TreePathOf(directory);
  const std::vector<std::string> unreadable = UnreadableDirectories(run);
  for (const std::string& listed : unreadable) {
    if (listed == TopAsListed(treePath)) return false;
  }
  if (!run.catalogue.Connection()) {
    run.status.NoteTrouble();
    return false;
  }
  const std::vector<std::int64_t> unkept =
      TreeDevicesWithoutChangeTimes(run.catalogue, directory, who);
  if (!FillTreeTable(run, side, treePath, unreadable, unkept)) return false;

  std::optional<Candidates> rows = SelectCandidates(
      std::string("SELECT key, dirpath, filename, size, checksum, keyfiles, mtime, mtimensec, "
                  "ctime, ctimensec, device, inode FROM temp.") +
      kTreeTable + " WHERE checksum IS NULL OR checksum = '' ORDER BY key");
  if (!rows) {
    run.status.NoteTrouble();
    return false;
  }
  if (wanted) {
    std::erase_if(*rows, [&wanted](const Candidate& row) { return !wanted(row.recorded.size); });
  }
  if (!rows->empty()) {
    NoteSideToHash(run.hashing, *rows);
    if (!CalcCheckSumAndUpdate(run, kTreeTable, *rows, side)) {
      run.status.NoteTrouble();
      return false;
    }
  }
  // A first scan leaves some of the catalogue's indexes to be made after its hashing.
  run.catalogue.MakeMissingIndexes();
  return true;
}

std::optional<std::vector<TreeFile>> ChecksumTree(
    RunContext& run, int side, std::string_view directory, std::string_view who,
    const std::function<bool(std::int64_t size)>& wanted) {
  if (!HashTree(run, side, directory, who, wanted)) return std::nullopt;
  return ReadTreeTable(run);
}

int FindFilesMissingFromManifest(RunContext& run, std::string_view directoryA,
                                 const ManifestSums& sums, bool hashAll) {
  const std::optional<std::vector<TreeFile>> files =
      ChecksumTree(run, 0, directoryA, "A",
                   [&sums, hashAll](std::int64_t size) { return hashAll || sums.HasSize(size); });
  if (!files) return -1;
  auto table = std::make_unique<CArrayArraysStrings>(4);
  for (const TreeFile& file : *files) {
    // A file without a checksum cannot be shown to have a copy: it is listed.
    if (sums.Has(file.size, file.checksum)) continue;
    const std::string key = std::to_string(file.key), size = std::to_string(file.size);
    table->AppendRow({key, file.dirpath, file.filename, size});
  }
  const int found = static_cast<int>(table->GetSize());
  {
    std::lock_guard lock(run.catalogue.resultTableLock);
    run.catalogue.resultTable = std::move(table);
  }
  run.Events().ResultReady();
  return found;
}

}  // namespace sondmark
