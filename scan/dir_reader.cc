// ReadDirectory and RecordFoundFile. The walk keeps its own stack of directories instead
// of recursing, so that a tree thousands of levels deep costs heap, not thread stack; the
// order of reading, counting and logging is that of a recursive walk.
#include "scan/dir_reader.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_enum.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"

namespace sondmark {

char SideLetter(int side) { return side == 0 ? 'A' : 'B'; }

std::string_view FileTypeOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

namespace {

int SideIndex(int side) { return side == 0 ? 0 : 1; }

std::string Counts(std::uint32_t fileCount, std::uint32_t seenCount) {
  return std::to_string(fileCount) + " (" + std::to_string(seenCount) + ")";
}

// The end of one directory, read or not: the running totals in the log and the boxes.
void ShowDirectoryDone(ScanContext& run, int side, const std::string& dirPath,
                       std::uint32_t fileCount, std::uint32_t seenCount, std::uint32_t dirCount) {
  CheckEvents& events = run.Events();
  events.LogLine("Added " + Counts(fileCount, seenCount) + " files in directory " + dirPath + "\n",
                 true);
  events.CounterChanged(SideIndex(side), SideCounter::kDirsRead, std::to_string(dirCount));
  events.CounterChanged(SideIndex(side), SideCounter::kFiles, Counts(fileCount, seenCount));
}

std::string ReasonOf(int error) {
  const std::optional<std::string> text = SystemErrorText(error);
  return text ? *text : "error " + std::to_string(error);
}

// The log gets the system's report; standard error names the directory once, through the
// trouble record, and so gets no box of its own when no window shows boxes.
void ReportUnreadable(RunStatus& trouble, const std::string& dirPath, int error) {
  SetLastErrorCode(error);
  ReportLastError("FindFirstFileW", MessageBoxesHaveAHandler(), dirPath);
  trouble.NoteUnreadableItem(RunStatus::Item::kDirectory, dirPath, ReasonOf(error));
}

// Every tenth file handled by the file passes of both sides shows progress.
void ShowFileProgress(ScanContext& run, int side, std::uint32_t fileCount,
                      std::uint32_t seenCount) {
  const std::uint32_t taken = run.fileProgressCount.fetch_add(1);
  if (taken % 10 != 0) return;
  CheckEvents& events = run.Events();
  events.CounterChanged(SideIndex(side), SideCounter::kFiles, Counts(fileCount, seenCount));
  const std::uint32_t handled = fileCount + seenCount;
  const std::uint32_t time = TickCount() - run.scanStartTick[SideIndex(side)].load() + 1;
  const std::uint64_t speed = static_cast<std::uint64_t>(handled) * 1000u / time;
  events.LogLine(std::string(1, SideLetter(side)) +
                     " - File Scan: Files: " + std::to_string(handled) +
                     " Time: " + std::to_string(time) + " Speed: " + std::to_string(speed) + "\n",
                 true);
}

// One directory being read: its entries, read when it was opened, and how far the walk
// has got through them.
struct Frame {
  std::string path;     // the directory as joined from the tree path
  std::string rel;      // its path below the tree's top ("" for the top)
  std::string rowPath;  // the same, ending with "/": the dirpath of its files' rows
  std::vector<DirEntry> entries;
  std::size_t next = 0;
  int result = 0;      // what the last subdirectory read returned
  DirectoryRows rows;  // file pass: the directory's rows when it was opened
};

Frame MakeFrame(RunStatus& trouble, std::string path, std::string rel, DirectoryChain& chain,
                TreeRows* rows) {
  Frame frame;
  frame.rowPath = JoinPath(path, "");
  frame.path = std::move(path);
  frame.rel = std::move(rel);
  // A failure part-way through the entries ends the directory with the entries read so
  // far; which files it holds is then not known, so the file pass keeps its rows out of
  // the sweep and the comparison.
  if (const int error = chain.ReadEntries(frame.entries); error != 0) {
    ReportUnreadable(trouble, frame.path, error);
    frame.result = error;
    if (rows != nullptr) rows->NoteUnreadable(frame.rowPath);
  }
  if (rows != nullptr) frame.rows = rows->LoadDirectory(frame.rowPath);
  return frame;
}

std::string RelativePathOf(const Frame& frame, std::string_view name) {
  return frame.rel.empty() ? std::string(name) : frame.rel + "/" + std::string(name);
}

// Whether the filters leave out the entry name of frame's directory; its path below the
// top is made only when a pattern reads paths.
bool LeftOut(const ScanFilters& filters, bool pathPatterns, const Frame& frame,
             std::string_view name, bool directory) {
  return IsExcluded(filters, name, pathPatterns ? RelativePathOf(frame, name) : std::string(),
                    directory);
}

// The file pass's record of an entry left out. A file whose directory's rows could not
// be read has a row that nothing identifies: the directory then takes no part, as an
// unreadable one, and the answer counts as incomplete.
void RecordLeftOut(RunStatus& trouble, TreeRows* rows, Frame& frame, std::string_view name,
                   bool directory) {
  if (rows == nullptr) return;
  if (directory) {
    rows->LeaveOutDirectory(JoinPath(JoinPath(frame.path, name), ""));
  } else if (!rows->LeaveOutFile(frame.rows, name)) {
    rows->NoteUnreadable(frame.rowPath);
    trouble.NoteTrouble();
  }
}

}  // namespace

int RecordFoundFile(TreeRows& rows, DirectoryRows* directory, std::string_view topPath,
                    std::string_view dirPath, const FoundFile& file) {
  std::string errorText;
  const int r = StoreFileRow(rows, directory,
                             FoundRow{topPath, dirPath, file.name, FileTypeOf(file.name), file.size,
                                      file.mtime, file.stamp},
                             errorText);
  if (r < 0) {
    ShowMessageBox("SQL Error", errorText);
    rows.Run().status.NoteTrouble();
  }
  return r;
}

int ReadDirectory(ScanContext& run, bool catalogueFiles, int side, std::string_view topPath,
                  std::string_view dirPath, std::uint32_t& fileCount, std::uint32_t& seenCount,
                  std::uint32_t& dirCount, TreeRows* rows) {
  if (catalogueFiles && rows == nullptr) return EINVAL;
  RunStatus& trouble = run.status;
  const ScanFilters& filter = run.filters;
  const bool pathPatterns = filter.HasPathPatterns();
  TreeRows* const fileRows = catalogueFiles ? rows : nullptr;
  DirectoryChain chain;
  std::string topDir(dirPath);
  if (const int error = chain.OpenTop(topDir); error != 0) {
    ReportUnreadable(trouble, topDir, error);
    if (fileRows != nullptr) fileRows->NoteUnreadable(JoinPath(topDir, ""));
    ShowDirectoryDone(run, side, topDir, fileCount, seenCount, dirCount);
    return error;
  }
  std::vector<Frame> stack;
  stack.push_back(MakeFrame(trouble, std::move(topDir), {}, chain, fileRows));

  for (;;) {
    if (StopRequested()) return stack.front().result;
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      if (fileRows != nullptr) fileRows->FinishDirectory(frame.rows);
      ShowDirectoryDone(run, side, frame.path, fileCount, seenCount, dirCount);
      const int result = frame.result;
      stack.pop_back();
      chain.Pop();
      if (stack.empty()) return result;
      ++dirCount;
      stack.back().result = result;
      continue;
    }
    const DirEntry& entry = frame.entries[frame.next++];
    // An entry left out is not examined, counted or catalogued; its rows stay. An entry
    // of unknown type is looked at first, to know whether it is a file or a directory.
    const auto leftOut = [&](EntryKind kind) {
      if (kind != EntryKind::kFile && kind != EntryKind::kDirectory) return false;
      const bool directory = kind == EntryKind::kDirectory;
      if (!LeftOut(filter, pathPatterns, frame, entry.name, directory)) return false;
      RecordLeftOut(trouble, fileRows, frame, entry.name, directory);
      return true;
    };
    if (leftOut(entry.kind)) continue;

    EntryKind kind = entry.kind;
    EntryStatus status;
    if (kind == EntryKind::kUnresolved || (catalogueFiles && kind == EntryKind::kFile)) {
      // A link, an entry of unknown type, or a file whose size and time are needed. One
      // that has gone meanwhile, or a dangling or looping link, is no file and no
      // directory; one that cannot be examined makes the answer incomplete.
      if (const int error = chain.StatEntry(entry.name, status); error != 0) {
        if (error != ENOENT && error != ELOOP && error != ENOTDIR) {
          const std::optional<std::string> text = SystemErrorText(error);
          run.Events().Log(std::string(1, SideLetter(side)) + " - Could not examine " +
                           JoinPath(frame.path, entry.name) + ": " +
                           (text ? *text : std::string("(null)\n")));
          trouble.NoteUnreadableItem(RunStatus::Item::kEntry, JoinPath(frame.path, entry.name),
                                     ReasonOf(error));
          // Whether the entry's file is still there is not known: the directory's rows
          // stay, and take no part in the comparison.
          if (fileRows != nullptr) fileRows->NoteUnreadable(frame.rowPath);
        }
        continue;
      }
      kind = status.kind;
      if (entry.kind == EntryKind::kUnresolved && leftOut(kind)) continue;
    }

    if (kind == EntryKind::kDirectory) {
      std::string childPath = JoinPath(frame.path, entry.name);
      const int opened = chain.OpenChild(entry.name);
      if (opened == DirectoryChain::kLoop) {
        if (!catalogueFiles) {
          run.Events().Log(std::string(1, SideLetter(side)) + " - Skipped " + childPath +
                           ": it leads back to a directory on its own path\n");
        }
        continue;
      }
      if (opened != 0) {
        ReportUnreadable(trouble, childPath, opened);
        if (fileRows != nullptr) fileRows->NoteUnreadable(JoinPath(childPath, ""));
        ShowDirectoryDone(run, side, childPath, fileCount, seenCount, dirCount);
        ++dirCount;
        frame.result = opened;
        continue;
      }
      if (filter.oneFileSystem && chain.DeepestOnOtherDevice()) {
        chain.Pop();
        if (!catalogueFiles) {
          run.Events().Log(std::string(1, SideLetter(side)) + " - Skipped " + childPath +
                           ": it is on another file system\n");
        }
        RecordLeftOut(trouble, fileRows, frame, entry.name, true);
        continue;
      }
      // frame is not used after this: the push may move it.
      stack.push_back(MakeFrame(trouble, std::move(childPath), RelativePathOf(frame, entry.name),
                                chain, fileRows));
      continue;
    }
    if (kind != EntryKind::kFile) continue;

    if (!catalogueFiles) {
      ++fileCount;
      continue;
    }
    const FoundFile file{entry.name, status.size, status.mtime, status.stamp};
    const int r = RecordFoundFile(*fileRows, &frame.rows, topPath, frame.rowPath, file);
    if (r > 0) {
      fileCount += static_cast<std::uint32_t>(r);
    } else if (r == 0) {
      ++seenCount;
    }
    ShowFileProgress(run, side, fileCount, seenCount);
  }
}

}  // namespace sondmark
