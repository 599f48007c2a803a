// The SHA-1 engine: message buffering, padding, the portable compression function,
// the run-time choice of the SHA-NI path, reading a file through one heap buffer, and
// the 40-digit checksum text.
#include "compare/sha1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "compare/sha1_internal.h"
#include "compare/sha1_testing.h"
#include "platform/unique_fd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace sondmark {

namespace sha1_internal {
namespace {

constexpr std::uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                            0xC3D2E1F0u};

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

CompressFunction ChosenForCpu() {
  static const CompressFunction chosen = CpuHasShaNi() ? CompressShaNi : CompressPortable;
  return chosen;
}

// Set only by tests (ForcePathForTesting); null means the one chosen for the CPU. It is
// process-wide on purpose: the engines are made deep inside a comparison's checksum pass,
// and a test runs a whole comparison under the path it forces.
std::atomic<CompressFunction> forcedCompress{nullptr};

CompressFunction ActiveCompress() {
  CompressFunction forced = forcedCompress.load(std::memory_order_relaxed);
  return forced != nullptr ? forced : ChosenForCpu();
}

}  // namespace

void CompressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount,
                      std::uint32_t* work) {
  std::uint32_t* const w = work;
  for (; blockCount > 0; --blockCount, blocks += 64) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(blocks + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Rounds 16 and on rebuild the message word in place: w[i & 15] is w[i - 16].
    auto word = [w](int i) -> std::uint32_t {
      if (i < 16) return w[i];
      const std::uint32_t x =
          Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
      w[i & 15] = x;
      return x;
    };
    auto step = [&](std::uint32_t f, std::uint32_t k, std::uint32_t m) {
      const std::uint32_t t = Rotl(a, 5) + f + e + k + m;
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    };
    for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999u, word(i));
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, word(i));
    for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, word(i));
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6u, word(i));
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

bool CpuHasShaNi() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & bit_SHA) != 0;
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

namespace {

// SHA-NI one message at a time: the same compression at another address, which
// AddBlocksSideBySide does not take for the path that hashes messages side by side.
void CompressShaNiAlone(std::uint32_t* state, const std::uint8_t* blocks, std::size_t blockCount,
                        std::uint32_t* work) {
  CompressShaNi(state, blocks, blockCount, work);
}

}  // namespace

bool ForcePathForTesting(Path path) {
  switch (path) {
    case Path::kAuto: forcedCompress.store(nullptr); return true;
    case Path::kPortable: forcedCompress.store(CompressPortable); return true;
    case Path::kShaNi:
      if (!CpuHasShaNi()) return false;
      forcedCompress.store(CompressShaNi);
      return true;
    case Path::kShaNiAlone:
      if (!CpuHasShaNi()) return false;
      forcedCompress.store(CompressShaNiAlone);
      return true;
  }
  return false;
}

}  // namespace sha1_internal

using sha1_internal::ActiveCompress;

Sha1Engine::Sha1Engine() { Start(); }

Sha1Engine::~Sha1Engine() {
  Start();
  // Leave no message bytes behind in memory that is handed back.
  explicit_bzero(block_, sizeof block_);
  explicit_bzero(work_, sizeof work_);
}

void Sha1Engine::Start() {
  std::memcpy(state_, sha1_internal::kInitialState, sizeof state_);
  bitCount_[0] = bitCount_[1] = 0;
}

void Sha1Engine::AddBytes(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t count = bytes.size();
  if (count == 0) return;

  std::size_t used = (bitCount_[0] >> 3) & 63;  // bytes waiting in block_
  // Add count * 8 to the 64-bit count, carrying from the low word into the high word.
  const std::uint64_t bits =
      ((std::uint64_t{bitCount_[1]} << 32) | bitCount_[0]) + std::uint64_t{count} * 8;
  bitCount_[0] = static_cast<std::uint32_t>(bits);
  bitCount_[1] = static_cast<std::uint32_t>(bits >> 32);

  const auto compress = ActiveCompress();
  if (used != 0) {
    const std::size_t take = std::min<std::size_t>(64 - used, count);
    std::memcpy(block_ + used, data, take);
    data += take;
    count -= take;
    used += take;
    if (used < 64) return;
    compress(state_, block_, 1, work_);
  }
  // Whole blocks straight from the caller's bytes, in one call.
  const std::size_t wholeBlocks = count / 64;
  if (wholeBlocks != 0) {
    compress(state_, data, wholeBlocks, work_);
    data += wholeBlocks * 64;
    count -= wholeBlocks * 64;
  }
  if (count != 0) std::memcpy(block_, data, count);
}

