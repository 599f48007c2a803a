// The checksum pass: hashes the candidate files that lack a checksum and stores each
// checksum in the working table and in `files`, in transactions that are committed at
// least every kCommitAfter so that an interrupted comparison keeps its finished work.
#include "compare/checksum.h"

#include <fcntl.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "app/log.h"
#include "catalogue/catalogue_health.h"
#include "compare/checksum_writer.h"
#include "compare/sha1.h"
#include "platform/dir_enum.h"
#include "platform/stop.h"
#include "platform/system.h"

namespace sondmark {

namespace {

// Bytes read by the checksum passes of the run, for the progress line.
std::atomic<std::uint64_t> BytesHashed{0};

}  // namespace

std::string RowFullPath(std::string_view dirpath, std::string_view filename) {
  return JoinPath(dirpath, filename);
}

// ---- one row -----------------------------------------------------------------------

namespace {

// The clock the file systems stamp times with (the kernel's coarse clock), in
// nanoseconds since 1970: a write after this moment gets a time not older than it.
std::int64_t CoarseNowNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether a file with these times could change within the tick of readStart without
// either time moving. A file system that keeps whole seconds (no nanoseconds in either
// time), or two (FAT), rounds a later write down into the same second: then a time within
// two seconds of the read counts as not older.
bool RacilyClean(std::int64_t mtime, const FileStamp& stamp, std::int64_t readStart) {
  const std::int64_t m = mtime * 1000000000 + stamp.mtimeNsec;
  const std::int64_t c = stamp.ctime * 1000000000 + stamp.ctimeNsec;
  const std::int64_t latest = std::max(m, c);
  if (stamp.mtimeNsec == 0 && stamp.ctimeNsec == 0) {
    return latest + 2000000000 > readStart;
  }
  return latest >= readStart;
}

}  // namespace

std::uint64_t ChecksumBytesRead() { return BytesHashed.load(std::memory_order_relaxed); }

int UpdateChecksum(ChecksumWriter& writer, int dirFd, std::string_view name, std::string_view key,
                   std::string_view fullPath, std::string_view catalogueKey,
                   const RecordedState& recorded, int table) {
  const std::int64_t readStart = CoarseNowNanos();
  FileReadInfo info;
  Sha1Engine engine;
  bool readToEnd = false;
  if (name.find('\0') != std::string_view::npos) {
    // The C name would end at the zero byte and name another file.
    info.error = EINVAL;
  } else {
    const std::string cName(name);
    readToEnd = engine.AddFileAt(dirFd, cName.c_str(), &info);
    BytesHashed.fetch_add(info.bytesRead, std::memory_order_relaxed);
  }
  engine.Finish();
  if (!readToEnd) {
    SetLastErrorCode(info.error != 0 ? info.error : EIO);
    return kChecksumNotRead;
  }
  const bool changedWhileRead =
      info.sizeAtOpen != info.sizeAtEnd || info.bytesRead != info.sizeAtEnd ||
      info.mtimeAtOpen != info.mtimeAtEnd || info.mtimeNsecAtOpen != info.mtimeNsecAtEnd ||
      info.stampAtOpen != info.stampAtEnd;
  const bool otherSize =
      recorded.sizeKnown && static_cast<std::uint64_t>(recorded.size) != info.sizeAtEnd;
  const bool otherState =
      recorded.stampKnown &&
      (recorded.mtime != static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.mtimeAtEnd)) ||
       recorded.stamp != info.stampAtEnd);
  if (changedWhileRead || otherSize || otherState) {
    SetLastErrorCode(EAGAIN);
    return kChecksumFileChanged;
  }
  char text[41];
  engine.DigestHex(text);
  const auto now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
  const bool keep = !RacilyClean(info.mtimeAtEnd, info.stampAtEnd, readStart);
  ChecksumWriter::Item item;
  item.table = table;
  item.workingKey = std::string(key);
  if (keep) item.filesKey = std::string(catalogueKey);
  item.text = std::string(text, 40);
  item.fullPath = std::string(fullPath);
  item.checkTime = now;
  item.size = static_cast<std::int64_t>(info.sizeAtEnd);
  item.mtime = static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.mtimeAtEnd));
  item.stamp = info.stampAtEnd;
  writer.Queue(std::move(item));
  return 0;
}

// ---- the pass ----------------------------------------------------------------------

