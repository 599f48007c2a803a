// The checksum pass: hashes the candidate files that lack a checksum and stores each
// checksum in the working table and in `files`, in transactions that are committed at
// least every kCommitAfter so that an interrupted comparison keeps its finished work.
#include "compare/checksum.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "app/log.h"
#include "catalogue/catalogue_health.h"
#include "compare/sha1.h"
#include "platform/dir_enum.h"
#include "platform/stop.h"
#include "platform/system.h"

namespace sondmark {

namespace {

// Bytes read by the checksum passes of the run, for the progress line.
std::atomic<std::uint64_t> BytesHashed{0};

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

int AutoCheckpointPages() {
  return static_cast<int>(PragmaInteger("wal_autocheckpoint").value_or(1000));
}

int PassAutoCheckpointPages() {
  const std::int64_t pageSize = PragmaInteger("page_size").value_or(4096);
  return static_cast<int>(kPassAutoCheckpointBytes / (pageSize > 0 ? pageSize : 4096));
}
}  // namespace

ChecksumWriter::ChecksumWriter(RunStatus& status,
                               std::initializer_list<std::string_view> tableNames)
    : status_(status),
      updateFiles_(CatalogueConnection(),
                   "UPDATE files SET checksum = ?1, mtimechecksum = ?2 WHERE key = ?3 AND "
                   "size = ?4 AND mtime = ?5 AND ( ctime IS NULL OR ( mtimensec IS ?6 AND "
                   "ctime IS ?7 AND ctimensec IS ?8 AND device IS ?9 AND inode IS ?10 ) )"),
      savedAutoCheckpoint_(AutoCheckpointPages()) {
  for (const std::string_view tableName : tableNames) {
    updateWorking_.emplace_back(
        CatalogueConnection(),
        FormatStatement("UPDATE \"%w\" SET checksum = ?1 WHERE key = ?2", tableName));
  }
  sqlite3_wal_autocheckpoint(CatalogueConnection(), PassAutoCheckpointPages());
  // Started last: the thread uses everything above.
  writer_ = std::thread([this] { WriterLoop(); });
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
        failed.push_back(Failure{queued.item.table, queued.item.fullPath, rc,
                                 sqlite3_errmsg(CatalogueConnection())});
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
  if (item.table < 0 || static_cast<std::size_t>(item.table) >= updateWorking_.size()) {
    return SQLITE_MISUSE;
  }
  const Statement& updateWorking = updateWorking_[static_cast<std::size_t>(item.table)];
  if (!updateWorking.Prepared()) return updateWorking.PrepareCode();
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
  status_.NoteTrouble();
  NoteCatalogueFailure(rc, error, true);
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
                   std::string_view catalogueKey, const RecordedState& recorded,
                   int table) {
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
        status_.NoteUnreadableItem(fullPath,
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
  const bool bothHaveRows = a.rows != nullptr && a.rows->GetSize() > 0 && b.rows != nullptr &&
                            b.rows->GetSize() > 0;
  if (!bothHaveRows || std::thread::hardware_concurrency() < 2) {
    for (const ChecksumSide* side : {&a, &b}) {
      if (side->rows == nullptr) continue;
      if (!CalcCheckSumAndUpdate(status, side->tableName, *side->rows, side->progressBox)) {
        return false;
      }
    }
    return true;
  }
  ChecksumWriter writer(status, {a.tableName, b.tableName});
  SidePass passA(status, writer, 0, a.tableName, *a.rows, a.progressBox);
  SidePass passB(status, writer, 1, b.tableName, *b.rows, b.progressBox);
  // FirstEndLock: guards firstEnded, so that only the side that ends first logs it.
  std::mutex firstEndLock;
  bool firstEnded = false;
  const auto ended = [&](char letter, bool finished) {
    std::lock_guard lock(firstEndLock);
    if (firstEnded) return;
    firstEnded = true;
    if (finished) {
      WriteLog(LogWindow.load(), "Checksums for dir %c done first\r\n", letter);
    }
  };
  bool finishedB = false;
  // B's reader runs on a thread of its own under the job's stop token; A's on this one.
  std::jthread readerB([&, token = CurrentStopToken()] {
    const ScopedStopToken stopToken(token);
    finishedB = passB.Run();
    ended(b.letter, finishedB);
  });
  const bool finishedA = passA.Run();
  ended(a.letter, finishedA);
  readerB.join();
  // The checksums hashed so far are written and committed, stopped or not.
  writer.Finish();
  passA.Settle();
  passB.Settle();
  return finishedA && finishedB;
}

}  // namespace sondmark
