// The checksum pass: hashes the candidate files that lack a checksum and stores each
// checksum in the working table and in `files`, in transactions that are committed at
// least every kCommitAfter so that an interrupted comparison keeps its finished work.
#include "compare/checksum.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "app/log.h"
#include "compare/sha1.h"
#include "platform/dir_enum.h"
#include "platform/stop.h"
#include "platform/system.h"

namespace sondmark {

namespace {

// Reads a whole decimal text as a signed 64-bit number; false for anything else.
bool ParseInteger(std::string_view text, std::int64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc{} && end == text.data() + text.size();
}

std::string FormatStatement(const char* format, std::string_view tableName) {
  const std::string name(tableName);
  char* text = sqlite3_mprintf(format, name.c_str());
  std::string out = text ? text : "";
  sqlite3_free(text);
  return out;
}

// Steps a prepared statement once and makes it ready for the next use.
int StepAndReset(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

}  // namespace

std::string RowFullPath(std::string_view dirpath, std::string_view filename) {
  return JoinPath(dirpath, filename);
}

// ---- ChecksumWriter ------------------------------------------------------------------

namespace {
// Items the writer takes from the queue at a time; a full batch wakes it.
constexpr std::size_t kWriteBatch = 256;
// How long a checksum may wait in the queue for more to join it before the writer takes
// it anyway.
constexpr std::chrono::milliseconds kWriterDelay{20};
// Size of the write-ahead log after which a commit copies it back into the database,
// while a pass runs: fewer, larger checkpoints copy each often-changed page once instead
// of after every commit.
constexpr std::int64_t kPassAutoCheckpointBytes = 64 << 20;

int PassAutoCheckpointPages() {
  const std::int64_t pageSize = PragmaInteger("page_size").value_or(4096);
  return static_cast<int>(kPassAutoCheckpointBytes / (pageSize > 0 ? pageSize : 4096));
}
}  // namespace

ChecksumWriter::ChecksumWriter(RunStatus& status, std::string_view tableName)
    : status_(status),
      updateWorking_(CatalogueConnection(),
                     FormatStatement("UPDATE \"%w\" SET checksum = ?1 WHERE key = ?2",
                                     tableName)),
      updateFiles_(CatalogueConnection(),
                   "UPDATE files SET checksum = ?1, mtimechecksum = ?2 WHERE key = ?3 AND "
                   "size = ?4 AND mtime = ?5 AND ( ctime IS NULL OR ( mtimensec IS ?6 AND "
                   "ctime IS ?7 AND ctimensec IS ?8 AND device IS ?9 AND inode IS ?10 ) )"),
      passAutoCheckpoint_(std::in_place, "wal_autocheckpoint", PassAutoCheckpointPages()),
      writer_([this] { WriterLoop(); }) {}

ChecksumWriter::~ChecksumWriter() { Finish(); }

void ChecksumWriter::Queue(Item item) {
  std::unique_lock lock(queueLock_);
  wakeQueuer_.wait(lock, [this] {
    return queue_.empty() ||
           std::chrono::steady_clock::now() - queue_.front().at < kMaxQueueWait;
  });
  queue_.push_back(Queued{std::move(item), std::chrono::steady_clock::now()});
  // The writer is woken for a batch, not for every checksum; it also looks by itself.
  if (queue_.size() == kWriteBatch) wakeWriter_.notify_one();
}

std::vector<ChecksumWriter::Failure> ChecksumWriter::TakeFailures() {
  std::lock_guard lock(queueLock_);
  return std::exchange(failures_, {});
}

void ChecksumWriter::Finish() {
  {
    std::lock_guard lock(queueLock_);
    finishing_ = true;
  }
  wakeWriter_.notify_one();
  if (writer_.joinable()) {
    writer_.join();
    passAutoCheckpoint_.reset();
  }
}

void ChecksumWriter::WriterLoop() {
  std::unique_lock lock(queueLock_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool write = finishing_ || queue_.size() >= kWriteBatch ||
                       (!queue_.empty() && now - queue_.front().at >= kWriterDelay);
    if (!write) {
      if (transaction_ && now >= commitDue_) {
        lock.unlock();
        Commit();
        lock.lock();
        continue;
      }
      auto until = now + kWriterDelay;
      if (transaction_ && commitDue_ < until) until = commitDue_;
      wakeWriter_.wait_until(lock, until);
      continue;
    }
    if (queue_.empty()) break;  // finishing, and everything is written
    std::vector<Queued> batch;
    while (!queue_.empty() && batch.size() < kWriteBatch) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    wakeQueuer_.notify_all();
    std::vector<Failure> failed;
    for (const Queued& queued : batch) {
      const int rc = Write(queued.item, queued.at);
      if (rc != SQLITE_OK) {
        failed.push_back(
            Failure{queued.item.fullPath, rc, sqlite3_errmsg(CatalogueConnection())});
      }
      if (transaction_ && std::chrono::steady_clock::now() >= commitDue_) Commit();
    }
    lock.lock();
    for (Failure& failure : failed) failures_.push_back(std::move(failure));
  }
  lock.unlock();
  Commit();
}

int ChecksumWriter::Write(const Item& item, std::chrono::steady_clock::time_point queuedAt) {
  std::int64_t workingKey = 0, filesKey = 0;
  if (!ParseInteger(item.workingKey, &workingKey)) return SQLITE_MISMATCH;
  const bool hasFilesRow = !item.filesKey.empty();
  if (hasFilesRow && !ParseInteger(item.filesKey, &filesKey)) return SQLITE_MISMATCH;
  if (!updateWorking_.Prepared()) return updateWorking_.PrepareCode();
  if (hasFilesRow && !updateFiles_.Prepared()) return updateFiles_.PrepareCode();
  // Begin a transaction of our own unless one is open on the connection already (then
  // the writes simply join it).
  if (!transaction_) {
    transaction_.emplace(CatalogueConnection());
    if (transaction_->Open()) {
      // Due when its first checksum has waited kCommitAfter, but open for kMinTransaction
      // at least: a writer that has fallen behind then still commits many rows at once
      // rather than one at a time, and so catches up.
      commitDue_ = std::max(queuedAt + kCommitAfter,
                            std::chrono::steady_clock::now() + kMinTransaction);
    } else {
      transaction_.reset();
    }
  }
  const std::string& text = item.text;
  sqlite3_stmt* working = updateWorking_.get();
  sqlite3_bind_text(working, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_bind_int64(working, 2, workingKey);
  const int rc = StepAndReset(working);
  if (rc != SQLITE_OK || !hasFilesRow) return rc;
  sqlite3_stmt* files = updateFiles_.get();
  sqlite3_bind_text(files, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_bind_int64(files, 2, item.checkTime);
  sqlite3_bind_int64(files, 3, filesKey);
  sqlite3_bind_int64(files, 4, item.size);
  sqlite3_bind_int64(files, 5, item.mtime);
  sqlite3_bind_int64(files, 6, item.stamp.mtimeNsec);
  sqlite3_bind_int64(files, 7, item.stamp.ctime);
  sqlite3_bind_int64(files, 8, item.stamp.ctimeNsec);
  sqlite3_bind_int64(files, 9, item.stamp.device);
  sqlite3_bind_int64(files, 10, item.stamp.inode);
  return StepAndReset(files);
}

void ChecksumWriter::Commit() {
  if (!transaction_) return;
  // A failed commit rolls back, leaving no transaction open for later statements.
  const int rc = transaction_->Commit();
  const std::string error = transaction_->ErrorText();
  transaction_.reset();
  if (rc == SQLITE_OK) return;
  WriteLog(LogWindow.load(), "CalcCheckSumAndUpdate - cannot commit checksums: %d:%s\r\n", rc,
           error.c_str());
  status_.NoteTrouble();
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
        ReportFailedRow(status, fullPath, LastErrorCode(),
                        rc == kChecksumFileChanged
                            ? "changed while it was read, no checksum stored"
                            : "");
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