namespace {

// The state the scan recorded for the candidate at row: its size, and with withState its
// mtime and state (columns 6 to 11), when they are all integers.
RecordedState RecordedStateOf(const CArrayArraysStrings& rows, std::size_t row, bool withState) {
  RecordedState state;
  state.sizeKnown = ParseInteger(rows.Cell(row, 3), &state.size);
  if (!withState) return state;
  std::int64_t values[6];
  for (std::size_t i = 0; i < 6; ++i) {
    if (!ParseInteger(rows.Cell(row, 6 + i), &values[i])) return state;
  }
  state.stampKnown = true;
  state.mtime = static_cast<std::uint32_t>(values[0]);
  state.stamp = FileStamp{values[1], values[2], values[3], values[4], values[5]};
  return state;
}

// The progress box shows the count after each of the first kAlwaysShownRows rows, then
// at most once per kProgressInterval, and always after the last row.
constexpr std::size_t kAlwaysShownRows = 64;
constexpr std::chrono::milliseconds kProgressInterval{50};

// Logs and reports one row that got no checksum, and notes the trouble.
void ReportFailedRow(RunStatus& status, const std::string& fullPath, int error,
                     std::string_view why) {
  if (!why.empty()) {
    const std::string reason(why);
    WriteLog(LogWindow.load(), "CalcCheckSumAndUpdate - %s: %s\r\n", reason.c_str(),
             fullPath.c_str());
  }
  status.NoteTrouble();
  SetLastErrorCode(error);
  ReportLastError("CalcCheckSumAndUpdate - ", true, fullPath);
}

// Reports the writes of the working table `table` that failed since the last call;
// returns how many.
int ReportFailedWrites(RunStatus& status, ChecksumWriter& writer, int table) {
  const auto failures = writer.TakeFailures(table);
  for (const auto& failure : failures) {
    char why[160];
    std::snprintf(why, sizeof why, "cannot store the checksum (%d:%s)", failure.code,
                  failure.message.c_str());
    NoteCatalogueFailure(failure.code, failure.message, true);
    ReportFailedRow(status, failure.fullPath, EIO, why);
  }
  return static_cast<int>(failures.size());
}

// The pass over one side's candidate rows, its checksums queued on a writer that may
// serve the other side too (as table `table`). Run hashes until the rows are done or a
// stop is requested; Settle, once the writer has finished, reports the writes that
// failed after Run and corrects the count.
class SidePass {
 public:
  SidePass(RunStatus& status, ChecksumWriter& writer, int table, std::string_view tableName,
           const CArrayArraysStrings& rows, WindowHandle progressBox)
      : status_(status),
        writer_(writer),
        table_(table),
        tableName_(tableName),
        rows_(rows),
        progressBox_(progressBox),
        total_(static_cast<int>(rows.GetSize())) {}

  // Returns false when stopped.
  bool Run();
  void Settle() {
    if (const int failed = ReportFailedWrites(status_, writer_, table_); failed > 0) {
      done_ -= failed;
      ShowProgress();
    }
  }

 private:
  void ShowProgress() {
    // A write that failed takes back a row counted when its checksum was queued.
    assert(done_ >= 0 && done_ <= total_);
    char progress[48];
    std::snprintf(progress, sizeof progress, "%d/%d", done_, total_);
    Windows().SetText(progressBox_, progress);
    lastShown_ = std::chrono::steady_clock::now();
    shownDone_ = done_;
    shownTotal_ = total_;
  }

  RunStatus& status_;
  ChecksumWriter& writer_;
  int table_;
  std::string_view tableName_;
  const CArrayArraysStrings& rows_;
  WindowHandle progressBox_;
  int total_;
  int done_ = 0;
  int shownDone_ = -1, shownTotal_ = -1;  // the count the box shows
  std::chrono::steady_clock::time_point lastShown_ = std::chrono::steady_clock::now();
};

bool SidePass::Run() {
  const std::size_t count = rows_.GetSize();
  // The directory of the rows being hashed, opened once for a run of rows that share it.
  std::string openDirPath;
  UniqueFd openDir;
  int openDirError = 0;
  const bool withState = rows_.ColumnCount() >= 12;
  for (std::size_t i = 0; i < count; ++i) {
    if (StopRequested()) {
      // The box ends at the count reached, which the interval may have kept back.
      if (i > 0 && (shownDone_ != done_ || shownTotal_ != total_)) ShowProgress();
      return false;
    }
    if (!rows_.Cell(i, 4).empty()) {
      --total_;
      // Of a run of rows that already have a checksum only the last one's count is
      // shown: nothing is read meanwhile, and a million passed-over rows would
      // otherwise be a million window requests.
      if (i + 1 < count && !rows_.Cell(i + 1, 4).empty()) continue;
    } else {
      const std::string_view dirPath = rows_.Cell(i, 1);
      const std::string fullPath = RowFullPath(dirPath, rows_.Cell(i, 2));
      if (!openDir.valid() || dirPath != openDirPath) {
        openDirPath.assign(dirPath);
        openDir = OpenDirectoryPath(openDirPath, &openDirError);
      }
      int rc;
      if (openDir.valid()) {
        rc = UpdateChecksum(writer_, openDir.get(), rows_.Cell(i, 2), rows_.Cell(i, 0), fullPath,
                            rows_.Cell(i, 5), RecordedStateOf(rows_, i, withState), table_);
      } else {
        SetLastErrorCode(openDirError);
        rc = kChecksumNotRead;
      }
      if (rc == 0) {
        ++done_;
      } else {
        const int error = LastErrorCode();
        const bool changed = rc == kChecksumFileChanged;
        ReportFailedRow(status_, fullPath, error,
                        changed ? "changed while it was read, no checksum stored" : "");
        // A file without a checksum is a copy of nothing: a file of A that could not be
        // read stays in the list (the safe side), and the list says that it may be
        // incomplete.
        const std::optional<std::string> text = SystemErrorText(error);
        status_.NoteUnreadableItem(
            fullPath,
            changed ? "it changed while it was read"
                    : (text ? *text : "error " + std::to_string(error)),
            tableName_ == "filesA" ? "; it is listed as having no copy" : "");
        if (tableName_ == "filesA") {
          WriteLog(LogWindow.load(),
                   "CalcCheckSumAndUpdate - not read, listed as having no copy: %s\r\n",
                   fullPath.c_str());
        }
      }
    }
    const int failedWrites = ReportFailedWrites(status_, writer_, table_);
    done_ -= failedWrites;
    // Every row's count is shown at first; after that no more often than the eye can
    // follow, so that a million small files do not make a million window requests.
    if (i < kAlwaysShownRows || i + 1 == count || failedWrites > 0 ||
        std::chrono::steady_clock::now() - lastShown_ >= kProgressInterval) {
      ShowProgress();
    }
  }
  return true;
}

}  // namespace

