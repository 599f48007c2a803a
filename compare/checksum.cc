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

int UpdateChecksum(ChecksumWriter& writer, int dirFd, std::string_view name,
                   std::string_view key, std::string_view fullPath,
                   std::string_view catalogueKey, const RecordedState& recorded) {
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

// Reports the writes that failed since the last call; returns how many.
int ReportFailedWrites(RunStatus& status, ChecksumWriter& writer) {
  const auto failures = writer.TakeFailures();
  for (const auto& failure : failures) {
    char why[160];
    std::snprintf(why, sizeof why, "cannot store the checksum (%d:%s)", failure.code,
                  failure.message.c_str());
    NoteCatalogueFailure(failure.code, failure.message, true);
    ReportFailedRow(status, failure.fullPath, EIO, why);
  }
  return static_cast<int>(failures.size());
}

}  // namespace

bool CalcCheckSumAndUpdate(RunStatus& status, std::string_view tableName,
                           const CArrayArraysStrings& rows, WindowHandle progressBox) {
  const std::size_t count = rows.GetSize();
  if (count == 0) return true;
  int total = static_cast<int>(count);
  int done = 0;
  WindowOps& windows = Windows();
  char progress[48];
  auto lastShown = std::chrono::steady_clock::now();
  auto showProgress = [&] {
    // A write that failed takes back a row counted when its checksum was queued.
    assert(done >= 0 && done <= total);
    std::snprintf(progress, sizeof progress, "%d/%d", done, total);
    windows.SetText(progressBox, progress);
    lastShown = std::chrono::steady_clock::now();
  };
  ChecksumWriter writer(status, tableName);
  bool stopped = false;
  // The directory of the rows being hashed, opened once for a run of rows that share it.
  std::string openDirPath;
  UniqueFd openDir;
  int openDirError = 0;
  const bool withState = rows.ColumnCount() >= 12;
  for (std::size_t i = 0; i < count; ++i) {
    if (StopRequested()) {
      stopped = true;
      break;
    }
    if (!rows.Cell(i, 4).empty()) {
      --total;
      // Of a run of rows that already have a checksum only the last one's count is
      // shown: nothing is read meanwhile, and a million passed-over rows would
      // otherwise be a million window requests.
      if (i + 1 < count && !rows.Cell(i + 1, 4).empty()) continue;
    } else {
      const std::string_view dirPath = rows.Cell(i, 1);
      const std::string fullPath = RowFullPath(dirPath, rows.Cell(i, 2));
      if (!openDir.valid() || dirPath != openDirPath) {
        openDirPath.assign(dirPath);
        openDir = OpenDirectoryPath(openDirPath, &openDirError);
      }
      int rc;
      if (openDir.valid()) {
        rc = UpdateChecksum(writer, openDir.get(), rows.Cell(i, 2), rows.Cell(i, 0), fullPath,
                            rows.Cell(i, 5), RecordedStateOf(rows, i, withState));
      } else {
        SetLastErrorCode(openDirError);
        rc = kChecksumNotRead;
      }
      if (rc == 0) {
        ++done;
      } else {
        const int error = LastErrorCode();
        const bool changed = rc == kChecksumFileChanged;
        ReportFailedRow(status, fullPath, error,
                        changed ? "changed while it was read, no checksum stored" : "");
        // A file without a checksum is a copy of nothing: a file of A that could not be
        // read stays in the list (the safe side), and the list says that it may be
        // incomplete.
        const std::optional<std::string> text = SystemErrorText(error);
        status.NoteUnreadableItem(fullPath,
                                  changed ? "it changed while it was read"
                                          : (text ? *text : "error " + std::to_string(error)),
                                  tableName == "filesA" ? "; it is listed as having no copy" : "");
        if (tableName == "filesA") {
          WriteLog(LogWindow.load(),
                   "CalcCheckSumAndUpdate - not read, listed as having no copy: %s\r\n",
                   fullPath.c_str());
        }
      }
    }
    const int failedWrites = ReportFailedWrites(status, writer);
    done -= failedWrites;
    // Every row's count is shown at first; after that no more often than the eye can
    // follow, so that a million small files do not make a million window requests.
    if (i < kAlwaysShownRows || i + 1 == count || failedWrites > 0 ||
        std::chrono::steady_clock::now() - lastShown >= kProgressInterval) {
      showProgress();
    }
  }
  // The checksums hashed so far are written and committed, stopped or not.
  writer.Finish();
  if (const int failed = ReportFailedWrites(status, writer); failed > 0) {
    done -= failed;
    showProgress();
  }
  return !stopped;
}

}  // namespace sondmark
