// The checksum pass: hashes the candidate files that lack a checksum and stores each
// checksum in the working table and in `files`, in transactions that are committed at
// least every kCommitAfter so that an interrupted comparison keeps its finished work.
#include "compare/checksum.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "catalogue/catalogue_health.h"
#include "compare/checksum_writer.h"
#include "compare/sha1.h"
#include "platform/dir_enum.h"
#include "platform/file_state.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "platform/unique_fd.h"

namespace sondmark {

std::string RowFullPath(std::string_view dirpath, std::string_view filename) {
  return JoinPath(dirpath, filename);
}

// ---- one row -----------------------------------------------------------------------

void NoteSideToHash(HashProgress& progress, std::span<const Candidate> rows) {
  std::uint64_t bytes = 0;
  for (const Candidate& row : rows) {
    if (!row.hasChecksum && row.recorded.sizeKnown && row.recorded.size > 0) {
      bytes += static_cast<std::uint64_t>(row.recorded.size);
    }
  }
  progress.NoteSide(bytes);
}

namespace {

// What the read of a candidate's file tells, once the engine has been fed everything read
// and finished: 0 with *item filled in for the writer, or, with *error set,
// kChecksumNotRead (the file was not read to its end) or kChecksumFileChanged (it is not
// in the state the scan recorded, or changed while it was read), as UpdateChecksum says.
int CheckedChecksum(const FileReadInfo& info, bool readToEnd, const Sha1Engine& engine,
                    std::int64_t readStart, std::string_view key, std::string_view fullPath,
                    std::string_view catalogueKey, const RecordedState& recorded, int table,
                    ChecksumWriter::Item* item, int* error) {
  if (!readToEnd) {
    *error = info.error != 0 ? info.error : EIO;
    return kChecksumNotRead;
  }
  const FileState atEnd{static_cast<std::int64_t>(info.sizeAtEnd), info.mtimeAtEnd,
                        info.stampAtEnd};
  const bool changedWhileRead = info.bytesRead != info.sizeAtEnd ||
                                !Unchanged(FileState{static_cast<std::int64_t>(info.sizeAtOpen),
                                                     info.mtimeAtOpen, info.stampAtOpen},
                                           atEnd);
  const bool otherSize =
      recorded.sizeKnown && static_cast<std::uint64_t>(recorded.size) != info.sizeAtEnd;
  const bool otherState = recorded.stampKnown &&
                          (recorded.mtime != info.mtimeAtEnd || recorded.stamp != info.stampAtEnd);
  if (changedWhileRead || otherSize || otherState) {
    *error = EAGAIN;
    return kChecksumFileChanged;
  }
  char text[41];
  engine.DigestHex(text);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const bool keep = !RacilyClean(atEnd, readStart);
  *item = ChecksumWriter::Item{};
  item->table = table;
  item->workingKey = std::string(key);
  if (keep) item->filesKey = std::string(catalogueKey);
  item->text = std::string(text, 40);
  item->fullPath = std::string(fullPath);
  item->checkTime = now;
  item->size = static_cast<std::int64_t>(info.sizeAtEnd);
  item->mtime = info.mtimeAtEnd;
  item->stamp = info.stampAtEnd;
  return 0;
}

}  // namespace

int UpdateChecksum(ChecksumWriter& writer, int dirFd, std::string_view name, std::string_view key,
                   std::string_view fullPath, std::string_view catalogueKey,
                   const RecordedState& recorded, int table) {
  const std::int64_t readStart = FileClockNow();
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
  ChecksumWriter::Item item;
  int error = 0;
  const int rc = CheckedChecksum(info, readToEnd, engine, readStart, key, fullPath, catalogueKey,
                                 recorded, table, &item, &error);
  if (rc != 0) {
    SetLastErrorCode(error);
    return rc;
  }
  writer.Queue(std::move(item));
  return 0;
}

// ---- the pass ----------------------------------------------------------------------

namespace {

// The progress box shows the count after each of the first kAlwaysShownRows rows, then
// at most once per kProgressInterval, and always after the last row.
constexpr std::size_t kAlwaysShownRows = 64;
constexpr std::chrono::milliseconds kProgressInterval{50};

// Logs and reports one row that got no checksum, and notes the trouble.
void ReportFailedRow(ScanContext& run, const std::string& fullPath, int error,
                     std::string_view why) {
  if (!why.empty()) {
    const std::string reason(why);
    LogTo(run.Events(), "CalcCheckSumAndUpdate - %s: %s\n", reason.c_str(), fullPath.c_str());
  }
  run.status.NoteTrouble();
  SetLastErrorCode(error);
  // Standard error names the file once, through the trouble record: no box there.
  ReportLastError("CalcCheckSumAndUpdate - ", MessageBoxesHaveAHandler(), fullPath);
}

// Reports the writes of the working table `table` that failed since the last call;
// returns how many.
int ReportFailedWrites(ScanContext& run, ChecksumWriter& writer, int table) {
  const auto failures = writer.TakeFailures(table);
  for (const auto& failure : failures) {
    char why[160];
    std::snprintf(why, sizeof why, "cannot store the checksum (%d:%s)", failure.code,
                  failure.message.c_str());
    NoteCatalogueFailure(failure.code, failure.message, true);
    ReportFailedRow(run, failure.fullPath, EIO, why);
  }
  return static_cast<int>(failures.size());
}

// Asks the kernel, on a thread of its own, to start reading the files of the rows a little
// ahead of the pass (open, POSIX_FADV_WILLNEED on the first kAheadBytes, close), so that a
// disk is given many small files at once instead of one read at a time; a file in the
// page cache costs the hint nothing but the thread's time. The hints read nothing into
// the pass: what the pass hashes is what its own reads return. Reached tells how far the
// pass has come; the destructor ends the thread.
class ReadAhead {
 public:
  static constexpr std::size_t kAheadRows = 64;
  static constexpr off_t kAheadBytes = off_t{1} << 20;

