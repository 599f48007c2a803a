// The checksum pass: hashes the candidate files that lack a checksum and stores each
// checksum in the working table and in `files`, in transactions that are committed at
// least every kCommitAfter so that an interrupted comparison keeps its finished work.
#include "compare/checksum.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "app/log.h"
#include "app/run_status.h"
#include "compare/sha1.h"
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
  std::string path(dirpath);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(filename);
  return path;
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

int AutoCheckpointPages() {
  return static_cast<int>(PragmaInteger("wal_autocheckpoint").value_or(1000));
}

int PassAutoCheckpointPages() {
  const std::int64_t pageSize = PragmaInteger("page_size").value_or(4096);
  return static_cast<int>(kPassAutoCheckpointBytes / (pageSize > 0 ? pageSize : 4096));
}
}  // namespace

ChecksumWriter::ChecksumWriter(std::string_view tableName)
    : updateWorking_(CatalogueConnection(),
                     FormatStatement("UPDATE \"%w\" SET checksum = ?1 WHERE key = ?2",
                                     tableName)),
      updateFiles_(CatalogueConnection(),
                   "UPDATE files SET checksum = ?1, mtimechecksum = ?2 WHERE key = ?3"),
      savedAutoCheckpoint_(AutoCheckpointPages()),
      writer_([this] { WriterLoop(); }) {
  sqlite3_wal_autocheckpoint(CatalogueConnection(), PassAutoCheckpointPages());
}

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
    sqlite3_wal_autocheckpoint(CatalogueConnection(), savedAutoCheckpoint_);
  }
}

void ChecksumWriter::WriterLoop() {
  std::unique_lock lock(queueLock_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool write = finishing_ || queue_.size() >= kWriteBatch ||
                       (!queue_.empty() && now - queue_.front().at >= kWriterDelay);
    if (!write) {
      if (inTransaction_ && now >= commitDue_) {
        lock.unlock();
        Commit();
        lock.lock();
        continue;
      }
      auto until = now + kWriterDelay;
      if (inTransaction_ && commitDue_ < until) until = commitDue_;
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
      if (inTransaction_ && std::chrono::steady_clock::now() >= commitDue_) Commit();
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
  sqlite3* db = CatalogueConnection();
  // Begin a transaction of our own unless one is open on the connection already (then
  // the writes simply join it).
  if (!inTransaction_ && sqlite3_get_autocommit(db) != 0 &&
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
    inTransaction_ = true;
    // Due when its first checksum has waited kCommitAfter, but open for kMinTransaction
    // at least: a writer that has fallen behind then still commits many rows at once
    // rather than one at a time, and so catches up.
    commitDue_ = std::max(queuedAt + kCommitAfter,
                          std::chrono::steady_clock::now() + kMinTransaction);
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
  return StepAndReset(files);
}

void ChecksumWriter::Commit() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  sqlite3* db = CatalogueConnection();
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  // The transaction is still open: leave none behind for later statements.
  const std::string error = sqlite3_errmsg(db);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  WriteLog(LogWindow.load(), "CalcCheckSumAndUpdate - cannot commit checksums: %d:%s\r\n", rc,
           error.c_str());
  NoteTrouble();
}

// ---- one row -----------------------------------------------------------------------

int UpdateChecksum(ChecksumWriter& writer, std::string_view key, std::string_view fullPath,
                   std::string_view catalogueKey, std::string_view catalogueSize) {
  bool readToEnd = false;
  FileReadInfo info;
  const std::string text = HashFileToText(fullPath, &readToEnd, &info);
  if (!readToEnd || text.size() != 40) {
    SetLastErrorCode(info.error != 0 ? info.error : EIO);
    return kChecksumNotRead;
  }
  std::int64_t recordedSize = 0;
  const bool sizeKnown = ParseInteger(catalogueSize, &recordedSize);
  if (info.sizeAtOpen != info.sizeAtEnd || info.bytesRead != info.sizeAtEnd ||
      info.mtimeAtOpen != info.mtimeAtEnd || info.mtimeNsecAtOpen != info.mtimeNsecAtEnd ||
      (sizeKnown && static_cast<std::uint64_t>(recordedSize) != info.sizeAtEnd)) {
    SetLastErrorCode(EAGAIN);
    return kChecksumFileChanged;
  }
  const auto now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
  writer.Queue(ChecksumWriter::Item{std::string(key), std::string(catalogueKey), text,
                                    std::string(fullPath), now});
  return 0;
}

// ---- the pass ----------------------------------------------------------------------

namespace {

// The progress box shows the count after each of the first kAlwaysShownRows rows, then
// at most once per kProgressInterval, and always after the last row.
constexpr std::size_t kAlwaysShownRows = 64;
constexpr std::chrono::milliseconds kProgressInterval{50};

// Logs and reports one row that got no checksum, and notes the trouble.
void ReportFailedRow(const std::string& fullPath, int error, std::string_view why) {
  if (!why.empty()) {
    const std::string reason(why);
    WriteLog(LogWindow.load(), "CalcCheckSumAndUpdate - %s: %s\r\n", reason.c_str(),
             fullPath.c_str());
  }
  NoteTrouble();
  SetLastErrorCode(error);
  ReportLastError("CalcCheckSumAndUpdate - ", true, fullPath);
}

// Reports the writes that failed since the last call; returns how many.
int ReportFailedWrites(ChecksumWriter& writer) {
  const auto failures = writer.TakeFailures();
  for (const auto& failure : failures) {
    char why[160];
    std::snprintf(why, sizeof why, "cannot store the checksum (%d:%s)", failure.code,
                  failure.message.c_str());
    ReportFailedRow(failure.fullPath, EIO, why);
  }
  return static_cast<int>(failures.size());
}

}  // namespace

bool CalcCheckSumAndUpdate(std::string_view tableName, const CArrayArraysStrings& rows,
                           WindowHandle progressBox) {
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
  ChecksumWriter writer(tableName);
  bool stopped = false;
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
      const std::string fullPath = RowFullPath(rows.Cell(i, 1), rows.Cell(i, 2));
      const int rc =
          UpdateChecksum(writer, rows.Cell(i, 0), fullPath, rows.Cell(i, 5), rows.Cell(i, 3));
      if (rc == 0) {
        ++done;
      } else {
        ReportFailedRow(fullPath, LastErrorCode(),
                        rc == kChecksumFileChanged
                            ? "changed while it was read, no checksum stored"
                            : "");
      }
    }
    const int failedWrites = ReportFailedWrites(writer);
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
  if (const int failed = ReportFailedWrites(writer); failed > 0) {
    done -= failed;
    showProgress();
  }
  return !stopped;
}

}  // namespace sondmark
