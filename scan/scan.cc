// ScanTree, the scan pass driver: dir pass, the start of the seen-record, file pass in
// the shared transaction, and the sweep; with the tree path and the tree's SQL condition.
#include "scan/scan.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "scan/catalogue_rows.h"
#include "scan/dir_reader.h"

namespace sondmark {

namespace {

void LogText(const std::string& text) { WriteLog(LogWindow.load(), "%s", text.c_str()); }

std::string QuoteSql(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  quoted.push_back('\'');
  return quoted;
}

// Time since the scan's start in milliseconds plus 1, and files per second over it.
struct Timing {
  std::uint32_t time;
  std::uint64_t speed;
};
Timing TimingSince(std::uint32_t start, std::uint32_t files) {
  const std::uint32_t time = TickCount() - start + 1;
  return Timing{time, static_cast<std::uint64_t>(files) * 1000u / time};
}

void SetUnreadable(ScanContext& run, int index, std::vector<std::string> directories) {
  std::lock_guard lock(run.unreadableLock);
  run.unreadable[index] = std::move(directories);
}

}  // namespace

std::vector<std::string> UnreadableDirectories(ScanContext& run) {
  std::vector<std::string> all;
  {
    std::lock_guard lock(run.unreadableLock);
    for (const auto& side : run.unreadable) all.insert(all.end(), side.begin(), side.end());
  }
  std::sort(all.begin(), all.end());
  return OutermostDirectories(std::move(all));
}

std::string TreePathOf(std::string_view directory) { return AbsolutePath(directory); }

std::string TreeCondition(std::string_view treePath) {
  // No directory names no tree: the condition holds for no row.
  if (treePath.empty()) return "( 0 )";
  // Every dirpath of the tree begins with the prefix, which ends with "/". The strings
  // that begin with it are exactly those from the prefix up to (not including) the prefix
  // with its final "/" replaced by "0", the character after "/". Compared under the
  // column's NOCASE collation the range is what the dirpath index can search; compared
  // byte for byte (BINARY) it keeps only the exact prefix. Comparisons have no wildcards.
  std::string prefix(treePath);
  if (prefix.back() != '/') prefix.push_back('/');
  std::string after = prefix;
  after.back() = '0';
  const std::string low = QuoteSql(prefix);
  const std::string high = QuoteSql(after);
  return "( dirpath >= " + low + " AND dirpath < " + high + " AND dirpath >= " + low +
         " COLLATE BINARY AND dirpath < " + high + " COLLATE BINARY )";
}

void ScanTree(ScanContext& run, int side, std::string_view path, WindowHandle dialog,
              WindowHandle logBox, WindowHandle resultsList, WindowHandle dirsBox,
              WindowHandle dirsTotalBox, WindowHandle filesBox) {
  const int index = side == 0 ? 0 : 1;
  const std::string letter(1, SideLetter(side));
  DialogWindow = dialog;
  LogWindow = logBox;
  ResultsListWindow = resultsList;
  ScanDirsBox[index] = dirsBox;
  ScanFilesBox[index] = filesBox;

  SetUnreadable(run, index, {});
  if (path.empty()) {
    // An empty text names no directory; taken as a tree it would be every row of the
    // catalogue, which the sweep would then clear. Nothing is scanned.
    LogText(letter + " - No directory given: nothing scanned\n");
    run.status.NoteTrouble();
    return;
  }

  OpenCatalogue();
  const std::string tree = TreePathOf(path);
  ScanStartTick[index] = TickCount();
  WindowOps& windows = Windows();

  LogText(letter + " - Scanning dirs in directory " + tree + "\n");
  std::uint32_t filesFound = 0, unusedSeen = 0, dirsFound = 0;
  ReadDirectory(run.status, false, side, tree, tree, filesFound, unusedSeen, dirsFound, nullptr);
  if (StopRequested()) {
    LogText(letter + " - Scan stopped in directory " + tree + "\n");
    return;
  }
  windows.SetText(dirsTotalBox, std::to_string(dirsFound));
  windows.SetText(filesBox, std::to_string(filesFound));
  {
    const Timing t = TimingSince(ScanStartTick[index], filesFound);
    LogText(letter + " - Dir Scan: Files: " + std::to_string(filesFound) +
            " Dirs: " + std::to_string(dirsFound) + " Time: " + std::to_string(t.time) +
            " Speed: " + std::to_string(t.speed) + "\n");
  }

  TreeRows rows(run, tree);
  MarkTreeUnseen(rows);
  std::uint32_t newFiles = 0, seenFiles = 0, dirsRead = 0;
  int result;
  {
    const CatalogueWriteBatch batch(run.status, !rows.HadRows());
    rows.BeginFilePass();
    LogText(letter + " - Scanning files in directory " + tree + "\n");
    result =
        ReadDirectory(run.status, true, side, tree, tree, newFiles, seenFiles, dirsRead, &rows);
    rows.EndFilePass();
  }
  SetUnreadable(run, index, rows.UnreadableDirectories());
  if (StopRequested()) {
    // The rows written so far are committed and right; the files not reached keep their
    // rows as they were, so there is no sweep.
    LogText(letter + " - Scan stopped in directory " + tree + "\n");
    return;
  }
  {
    const Timing t = TimingSince(ScanStartTick[index], newFiles + seenFiles);
    LogText(letter + " - File Scan: Files: " + std::to_string(newFiles + seenFiles) +
            " Dirs: " + std::to_string(dirsRead) + " Time: " + std::to_string(t.time) +
            " Speed: " + std::to_string(t.speed) + "\n");
  }
  LogText(letter + " - Removing deleted files and old checksums\n");
  {
    const CatalogueWriteBatch batch(run.status);
    RemoveStaleRows(rows);
  }
  windows.SetText(dirsBox, std::to_string(dirsRead));
  windows.SetText(filesBox, std::to_string(newFiles) + "(" + std::to_string(seenFiles) + ")/" +
                                std::to_string(filesFound));
  if (result != 0) {
    LogText("\n" + letter + " - Could not read directory " + tree +
            ", error:" + std::to_string(result) + "\n");
  } else {
    LogText(letter + " - Added " + std::to_string(newFiles) + " new to already seen " +
            std::to_string(seenFiles) + " files in directory " + tree + "\n");
  }
}

}  // namespace sondmark