void Sha1Engine::Finish() {
  std::uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<std::uint8_t>(bitCount_[1] >> (24 - 8 * i));
    length[4 + i] = static_cast<std::uint8_t>(bitCount_[0] >> (24 - 8 * i));
  }
  std::size_t used = (bitCount_[0] >> 3) & 63;
  const auto compress = ActiveCompress();
  block_[used++] = 0x80;
  if (used > 56) {
    std::memset(block_ + used, 0, 64 - used);
    compress(state_, block_, 1, work_);
    used = 0;
  }
  std::memset(block_ + used, 0, 56 - used);
  std::memcpy(block_ + 56, length, 8);
  compress(state_, block_, 1, work_);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest_[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }
}

void Sha1Engine::DigestHex(char* buffer) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 20; ++i) {
    buffer[2 * i] = kDigits[digest_[i] >> 4];
    buffer[2 * i + 1] = kDigits[digest_[i] & 0x0F];
  }
  buffer[40] = '\0';
}

namespace {

void NoteStat(const struct stat& st, std::uint64_t& size, std::int64_t& mtime,
              std::int64_t& mtimeNsec) {
  size = static_cast<std::uint64_t>(st.st_size);
  mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

bool Sha1Engine::AddFile(const char* path, FileReadInfo* info) {
  return AddFileAt(AT_FDCWD, path, info);
}

bool FileChunks::Open(int dirFd, const char* name) {
  Close();
  info_ = FileReadInfo{};
  chunkBytes_ = 0;
  blockingSet_ = false;
  if (name == nullptr) {
    info_.error = EINVAL;
    return false;
  }
  // O_NONBLOCK so that opening a FIFO cannot wait for a writer. It is left set on the
  // regular file: reads of regular files do not heed it, and a file system that answers
  // EAGAIN all the same has it cleared then (in Next). Clearing it up front would cost two
  // system calls per file, a tenth of the time of hashing a small one.
  int fd;
  do {
    fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    info_.error = errno;
    return false;
  }
  fd_ = fd;
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    info_.error = errno;
    Close();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    info_.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    Close();
    return false;
  }
  info_.opened = true;
  NoteStat(st, info_.sizeAtOpen, info_.mtimeAtOpen, info_.mtimeNsecAtOpen);
  info_.stampAtOpen = StampOf(st);
  // Read-ahead advice pays only for a file that takes more than one read: a sequential
  // reader gets the larger read-ahead window, and the first kWillNeedBytes are asked for
  // at once, so that the disk works while the first chunks are hashed (a no-op for
  // pages already cached).
  if (info_.sizeAtOpen > FileChunkSize) {
    constexpr off_t kWillNeedBytes = off_t{16} << 20;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    posix_fadvise(fd_, 0, kWillNeedBytes, POSIX_FADV_WILLNEED);
  }
  return true;
}

FileChunks::Step FileChunks::Next() {
  chunkBytes_ = 0;
  if (fd_ < 0) {
    if (info_.error == 0) info_.error = EBADF;
    return Step::kFailed;
  }
  // As many bytes as the file held when it was opened: the end, unless the file grew,
  // which the closing look shows the caller. A file that reports no size (as those of
  // /proc do) is read until read() returns 0.
  bool reachedEnd = info_.sizeAtOpen > 0 && info_.bytesRead == info_.sizeAtOpen;
  while (!reachedEnd) {
    const ssize_t got = read(fd_, buffer_, FileChunkSize);
    if (got > 0) {
      chunkBytes_ = static_cast<std::size_t>(got);
      info_.bytesRead += static_cast<std::uint64_t>(got);
      return Step::kData;
    }
    if (got == 0) {
      reachedEnd = true;
    } else if (errno == EAGAIN && !blockingSet_) {
      blockingSet_ = true;
      const int flags = fcntl(fd_, F_GETFL);
      if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        info_.error = errno;
        Close();
        return Step::kFailed;
      }
    } else if (errno != EINTR) {
      info_.error = errno;
      Close();
      return Step::kFailed;
    }
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    // Without the closing look the caller cannot tell that the file stayed unchanged.
    info_.error = errno;
    Close();
    return Step::kFailed;
  }
  NoteStat(st, info_.sizeAtEnd, info_.mtimeAtEnd, info_.mtimeNsecAtEnd);
  info_.stampAtEnd = StampOf(st);
  Close();
  return Step::kEnd;
}

