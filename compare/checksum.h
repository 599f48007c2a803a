// The checksum pass of the comparison: CalcCheckSumAndUpdate hashes the candidate rows
// of one working table that have no checksum yet and writes each checksum into the
// working table and into `files`, showing "done/total" in the side's "Checksums Done" box.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "catalogue/catalogue.h"
#include "platform/window.h"

namespace sondmark {

// Writes checksums of one working table ("filesA" or "filesB") and of `files` through two
// statements prepared once. The writes are grouped into transactions; a committer thread
// ends the open transaction once it is kCommitAfter old, so every checksum written more
// than a second ago is committed whatever the compare thread is doing (reading a large
// file, waiting for a message box). The destructor commits what is left.
class ChecksumWriter {
 public:
  static constexpr std::chrono::milliseconds kCommitAfter{400};

  explicit ChecksumWriter(std::string_view tableName);
  ~ChecksumWriter();
  ChecksumWriter(const ChecksumWriter&) = delete;
  ChecksumWriter& operator=(const ChecksumWriter&) = delete;

  // Sets checksum = text in the working row `key` and, when catalogueKey is not empty,
  // checksum = text and mtimechecksum = checkTime in the row of `files` with that key.
  // Returns 0 when every statement ran to its end, else the SQLite code of the first
  // that failed (SQLITE_MISMATCH for a key that is not a decimal integer).
  int Write(std::string_view key, std::string_view text, std::string_view catalogueKey,
            std::uint32_t checkTime);
  // Commits the open transaction, if any, now.
  void Commit();

 private:
  void CommitLocked();
  void CommitterLoop(std::stop_token stop);

  // TransactionLock: guards the two statements and the transaction state below; held
  // while a write or a commit runs on the connection, never across a file read or a
  // window request.
  std::mutex transactionLock_;
  std::condition_variable_any wake_;
  Statement updateWorking_;
  Statement updateFiles_;
  bool inTransaction_ = false;
  std::chrono::steady_clock::time_point transactionStart_;
  std::jthread committer_;  // last member: stopped and joined first
};

// Hashes the file of one candidate row and writes its checksum (ChecksumWriter::Write),
// with the current time, taken after the read, as mtimechecksum. catalogueSize is the
// size the scan recorded (decimal text). Returns 0 on success, or, writing nothing:
// kChecksumNotRead when the file could not be opened or read to its end (errno holds the
// reason), kChecksumFileChanged when it changed while it was read (its size or
// modification time at the end differs from the start, or its size from catalogueSize;
// errno is EAGAIN). A failed write returns the SQLite code of the failing statement.
inline constexpr int kChecksumNotRead = -1;
inline constexpr int kChecksumFileChanged = -2;
int UpdateChecksum(ChecksumWriter& writer, std::string_view key, std::string_view fullPath,
                   std::string_view catalogueKey, std::string_view catalogueSize);

// The checksum pass over a candidate table (columns key, dirpath, filename, size,
// checksum, keyfiles) of the working table tableName. Rows with a checksum text are
// passed over; the others are hashed and written. After each row the text "%d/%d"
// (done, total) goes to the box progressBox, except that of a run of passed-over rows
// only the last shows; an empty table leaves the box alone. A row that fails is logged,
// reported with ReportLastError ("CalcCheckSumAndUpdate - ", a message box, its full
// path), not counted as done, and noted as trouble. Looks for a stop request before each
// row; returns false when stopped (what was written is committed), else true.
bool CalcCheckSumAndUpdate(std::string_view tableName, const CArrayArraysStrings& rows,
                           WindowHandle progressBox);

// The full path of a catalogue row: dirpath and filename joined with "/" unless dirpath
// already ends with one.
std::string RowFullPath(std::string_view dirpath, std::string_view filename);

}  // namespace sondmark