bool CalcCheckSumAndUpdate(RunStatus& status, std::string_view tableName,
                           const CArrayArraysStrings& rows, WindowHandle progressBox) {
  if (rows.GetSize() == 0) return true;
  ChecksumWriter writer(status, tableName);
  SidePass pass(status, writer, 0, tableName, rows, progressBox);
  const bool finished = pass.Run();
  // The checksums hashed so far are written and committed, stopped or not.
  writer.Finish();
  pass.Settle();
  return finished;
}

bool CalcCheckSumsBothSides(RunStatus& status, const ChecksumSide& a, const ChecksumSide& b) {
  const auto rowsOf = [](const ChecksumSide& side) {
    return side.rows != nullptr ? side.rows : side.select ? side.select() : nullptr;
  };
  const bool aHasRows = a.rows != nullptr && a.rows->GetSize() > 0;
  if (!aHasRows || std::thread::hardware_concurrency() < 2) {
    for (const ChecksumSide* side : {&a, &b}) {
      const CArrayArraysStrings* rows = rowsOf(*side);
      if (rows == nullptr) continue;
      if (!CalcCheckSumAndUpdate(status, side->tableName, *rows, side->progressBox)) return false;
    }
    return true;
  }
  ChecksumWriter writer(status, {a.tableName, b.tableName});
  SidePass passA(status, writer, 0, a.tableName, *a.rows, a.progressBox);
  // FirstEndLock guards what decides the line of the side that ends first: whether a side
  // has ended, whether B's rows are known, and A's end while they were not.
  std::mutex firstEndLock;
  bool firstEnded = false;
  bool rowsOfBKnown = false;
  bool aEndedUnsaid = false;  // A finished before B's rows were known: said once B runs
  const auto sayFirst = [](char letter) {
    WriteLog(LogWindow.load(), "Checksums for dir %c done first\r\n", letter);
  };
  bool finishedA = false;
  // A's reader runs on a thread of its own under the job's stop token; B's on this one.
  std::jthread readerA([&, token = CurrentStopToken()] {
    const ScopedStopToken stopToken(token);
    finishedA = passA.Run();
    std::lock_guard lock(firstEndLock);
    if (firstEnded) return;
    firstEnded = true;
    if (!finishedA) return;
    if (rowsOfBKnown) {
      sayFirst(a.letter);
    } else {
      aEndedUnsaid = true;
    }
  });
  const CArrayArraysStrings* rowsB = rowsOf(b);
  const bool bHasRows = rowsB != nullptr && rowsB->GetSize() > 0;
  {
    std::lock_guard lock(firstEndLock);
    rowsOfBKnown = true;
    if (aEndedUnsaid && bHasRows) sayFirst(a.letter);
    // Without rows of B, A ends alone: no side ends first.
    if (!bHasRows) firstEnded = true;
  }
  bool finishedB = true;
  std::optional<SidePass> passB;
  if (bHasRows) {
    passB.emplace(status, writer, 1, b.tableName, *rowsB, b.progressBox);
    finishedB = passB->Run();
    std::lock_guard lock(firstEndLock);
    if (!firstEnded) {
      firstEnded = true;
      if (finishedB) sayFirst(b.letter);
    }
  }
  readerA.join();
  // The checksums hashed so far are written and committed, stopped or not.
  writer.Finish();
  passA.Settle();
  if (passB) passB->Settle();
  return finishedA && finishedB;
}

}  // namespace sondmark
