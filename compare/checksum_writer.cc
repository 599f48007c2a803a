// The checksum pass's writer thread: takes the queued checksums in batches and writes
// them into the working table and `files` in transactions committed on time.
#include "compare/checksum_writer.h"

#include <cassert>
#include <charconv>

#include "catalogue/catalogue_health.h"
#include "platform/file_state.h"
#include "platform/log.h"

namespace sondmark {

bool ParseInteger(std::string_view text, std::int64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc{} && end == text.data() + text.size();
}

namespace {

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

ChecksumWriter::ChecksumWriter(RunStatus& status, CheckEvents& events,
                               std::initializer_list<std::string_view> tableNames)
    : status_(status),
      events_(events),
      updateFiles_(CatalogueConnection(),
                   "UPDATE files SET checksum = ?1, mtimechecksum = ?2 WHERE key = ?3 AND " +
                       UnchangedSql(4)),
      passAutoCheckpoint_(std::in_place, "wal_autocheckpoint", PassAutoCheckpointPages()) {
  for (const std::string_view tableName : tableNames) {
    updateWorking_.emplace_back(
        CatalogueConnection(),
        FormatStatement("UPDATE \"%w\" SET checksum = ?1 WHERE key = ?2", tableName));
  }
  // Started last: the thread uses everything above.
  writer_ = std::thread([this] { WriterLoop(); });
}

ChecksumWriter::~ChecksumWriter() { Finish(); }

void ChecksumWriter::Queue(Item item) {
  std::unique_lock lock(queueLock_);
  assert(!finishing_);  // nothing may be queued after Finish
  wakeQueuer_.wait(lock, [this] {
    return queue_.empty() || std::chrono::steady_clock::now() - queue_.front().at < kMaxQueueWait;
  });
  queue_.push_back(Queued{std::move(item), std::chrono::steady_clock::now()});
  // The writer is woken for a batch, not for every checksum; it also looks by itself.
  if (queue_.size() == kWriteBatch) wakeWriter_.notify_one();
}

std::vector<ChecksumWriter::Failure> ChecksumWriter::TakeFailures(int table) {
  std::lock_guard lock(queueLock_);
  std::vector<Failure> taken;
  std::erase_if(failures_, [&](Failure& failure) {
    if (failure.table != table) return false;
    taken.push_back(std::move(failure));
    return true;
  });
  return taken;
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
        failed.push_back(Failure{queued.item.table, queued.item.fullPath, rc,
                                 sqlite3_errmsg(CatalogueConnection())});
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
  if (item.table < 0 || static_cast<std::size_t>(item.table) >= updateWorking_.size()) {
    return SQLITE_MISUSE;
  }
  const Statement& updateWorking = updateWorking_[static_cast<std::size_t>(item.table)];
  if (!updateWorking.Prepared()) return updateWorking.PrepareCode();
  if (hasFilesRow && !updateFiles_.Prepared()) return updateFiles_.PrepareCode();
  // Begin a transaction of our own unless one is open on the connection already (then
  // the writes simply join it).
  if (!transaction_) {
    transaction_.emplace(CatalogueConnection());
    if (transaction_->Open()) {
      // Due when its first checksum has waited kCommitAfter, but open for kMinTransaction
      // at least: a writer that has fallen behind then still commits many rows at once
      // rather than one at a time, and so catches up.
      commitDue_ =
          std::max(queuedAt + kCommitAfter, std::chrono::steady_clock::now() + kMinTransaction);
    } else {
      transaction_.reset();
    }
  }
  const std::string& text = item.text;
  sqlite3_stmt* working = updateWorking.get();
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
  LogTo(events_, "CalcCheckSumAndUpdate - cannot commit checksums: %d:%s\n", rc, error.c_str());
  status_.NoteTrouble();
  NoteCatalogueFailure(rc, error, true);
}

}  // namespace sondmark
