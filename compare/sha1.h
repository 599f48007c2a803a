// SHA-1 (FIPS 180) of a file's contents and its 40-digit upper-case text form, the
// content checksum of the catalogue. The compression function runs on the CPU's SHA
// instructions where they exist and on a portable path elsewhere, chosen at run time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_stamp.h"

namespace sondmark {

// How a file looked when AddFile opened it and when it reached its end (fstat of the
// open descriptor), so that a caller can tell a file that changed while it was read.
struct FileReadInfo {
  bool opened = false;
  std::uint64_t sizeAtOpen = 0, sizeAtEnd = 0;
  std::int64_t mtimeAtOpen = 0, mtimeAtEnd = 0;  // seconds since 1970
  std::int64_t mtimeNsecAtOpen = 0, mtimeNsecAtEnd = 0;
  // The rest of the file's state at open and at the end (ctime, device, inode...).
  FileStamp stampAtOpen, stampAtEnd;
  std::uint64_t bytesRead = 0;
  int error = 0;  // errno of a failed open or read, else 0
};

// Bytes read from a file at a time.
inline constexpr std::size_t FileChunkSize = 524800;

// A regular file read chunk by chunk into a buffer of the caller's: opened (links
// followed; a FIFO or device is refused without blocking), with read-ahead advice when it
// takes more than one chunk, read until as many bytes as it held when it was opened have
// been read or read() returns 0, then looked at again (fstat) so that the caller can tell
// whether it changed meanwhile. A small file costs five system calls: open, fstat, read,
// fstat, close. info() tells what was found, as Sha1Engine::AddFileAt fills it.
class FileChunks {
 public:
  // buffer: FileChunkSize bytes, owned by the caller, used until the next Open.
  explicit FileChunks(std::uint8_t* buffer) : buffer_(buffer) {}
  ~FileChunks() { Close(); }
  FileChunks(const FileChunks&) = delete;
  FileChunks& operator=(const FileChunks&) = delete;

  // Opens name relative to dirFd (AT_FDCWD for the current directory), closing any file
  // opened before. False when it cannot be opened or is not a regular file (info().error
  // says why; info().opened whether a regular file was opened).
  bool Open(int dirFd, const char* name);
  enum class Step { kData, kEnd, kFailed };
  // Reads the next chunk. kData: Chunk() holds it. kEnd: the end was reached and the file
  // looked at again (info() holds its state at the end). kFailed: a read or the closing
  // look failed (info().error), or no file is open. The file is closed after kEnd and
  // kFailed.
  Step Next();
  std::span<const std::uint8_t> Chunk() const { return {buffer_, chunkBytes_}; }
  FileReadInfo& info() { return info_; }
  // Closes the file, if one is open.
  void Close();

 private:
  std::uint8_t* buffer_;
  int fd_ = -1;
  std::size_t chunkBytes_ = 0;
  bool blockingSet_ = false;
  FileReadInfo info_;
};

class Sha1Engine {
 public:
  Sha1Engine();   // starts the engine
  ~Sha1Engine();  // starts it again, leaving nothing of the message behind

  void Start();
  void AddBytes(std::span<const std::uint8_t> bytes);
  void Finish();
  // Feeds the whole content of a regular file (links followed). Returns true when the
  // end of the file was reached; false when there is no path, the file cannot be opened
  // or is not a regular file (nothing fed), the buffer cannot be had, or a read fails
  // (the bytes read so far have been fed). info, when given, is filled in either case.
  // Only regular files are opened (a FIFO or device is refused without blocking). The
  // file is read until read() returns 0 or as many bytes as it held when it was opened
  // have been read; info's size and time at the end (an fstat after the last read) tell
  // the caller whether it grew or changed meanwhile. info->opened tells whether a
  // regular file was opened. Uses a read buffer of FileChunkSize bytes that each calling
  // thread keeps for its life.
  bool AddFile(const char* path, FileReadInfo* info = nullptr);
  // The same for the file name relative to the directory descriptor dirFd (AT_FDCWD for
  // the current directory), so that a file at any depth is opened without the kernel
  // walking its whole path. bytesRead, when given, grows by each chunk as it is read
  // (relaxed order), so that another thread can follow the read of a large file.
  bool AddFileAt(int dirFd, const char* name, FileReadInfo* info = nullptr,
                 std::atomic<std::uint64_t>* bytesRead = nullptr);
  // Writes the 40-digit upper-case text and a terminating zero (41 bytes).
  void DigestHex(char* buffer) const;

  // Whether the bytes fed so far fill whole blocks (none waits for the rest of a block).
  bool AtBlockBoundary() const { return (bitCount_[0] & 511) == 0; }
  // Feeds blockCount whole 64-byte blocks to each of two or three engines (engines[i]
  // takes blocks[i]) that are all at a block boundary: with the SHA instructions their
  // messages are compressed side by side, two in little more time than one, three in
  // about 1.4 times (a thread that hashes three files at once more than doubles its rate).
  // Otherwise, and for any other count of engines, the same as AddBytes on each.
  static void AddBlocksSideBySide(std::span<Sha1Engine* const> engines,
                                  std::span<const std::uint8_t* const> blocks,
                                  std::size_t blockCount);

 private:
  std::uint32_t state_[5];     // chaining value
  std::uint32_t bitCount_[2];  // bits fed so far, low word first
  std::uint8_t block_[64];     // start of a block not compressed yet
  std::uint8_t digest_[20];    // set by Finish
  std::uint32_t work_[16];     // the block being compressed, as big-endian words
};

// The checksum text of a file (always 40 characters; that of the bytes fed, possibly
// none, when the file could not be read to its end). *readToEnd, when given, tells
// whether the whole file was read (a text of a partly read file must not be stored as
// its checksum); info as above. A path holding a zero byte is refused like a missing one.
std::string HashFileToText(std::string_view fullPath, bool* readToEnd = nullptr,
                           FileReadInfo* info = nullptr);

// Which compression function runs on this machine: "sha-ni" or "portable".
const char* Sha1Implementation();

}  // namespace sondmark
