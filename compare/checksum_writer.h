// The checksum pass's writer: a thread of its own that stores the checksums the compare
// thread queues, in timed transactions, so that hashing and writing overlap. Used by the
// checksum pass (checksum.cc) only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/transaction.h"
#include "platform/file_stamp.h"
#include "platform/run_status.h"
#include "scan/check_events.h"

namespace sondmark {

// Writes the checksums of one or both working tables ("filesA", "filesB") and of `files`
// on a thread of its own, so that the hashing threads read and hash the next file while
// the database works; the writer takes the queued checksums in batches. It is the only
// party that begins and commits transactions while it runs (a transaction belongs to the
// connection, so two writers would commit each other's writes). The writes are
// grouped into transactions: a transaction is committed
// once the first checksum in it was queued kCommitAfter ago, so every checksum is
// committed within about half a second of being queued, whatever the compare thread
// does meanwhile (reading a large file, waiting for a message box). Queue holds the
// compare thread back while the oldest queued checksum waits longer than kMaxQueueWait,
// so the queue stays short. The destructor writes and commits what is queued.
class ChecksumWriter {
 public:
  static constexpr std::chrono::milliseconds kCommitAfter{500};
  static constexpr std::chrono::milliseconds kMaxQueueWait{200};
  static constexpr std::chrono::milliseconds kMinTransaction{250};

  // A checksum to write: checksum = text in the working row workingKey and, when
  // filesKey is not empty, checksum = text and mtimechecksum = checkTime in the row of
  // `files` with that key, provided that row still records the file in the state in
  // which it was hashed (size, mtime and state; a row that a scan changed meanwhile is
  // left alone). fullPath names the file in a failure report.
  struct Item {
    int table = 0;  // index of the working table in the constructor's list
    std::string workingKey, filesKey, text, fullPath;
    std::int64_t checkTime = 0;  // whole seconds since 1970
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    FileStamp stamp;
  };
  // A checksum that could not be written: its file and SQLite's code and message.
  struct Failure {
    int table = 0;
    std::string fullPath;
    int code = 0;
    std::string message;
  };

  // status: the trouble record that a failed commit is noted in; events: where its line
  // goes (both must outlive the writer); tableNames: the working tables that items may
  // name (Item::table indexes it).
  ChecksumWriter(RunStatus& status, CheckEvents& events,
                 std::initializer_list<std::string_view> tableNames);
  ChecksumWriter(RunStatus& status, CheckEvents& events, std::string_view tableName)
      : ChecksumWriter(status, events, {tableName}) {}
  ~ChecksumWriter();
  ChecksumWriter(const ChecksumWriter&) = delete;
  ChecksumWriter& operator=(const ChecksumWriter&) = delete;

  // Queues a checksum for writing; may wait while the writer is behind (see above).
  void Queue(Item item);
  // The writes of items for the working table `table` that failed since the last call.
  // Does not wait.
  std::vector<Failure> TakeFailures(int table = 0);
  // Waits until everything queued is written and committed, and ends the writer thread;
  // nothing may be queued after it.
  void Finish();

 private:
  void WriterLoop();
  // Writes one checksum, beginning a transaction when none is open.
  int Write(const Item& item, std::chrono::steady_clock::time_point queuedAt);
  void Commit();

  RunStatus& status_;
  CheckEvents& events_;

  // QueueLock: guards queue_, failures_ and finishing_, and goes with the two wake-ups
  // below. The writer thread does its database work without it.
  std::mutex queueLock_;
  std::condition_variable wakeWriter_;
  std::condition_variable wakeQueuer_;
  struct Queued {
    Item item;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<Queued> queue_;
  std::vector<Failure> failures_;
  bool finishing_ = false;  // no more items will come: write the rest and end

  // Used only by the writer thread (and by the constructor before it starts).
  std::vector<Statement> updateWorking_;  // one per working table
  Statement updateFiles_;
  std::optional<Transaction> transaction_;           // the open transaction the writer began
  std::chrono::steady_clock::time_point commitDue_;  // when the open transaction commits
  // The pass's checkpoint size while the writer runs; Finish puts the earlier one back.
  std::optional<ScopedPragma> passAutoCheckpoint_;

  std::thread writer_;  // last member: started when everything above exists
};

// Reads a whole decimal text as a signed 64-bit number; false for anything else (value
// is then unspecified).
bool ParseInteger(std::string_view text, std::int64_t* value);

}  // namespace sondmark