  explicit ReadAhead(std::span<const Candidate> rows)
      : rows_(rows), thread_([this](const std::stop_token& stop) { Run(stop); }) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { thread_.request_stop(); }

  // The pass has started the rows before row.
  void Reached(std::size_t row) { reached_.store(row, std::memory_order_relaxed); }

 private:
  void Run(const std::stop_token& stop) {
    std::string dirPath;
    UniqueFd dir;
    for (std::size_t row = 0; row < rows_.size() && !stop.stop_requested();) {
      if (row >= reached_.load(std::memory_order_relaxed) + kAheadRows) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const Candidate& candidate = rows_[row++];
      if (candidate.hasChecksum || candidate.filename.find('\0') != std::string::npos) continue;
      if (!dir.valid() || candidate.dirpath != dirPath) {
        dirPath = candidate.dirpath;
        int error = 0;
        dir = OpenDirectoryPath(dirPath, &error);
      }
      if (!dir.valid()) continue;
      // As the pass opens it: a FIFO does not wait for a writer, nothing becomes a terminal.
      const UniqueFd file(openat(dir.get(), candidate.filename.c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
      if (file.valid()) posix_fadvise(file.get(), 0, kAheadBytes, POSIX_FADV_WILLNEED);
    }
  }

  std::span<const Candidate> rows_;
  std::atomic<std::size_t> reached_{0};
  std::jthread thread_;  // last member: started when everything above exists
};

// The pass over one side's candidate rows, its checksums queued on a writer that may
// serve the other side too (as table `table`). Run hashes until the rows are done or a
// stop is requested; Settle, once the writer has finished, reports the writes that
// failed after Run and corrects the count.
//
// The pass reads three files at a time, each in a lane of its own, and feeds the blocks
// of all of them to the SHA instructions side by side: one message's instructions wait on
// each other, and the other messages' fill the wait, so the thread hashes more than twice
// as many bytes in the same time. Rows are started in order, as a lane becomes free, and may end
// out of order (a small file beside a large one); what each row's end means (its checksum
// queued for writing, its failure reported, the progress shown, a stop obeyed) is done in
// row order, as if the rows had been hashed one by one. A row hashed ahead of a stop is
// not written.
class SidePass {
 public:
  // rows: the first slice of rows; next, when given, the later ones, and total the rows
  // of all slices (see ChecksumSide).
  SidePass(ScanContext& run, ChecksumWriter& writer, int table, std::string_view tableName,
           std::span<const Candidate> rows, int side,
           std::function<const Candidates*()> next = nullptr, std::size_t total = 0)
      : run_(run),
        status_(run.status),
        writer_(writer),
        table_(table),
        tableName_(tableName),
        rows_(rows),
        next_(std::move(next)),
        rowsTotal_(std::max(total, rows.size())),
        side_(side),
        total_(static_cast<int>(rowsTotal_)) {}

  // Returns false when stopped.
  bool Run();
  void Settle() {
    if (const int failed = ReportFailedWrites(run_, writer_, table_); failed > 0) {
      done_ -= failed;
      ShowProgress();
    }
  }

 private:
  // How a row ended: rc as UpdateChecksum returns it, with the item to write (rc 0) or
  // the reason (errno) it got no checksum.
  struct RowEnd {
    int rc = 0;
    int error = 0;
    ChecksumWriter::Item item;
  };
  // One file being hashed: its row, the file read chunk by chunk, the engine, and the
  // part of the last chunk not fed yet.
  struct Lane {
    explicit Lane(std::uint8_t* buffer) : file(buffer) {}
    bool busy = false;
    std::size_t row = 0;
    std::int64_t readStart = 0;
    FileChunks file;
    Sha1Engine engine;
    std::span<const std::uint8_t> pending;
  };
  // Rows that may have ended before the rows before them have been seen to: a bound on
  // the memory of a large file read beside many small ones.
  static constexpr std::size_t kMostRowsAhead = 4096;
  // Files read at a time (the most that Sha1Engine::AddBlocksSideBySide takes together).
  static constexpr std::size_t kLanes = 3;

  bool PassedOver(std::size_t row) const { return rows_[row].hasChecksum; }
  // Once every row of the slice has been seen to: takes the next slice (false when there
  // is none, or it cannot be had: *failed then).
  bool NextSlice(bool* failed);
  // Hashes the rows of the slice rows_; false when stopped.
  bool RunSlice();
  // Starts the row in the lane: its directory (opened once for a run of rows that share
  // it) and its file. A row whose file cannot be opened ends at once.
  void StartRow(Lane& lane, std::size_t row);
  // The lane's next chunk; at the end of its file (or a failure) the row ends.
  void Refill(Lane& lane);
  void EndRow(Lane& lane, bool readToEnd);
  // What the row's end means, in row order (end: null for a row passed over).
  void ReportRow(std::size_t row, RowEnd* end);

  void ShowProgress() {
    // A write that failed takes back a row counted when its checksum was queued.
    assert(done_ >= 0 && done_ <= total_);
    char progress[48];
    std::snprintf(progress, sizeof progress, "%d/%d", done_, total_);
    run_.Events().CounterChanged(side_, SideCounter::kChecksums, progress);
    lastShown_ = std::chrono::steady_clock::now();
    shownDone_ = done_;
    shownTotal_ = total_;
  }

  ScanContext& run_;
  RunStatus& status_;
  ChecksumWriter& writer_;
  int table_;
  std::string_view tableName_;
  std::span<const Candidate> rows_;  // the slice being hashed
  std::function<const Candidates*()> next_;
  std::size_t rowsBefore_ = 0;  // the rows of the slices before rows_
  std::size_t rowsTotal_;       // the rows of all slices
  int side_;                    // whose kChecksums counter shows the progress
  int total_;
  int done_ = 0;
  int shownDone_ = -1, shownTotal_ = -1;  // the count the box shows
  std::chrono::steady_clock::time_point lastShown_ = std::chrono::steady_clock::now();
  // The directory of the rows being started, opened once for a run of rows that share it.
  std::string openDirPath_;
  UniqueFd openDir_;
  int openDirError_ = 0;
  // Rows that have ended and wait for the rows before them, by row.
  std::map<std::size_t, RowEnd> ended_;
};

void SidePass::StartRow(Lane& lane, std::size_t row) {
  const std::string_view dirPath = rows_[row].dirpath;
  if (!openDir_.valid() || dirPath != openDirPath_) {
    openDirPath_.assign(dirPath);
    openDir_ = OpenDirectoryPath(openDirPath_, &openDirError_);
  }
  lane.row = row;
  lane.readStart = FileClockNow();
  lane.engine.Start();
  lane.pending = {};
  const std::string_view name = rows_[row].filename;
  if (!openDir_.valid() || name.find('\0') != std::string_view::npos) {
    // The C name would end at a zero byte and name another file.
    RowEnd& end = ended_[row];
    end.rc = kChecksumNotRead;
    end.error = openDir_.valid() ? EINVAL : openDirError_;
    return;
  }
  const std::string cName(name);
  if (!lane.file.Open(openDir_.get(), cName.c_str())) {
    EndRow(lane, false);
    return;
  }
  lane.busy = true;
  Refill(lane);
}

void SidePass::Refill(Lane& lane) {
  switch (lane.file.Next()) {
    case FileChunks::Step::kData:
      lane.pending = lane.file.Chunk();
      run_.hashing.bytesHashed.fetch_add(lane.pending.size(), std::memory_order_relaxed);
      return;
    case FileChunks::Step::kEnd: EndRow(lane, true); return;
    case FileChunks::Step::kFailed: EndRow(lane, false); return;
  }
}

void SidePass::EndRow(Lane& lane, bool readToEnd) {
  lane.busy = false;
  lane.pending = {};
  const FileReadInfo& info = lane.file.info();
  lane.engine.Finish();
  const std::size_t row = lane.row;
  RowEnd& end = ended_[row];
  const Candidate& candidate = rows_[row];
  end.rc = CheckedChecksum(
      info, readToEnd, lane.engine, lane.readStart, std::to_string(candidate.key),
      RowFullPath(candidate.dirpath, candidate.filename), std::to_string(candidate.keyfiles),
      candidate.recorded, table_, &end.item, &end.error);
}

void SidePass::ReportRow(std::size_t row, RowEnd* end) {
  if (end == nullptr) {
    --total_;
    // Of a run of rows that already have a checksum only the last one's count is shown:
    // nothing is read meanwhile, and a million passed-over rows would otherwise be a
    // million window requests.
    if (row + 1 < rows_.size() && PassedOver(row + 1)) return;
  } else if (end->rc == 0) {
    writer_.Queue(std::move(end->item));
    ++done_;
  } else {
    const std::string fullPath = RowFullPath(rows_[row].dirpath, rows_[row].filename);
    const bool changed = end->rc == kChecksumFileChanged;
    ReportFailedRow(run_, fullPath, end->error,
                    changed ? "changed while it was read, no checksum stored" : "");
    // A file without a checksum is a copy of nothing: a file of A that could not be read
    // stays in the list (the safe side), and the list says that it may be incomplete.
    const std::optional<std::string> text = SystemErrorText(end->error);
    status_.NoteUnreadableItem(RunStatus::Item::kFile, fullPath,
                               changed ? "it changed while it was read"
                                       : (text ? *text : "error " + std::to_string(end->error)),
                               tableName_ == "filesA" ? "; it is listed as having no copy" : "");
    if (tableName_ == "filesA") {
      LogTo(run_.Events(), "CalcCheckSumAndUpdate - not read, listed as having no copy: %s\n",
            fullPath.c_str());
    }
  }
  const int failedWrites = ReportFailedWrites(run_, writer_, table_);
  done_ -= failedWrites;
  // Every row's count is shown at first; after that no more often than the eye can
  // follow, so that a million small files do not make a million window requests.
  const std::size_t rowOfSide = rowsBefore_ + row;
  if (rowOfSide < kAlwaysShownRows || rowOfSide + 1 == rowsTotal_ || failedWrites > 0 ||
      std::chrono::steady_clock::now() - lastShown_ >= kProgressInterval) {
    ShowProgress();
  }
}

bool SidePass::NextSlice(bool* failed) {
  if (!next_) return false;
  const Candidates* slice = next_();
  if (slice == nullptr) {
    *failed = true;
    return false;
  }
  if (slice->empty()) return false;
  rowsBefore_ += rows_.size();
  rows_ = *slice;
  // A slice beyond the announced total widens it, so that the box never counts past it.
  if (rowsBefore_ + rows_.size() > rowsTotal_) {
    total_ += static_cast<int>(rowsBefore_ + rows_.size() - rowsTotal_);
    rowsTotal_ = rowsBefore_ + rows_.size();
  }
  return true;
}

bool SidePass::Run() {
  for (;;) {
    if (!RunSlice()) return false;
    bool failed = false;
    if (!NextSlice(&failed)) {
      // The last row's count may have been kept back when the slices held fewer rows
      // than announced.
      if (rowsBefore_ + rows_.size() > 0 && (shownDone_ != done_ || shownTotal_ != total_)) {
        ShowProgress();
      }
      return !failed;
    }
  }
}

bool SidePass::RunSlice() {
  const std::size_t count = rows_.size();
  std::unique_ptr<std::uint8_t[]> buffers[kLanes];
  bool buffered = true;
  for (auto& buffer : buffers) {
    buffer.reset(new (std::nothrow) std::uint8_t[FileChunkSize]);
    buffered = buffered && buffer != nullptr;
  }
  Lane lanes[kLanes] = {Lane(buffers[0].get()), Lane(buffers[1].get()), Lane(buffers[2].get())};
  // Without the memory for the buffers every file fails as it would without one.
  const std::size_t laneCount = buffered ? kLanes : 0;
  ReadAhead ahead(rows_);
  std::size_t next = 0;      // the next row to start
  std::size_t reported = 0;  // the rows seen to, in order
  for (;;) {
    // What the rows that have ended mean, in row order; a stop ends the pass before the
    // next row's, and what was hashed ahead of it is not written.
    while (reported < count) {
      if (StopRequested()) {
        // The box ends at the count reached, which the interval may have kept back.
        if (reported > 0 && (shownDone_ != done_ || shownTotal_ != total_)) ShowProgress();
        return false;
      }
      if (PassedOver(reported)) {
        ReportRow(reported, nullptr);
      } else if (laneCount == 0) {
        RowEnd end{kChecksumNotRead, ENOMEM, {}};
        ReportRow(reported, &end);
      } else {
        const auto found = ended_.find(reported);
        if (found == ended_.end()) break;
        ReportRow(reported, &found->second);
        ended_.erase(found);
      }
      ++reported;
    }
    if (reported == count) return true;
    next = std::max(next, reported);
    // Each lane gets bytes to hash: the next chunk of its file, or, once its file has
    // ended, the first chunk of the next row's (while rows are left).
    for (std::size_t l = 0; l < laneCount; ++l) {
      Lane& lane = lanes[l];
      for (;;) {
        if (lane.busy) {
          if (!lane.pending.empty()) break;
          Refill(lane);
        } else if (next < count && next < reported + kMostRowsAhead) {
          const std::size_t row = next++;
          if (!PassedOver(row)) StartRow(lane, row);
        } else {
          break;
        }
      }
    }
    ahead.Reached(next);
    // Hash. The bytes of a lane that end its file (less than a block), or that do not
    // begin at a block boundary, go in alone; a lane whose file ended so gets the next
    // file's bytes before the other lanes go on. Then the whole blocks of every lane that
    // has some go in side by side, as many as the lane with the fewest has.
    Lane* ready[kLanes];
    std::size_t readyCount = 0, busyCount = 0, blocks = FileChunkSize;
    bool fileEnding = false;
    for (std::size_t l = 0; l < laneCount; ++l) {
      Lane& lane = lanes[l];
      if (!lane.busy) continue;
      ++busyCount;
      if (lane.pending.size() >= 64 && lane.engine.AtBlockBoundary()) {
        ready[readyCount++] = &lane;
        blocks = std::min(blocks, lane.pending.size() / 64);
        continue;
      }
      fileEnding = fileEnding || lane.pending.size() < 64;
      lane.engine.AddBytes(lane.pending);
      lane.pending = {};
    }
    if (readyCount == 0 || fileEnding || (readyCount == 1 && busyCount > 1)) continue;
    if (readyCount == 1) {
      ready[0]->engine.AddBytes(ready[0]->pending);
      ready[0]->pending = {};
      continue;
    }
    Sha1Engine* engines[kLanes];
    const std::uint8_t* starts[kLanes];
    for (std::size_t r = 0; r < readyCount; ++r) {
      engines[r] = &ready[r]->engine;
      starts[r] = ready[r]->pending.data();
    }
    Sha1Engine::AddBlocksSideBySide({engines, readyCount}, {starts, readyCount}, blocks);
    for (std::size_t r = 0; r < readyCount; ++r) {
      ready[r]->pending = ready[r]->pending.subspan(blocks * 64);
    }
  }
}

// One side's pass on the calling thread, with a writer of its own: rows first, then the
// slices next gives (total rows in all). The checksums hashed so far are written and
// committed, stopped or not.
bool HashAlone(ScanContext& run, std::string_view tableName, std::span<const Candidate> rows,
               int side, std::function<const Candidates*()> next = nullptr, std::size_t total = 0) {
  ChecksumWriter writer(run.status, run.Events(), tableName);
  SidePass pass(run, writer, 0, tableName, rows, side, std::move(next), total);
  const bool finished = pass.Run();
  writer.Finish();
  pass.Settle();
  return finished;
}

}  // namespace

bool CalcCheckSumAndUpdate(ScanContext& run, std::string_view tableName,
                           std::span<const Candidate> rows, int side) {
  if (rows.empty()) return true;
  return HashAlone(run, tableName, rows, side);
}

namespace {

// The rows of a side, given whole or in slices (see ChecksumSide).
std::size_t SideTotal(const ChecksumSide& side) {
  const std::size_t first = side.rows != nullptr ? side.rows->size() : 0;
  return side.next ? std::max(side.total, first) : first;
}

std::span<const Candidate> FirstSlice(const ChecksumSide& side) {
  return side.rows != nullptr ? std::span<const Candidate>(*side.rows)
                              : std::span<const Candidate>();
}

// One side's pass on the calling thread, with its own writer (as CalcCheckSumAndUpdate).
bool HashOneSide(ScanContext& run, const ChecksumSide& side) {
  if (SideTotal(side) == 0) return true;
  return HashAlone(run, side.tableName, FirstSlice(side), side.side, side.next, side.total);
}

}  // namespace

bool CalcCheckSumsBothSides(ScanContext& run, const ChecksumSide& a, const ChecksumSide& b) {
  const bool aHasRows = SideTotal(a) > 0;
  if (!aHasRows || std::thread::hardware_concurrency() < 2) {
    for (const ChecksumSide* side : {&a, &b}) {
      if (!HashOneSide(run, *side)) return false;
    }
    return true;
  }
  const bool bHasRows = SideTotal(b) > 0;
  ChecksumWriter writer(run.status, run.Events(), {a.tableName, b.tableName});
  SidePass passA(run, writer, 0, a.tableName, FirstSlice(a), a.side, a.next, a.total);
  // FirstEndLock guards whether a side has ended, which decides the line of the side that
  // ends first.
  std::mutex firstEndLock;
  // Without rows of B, A ends alone: no side ends first.
  bool firstEnded = !bHasRows;
  const auto sayFirst = [&run](char letter) {
    LogTo(run.Events(), "Checksums for dir %c done first\n", letter);
  };
  bool finishedA = false;
  // A's reader runs on a thread of its own under the job's stop token; B's on this one.
  std::jthread readerA([&, token = CurrentStopToken()] {
    const ScopedStopToken stopToken(token);
    finishedA = passA.Run();
    std::lock_guard lock(firstEndLock);
    if (firstEnded) return;
    firstEnded = true;
    if (finishedA) sayFirst(a.letter);
  });
  bool finishedB = true;
  std::optional<SidePass> passB;
  if (bHasRows) {
    passB.emplace(run, writer, 1, b.tableName, FirstSlice(b), b.side, b.next, b.total);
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

std::optional<Candidates> SelectCandidates(std::string_view sql, CheckEvents& events) {
  sqlite3* db = CatalogueConnection();
  Statement select(db, sql);
  if (!select.Prepared()) {
    const int rc = select.PrepareCode() == SQLITE_OK ? SQLITE_ERROR : select.PrepareCode();
    LogTo(events, "SQL Prepare Error: %s\n", db ? sqlite3_errmsg(db) : "no catalogue connection");
    NoteCatalogueFailure(db, rc, false);
    return std::nullopt;
  }
  sqlite3_stmt* row = select.get();
  const bool withState = sqlite3_column_count(row) >= 12;
  const auto integer = [row](int column, std::int64_t* value) {
    if (sqlite3_column_type(row, column) != SQLITE_INTEGER) return false;
    *value = sqlite3_column_int64(row, column);
    return true;
  };
  Candidates candidates;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    Candidate& candidate = candidates.emplace_back();
    candidate.key = sqlite3_column_int64(row, 0);
    candidate.dirpath = ColumnText(row, 1);
    candidate.filename = ColumnText(row, 2);
    candidate.recorded.sizeKnown = integer(3, &candidate.recorded.size);
    candidate.hasChecksum = !ColumnText(row, 4).empty();
    candidate.keyfiles = sqlite3_column_int64(row, 5);
    std::int64_t state[6];
    bool known = withState;
    for (int i = 0; known && i < 6; ++i) known = integer(6 + i, &state[i]);
    if (known) {
      candidate.recorded.stampKnown = true;
      candidate.recorded.mtime = state[0];
      candidate.recorded.stamp = FileStamp{state[1], state[2], state[3], state[4], state[5]};
    }
  }
  if (rc != SQLITE_DONE) {
    LogTo(events, "SQL Unknown Error: %d, %s\n", rc, sqlite3_errmsg(db));
    NoteCatalogueFailure(db, rc, false);
    return std::nullopt;
  }
  return candidates;
}

}  // namespace sondmark
