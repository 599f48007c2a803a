// The checksum pass of the comparison: CalcCheckSumAndUpdate hashes the candidate rows
// of one working table that have no checksum yet and writes each checksum into the
// working table and into `files`, reporting "done/total" as the side's kChecksums counter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/file_stamp.h"
#include "platform/run_status.h"
#include "scan/scan_context.h"

namespace sondmark {

class ChecksumWriter;  // compare/checksum_writer.h

// The state in which the scan found a candidate's file (its working row's columns).
// stampKnown is false for a row that holds none (the file is then checked by size only).
struct RecordedState {
  bool sizeKnown = false;
  std::int64_t size = 0;
  bool stampKnown = false;
  std::int64_t mtime = 0;
  FileStamp stamp;
};

// One candidate row of a working table for the checksum pass: the working row's key, the
// key of its row of `files` (keyfiles), where its file is, whether it has a checksum text
// (then it is passed over), and the state in which the scan found its file.
struct Candidate {
  std::int64_t key = 0;
  std::int64_t keyfiles = 0;
  std::string dirpath;
  std::string filename;
  bool hasChecksum = false;
  RecordedState recorded;
};
using Candidates = std::vector<Candidate>;

// Called once per side when its candidates have been selected: adds the recorded sizes
// of the rows without a checksum to the bytes that the run is to read (progress). Safe
// from any thread.
void NoteSideToHash(HashProgress& progress, std::span<const Candidate> rows);

// The candidates that sql selects on the catalogue connection, in its order: columns key,
// dirpath, filename, size, checksum, keyfiles and optionally mtime, mtimensec, ctime,
// ctimensec, device, inode (the state the scan recorded; known only when all six are
// integers, the size only when it is one). A statement that fails is logged and noted as
// the query runner does it ("SQL Prepare Error: %s", "SQL Unknown Error: %d, %s");
// nullopt then. The lines go to events.
std::optional<Candidates> SelectCandidates(std::string_view sql,
                                           CheckEvents& events = CheckEvents::LogOnly());

// Hashes the file name in the directory dirFd (AT_FDCWD with a full path) of one
// candidate row and queues its checksum for writing, with the current time, taken after
// the read, as mtimechecksum. Returns 0 when the checksum was queued, or, queuing nothing:
// kChecksumNotRead when the file could not be opened or read to its end (errno holds the
// reason), kChecksumFileChanged when the file is not in the state the scan recorded
// (size, mtime with its nanoseconds, ctime, device or inode differ) or changed while it
// was read (its size, mtime or ctime at the end differ from the start; errno is EAGAIN).
// A read that is racily clean (RacilyClean of platform/file_state.h: the file's later
// time lies within the racy window of the moment its read began, so that a write after
// the read might not show) gives a checksum that answers this comparison (the working
// row gets it) but is not kept in `files`, so that the next comparison hashes it again.
inline constexpr int kChecksumNotRead = -1;
inline constexpr int kChecksumFileChanged = -2;
// table: the writer's index of the working table of key.
int UpdateChecksum(ChecksumWriter& writer, int dirFd, std::string_view name, std::string_view key,
                   std::string_view fullPath, std::string_view catalogueKey,
                   const RecordedState& recorded, int table = 0);

// The checksum pass over the candidate rows of the working table tableName. Files are opened
// relative to their directory, which is opened once for a run of rows of the same dirpath, so any
// depth that the scan reached can be hashed; a thread of the pass asks the kernel to
// start reading the files of the next rows meanwhile. Rows with a checksum text are
// passed over; the others are hashed and their checksums written. After each row the
// text "%d/%d" (done, total) goes to the kChecksums counter of side (run's events), except
// that of a run of passed-over rows only the last shows, and that after the first 64 rows
// it is shown at most 20 times a second (and after the last row); an empty table leaves
// the counter alone. The bytes read are counted in run.hashing; log lines go to run's
// events.
// A row that fails (not read whole, changed while read, not written) is logged, reported
// with ReportLastError ("CalcCheckSumAndUpdate - ", its full path; a message box where a
// window shows boxes), not counted as done, and noted as trouble in status (standard
// error names it once, as "cannot read file <path>: <reason>"; trouble goes to
// run.status). Looks for a stop request before each row; returns false when stopped
// (what was hashed is written and committed), else true.
bool CalcCheckSumAndUpdate(ScanContext& run, std::string_view tableName,
                           std::span<const Candidate> rows, int side);

// One side of a two-sided checksum pass: its working table, the side whose kChecksums
// counter shows its progress, its letter, and its candidate rows (as for
// CalcCheckSumAndUpdate), which may come in slices so that a side of millions of rows is
// never held whole: rows, the first slice (owned by the caller; null for none), then, when
// next is given, each slice that next returns, called on the side's own reader thread
// once the slice before has been seen to. next returns the slice (owned by the caller,
// valid until the next call), an empty one when no rows are left, or null when the rows
// cannot be had (the side's pass then ends there, as if stopped; the caller knows why).
// total: the rows of all slices together, the total of the counter (a side whose total
// is 0 is not read; without next, rows->size()).
struct ChecksumSide {
  std::string_view tableName;
  const Candidates* rows = nullptr;
  int side = 0;
  char letter = 'A';
  std::function<const Candidates*()> next;
  std::size_t total = 0;
};

// The checksum passes of both sides at once: each side's rows are read and hashed on a
// thread of their own (one reader per side, so two disks are read side by side: A's on a
// new thread, B's on the calling thread), and every checksum goes through one writer.
// Each side behaves as CalcCheckSumAndUpdate does: its counter shows its own "%d/%d"
// sequence, its failures are reported and counted on that side. The side that ends first
// logs "Checksums for dir %c done first\n" (to run's events) when the other side has rows
// and still runs. A stop request (of the calling thread's job) ends both; everything
// hashed is written and committed. With fewer than two cores, or when A has no rows, the
// sides run one after the other on the calling thread (A, then B). Returns false when
// stopped or when a side's next slice could not be had, else true.
bool CalcCheckSumsBothSides(ScanContext& run, const ChecksumSide& a, const ChecksumSide& b);

// The full path of a catalogue row: dirpath and filename joined as JoinPath joins them.
std::string RowFullPath(std::string_view dirpath, std::string_view filename);

}  // namespace sondmark