void FileChunks::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool Sha1Engine::AddFileAt(int dirFd, const char* path, FileReadInfo* info,
                           std::atomic<std::uint64_t>* bytesRead) {
  // One buffer per thread, kept for the thread's life: a pass over a million small files
  // would otherwise allocate and fault in half a megabyte a million times.
  thread_local std::unique_ptr<std::uint8_t[]> threadBuffer;
  if (!threadBuffer) threadBuffer.reset(new (std::nothrow) std::uint8_t[FileChunkSize]);
  if (!threadBuffer) {
    if (info != nullptr) {
      *info = FileReadInfo{};
      info->error = ENOMEM;
    }
    return false;
  }
  FileChunks file(threadBuffer.get());
  bool reachedEnd = false;
  if (file.Open(dirFd, path)) {
    for (;;) {
      const FileChunks::Step step = file.Next();
      if (step != FileChunks::Step::kData) {
        reachedEnd = step == FileChunks::Step::kEnd;
        break;
      }
      AddBytes(file.Chunk());
      if (bytesRead != nullptr)
        bytesRead->fetch_add(file.Chunk().size(), std::memory_order_relaxed);
    }
  }
  if (info != nullptr) *info = file.info();
  return reachedEnd;
}

void Sha1Engine::AddBlocksSideBySide(std::span<Sha1Engine* const> engines,
                                     std::span<const std::uint8_t* const> blocks,
                                     std::size_t blockCount) {
  assert(engines.size() == blocks.size());
  if (blockCount == 0) return;
  const std::size_t count = engines.size();
  if (ActiveCompress() != sha1_internal::CompressShaNi || (count != 2 && count != 3)) {
    for (std::size_t i = 0; i < count; ++i) engines[i]->AddBytes({blocks[i], blockCount * 64});
    return;
  }
  for (Sha1Engine* engine : engines) {
    assert(engine->AtBlockBoundary());
    const std::uint64_t bits =
        ((std::uint64_t{engine->bitCount_[1]} << 32) | engine->bitCount_[0]) +
        std::uint64_t{blockCount} * 512;
    engine->bitCount_[0] = static_cast<std::uint32_t>(bits);
    engine->bitCount_[1] = static_cast<std::uint32_t>(bits >> 32);
  }
  if (count == 2) {
    sha1_internal::CompressShaNiPair(engines[0]->state_, blocks[0], engines[1]->state_, blocks[1],
                                     blockCount);
  } else {
    sha1_internal::CompressShaNiTriple(engines[0]->state_, blocks[0], engines[1]->state_, blocks[1],
                                       engines[2]->state_, blocks[2], blockCount);
  }
}

std::string HashFileToText(std::string_view fullPath, bool* readToEnd, FileReadInfo* info) {
  Sha1Engine engine;
  bool complete;
  if (fullPath.find('\0') != std::string_view::npos) {
    // The C path would end at the zero byte and name another file.
    complete = engine.AddFile(nullptr, info);
  } else {
    const std::string path(fullPath);
    complete = engine.AddFile(path.c_str(), info);
  }
  engine.Finish();
  char text[41];
  engine.DigestHex(text);
  if (readToEnd != nullptr) *readToEnd = complete;
  return std::string(text, 40);
}

const char* Sha1Implementation() {
  return sha1_internal::ActiveCompress() == sha1_internal::CompressPortable ? "portable" : "sha-ni";
}

}  // namespace sondmark
