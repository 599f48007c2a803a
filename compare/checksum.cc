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

ChecksumWriter::ChecksumWriter(std::string_view tableName)
    : updateWorking_(CatalogueConnection(),
                     FormatStatement("UPDATE \"%w\" SET checksum = ?1 WHERE key = ?2",
                                     tableName)),
      updateFiles_(CatalogueConnection(),
                   "UPDATE files SET checksum = ?1, mtimechecksum = ?2 WHERE key = ?3"),
      committer_([this](std::stop_token stop) { CommitterLoop(stop); }) {}

ChecksumWriter::~ChecksumWriter() {
  committer_.request_stop();
  if (committer_.joinable()) committer_.join();
  Commit();
}

int ChecksumWriter::Write(std::string_view key, std::string_view text,
                          std::string_view catalogueKey, std::uint32_t checkTime) {
  std::int64_t workingKey = 0, filesKey = 0;
  if (!ParseInteger(key, &workingKey)) return SQLITE_MISMATCH;
  const bool hasFilesRow = !catalogueKey.empty();
  if (hasFilesRow && !ParseInteger(catalogueKey, &filesKey)) return SQLITE_MISMATCH;

  std::lock_guard lock(transactionLock_);
  if (!updateWorking_.Prepared()) return updateWorking_.PrepareCode();
  if (hasFilesRow && !updateFiles_.Prepared()) return updateFiles_.PrepareCode();
  sqlite3* db = CatalogueConnection();
  // Begin a transaction of our own unless one is open on the connection already (then
  // the writes simply join it).
  if (!inTransaction_ && sqlite3_get_autocommit(db) != 0 &&
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
    inTransaction_ = true;
    transactionStart_ = std::chrono::steady_clock::now();
    wake_.notify_all();
  }
  sqlite3_stmt* working = updateWorking_.get();
  sqlite3_bind_text(working, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(working, 2, workingKey);
  int rc = StepAndReset(working);
  if (rc != SQLITE_OK || !hasFilesRow) return rc;
  sqlite3_stmt* files = updateFiles_.get();
  sqlite3_bind_text(files, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(files, 2, checkTime);
  sqlite3_bind_int64(files, 3, filesKey);
  return StepAndReset(files);
}

void ChecksumWriter::Commit() {
  std::unique_lock lock(transactionLock_);
  CommitLocked();
}

void ChecksumWriter::CommitLocked() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  sqlite3* db = CatalogueConnection();
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  // The transaction is still open: leave no transaction behind for later statements.
  const std::string error = sqlite3_errmsg(db);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // WriteLog makes only non-waiting window requests, so it may run under the lock.
  WriteLog(LogWindow.load(), "CalcCheckSumAndUpdate - cannot commit checksums: %d:%s\r\n", rc,
           error.c_str());
  NoteTrouble();
}

void ChecksumWriter::CommitterLoop(std::stop_token stop) {
  std::unique_lock lock(transactionLock_);
  while (!stop.stop_requested()) {
    if (!inTransaction_) {
      wake_.wait(lock, stop, [this] { return inTransaction_; });
      continue;
    }
    const auto due = transactionStart_ + kCommitAfter;
    if (std::chrono::steady_clock::now() >= due) {
      CommitLocked();
    } else {
      wake_.wait_until(lock, stop, due, [] { return false; });
    }
  }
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
  return writer.Write(key, text, catalogueKey, now);
}

// ---- the pass ----------------------------------------------------------------------

bool CalcCheckSumAndUpdate(std::string_view tableName, const CArrayArraysStrings& rows,
                           WindowHandle progressBox) {
  const std::size_t count = rows.GetSize();
  if (count == 0) return true;
  int total = static_cast<int>(count);
  int done = 0;
  ChecksumWriter writer(tableName);
  WindowOps& windows = Windows();
  char progress[48];
  for (std::size_t i = 0; i < count; ++i) {
    if (StopRequested()) return false;  // the writer commits what was written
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
        const int error = LastErrorCode();
        if (rc == kChecksumFileChanged) {
          WriteLog(LogWindow.load(),
                   "CalcCheckSumAndUpdate - %s changed while it was read; no checksum "
                   "stored\r\n",
                   fullPath.c_str());
        } else if (rc != kChecksumNotRead) {
          WriteLog(LogWindow.load(),
                   "CalcCheckSumAndUpdate - cannot store the checksum of %s: %d:%s\r\n",
                   fullPath.c_str(), rc, sqlite3_errstr(rc));
        }
        NoteTrouble();
        SetLastErrorCode(error);
        ReportLastError("CalcCheckSumAndUpdate - ", true, fullPath);
      }
    }
    std::snprintf(progress, sizeof progress, "%d/%d", done, total);
    windows.SetText(progressBox, progress);
  }
  return true;
}

}  // namespace sondmark
