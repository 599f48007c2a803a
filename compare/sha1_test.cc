// Tests of the SHA-1 engine: the standard's vectors on both compression paths, input
// split at awkward points, files against sha1sum around the read-chunk size, a file
// past 4 GiB, a file that reports no size, and the files that AddFile must refuse or
// cannot read to the end.
#include "compare/sha1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compare/sha1_internal.h"
#include "compare/sha1_testing.h"
#include "testing/test_env.h"

namespace sondmark {
namespace {

using sha1_internal::Path;
using testing::TempDir;

constexpr const char* kEmptyDigest = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Feeds message in pieces of at most piece bytes (0: all at once), returns the text.
std::string HashInPieces(Sha1Engine& engine, std::string_view message, std::size_t piece) {
  engine.Start();
  const auto* data = reinterpret_cast<const std::uint8_t*>(message.data());
  std::size_t left = message.size();
  if (piece == 0) piece = std::max<std::size_t>(left, 1);
  while (left > 0) {
    const std::size_t n = std::min(piece, left);
    engine.AddBytes({data, n});
    data += n;
    left -= n;
  }
  engine.Finish();
  char text[41];
  std::memset(text, 'x', sizeof text);
  engine.DigestHex(text);
  EXPECT_EQ(text[40], '\0');
  return std::string(text);
}

std::string Sha1sumOf(const std::string& path) {
  std::string out = testing::RunCommand("sha1sum '" + path + "'");
  out.resize(std::min<std::size_t>(out.size(), 40));
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Runs each test once on the portable compression function and once on SHA-NI.
class Sha1PathTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!sha1_internal::ForcePathForTesting(GetParam())) {
      GTEST_SKIP() << "this CPU has no SHA extensions";
    }
  }
  void TearDown() override { sha1_internal::ForcePathForTesting(Path::kAuto); }
};

TEST_P(Sha1PathTest, StandardVectorsWhateverTheSplit) {
  struct Vector {
    std::string message;
    const char* digest;
  };
  const Vector vectors[] = {
      {"", kEmptyDigest},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmn"
       "opqrlmnopqrsmnopqrstnopqrstu",
       "A49B2446A02C645BF419F995B67091253A04A259"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
  };
  // 0 feeds the message in one call; the others cut it into pieces of that size.
  const std::size_t pieces[] = {0, 1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 4096};
  Sha1Engine engine;  // reused: Start begins each message afresh
  for (const auto& v : vectors) {
    for (std::size_t piece : pieces) {
      EXPECT_EQ(HashInPieces(engine, v.message, piece), v.digest)
          << "length " << v.message.size() << ", pieces of " << piece;
    }
  }
  EXPECT_STREQ(Sha1Implementation(), GetParam() == Path::kShaNi ? "sha-ni" : "portable");
}

// Two or three messages fed side by side, in runs of whole blocks of all of them, hash as
// each alone does, whatever their lengths and the runs' sizes (bytes that are no whole
// block of all are fed to one engine alone, as a pass does at the ends of its files).
TEST_P(Sha1PathTest, MessagesSideBySideHashAsEachAlone) {
  const std::vector<std::vector<std::string>> groups = {
      {RandomBytes(64 * 37 + 5, 7), RandomBytes(64 * 20 + 63, 8)},
      {RandomBytes(64, 9), RandomBytes(64 * 3, 10)},
      {RandomBytes(64 * 1000, 11), RandomBytes(64 * 1000, 12)},
      {"", RandomBytes(130, 13)},
      {RandomBytes(64 * 37 + 5, 14), RandomBytes(64 * 20 + 63, 15), RandomBytes(64 * 90, 16)},
      {RandomBytes(64 * 500, 17), RandomBytes(64 * 500 + 1, 18), RandomBytes(63, 19)},
  };
  Sha1Engine alone;
  for (const auto& messages : groups) {
    const std::size_t count = messages.size();
    for (const std::size_t run : {1, 3, 64, 100000}) {
      std::string lengths;
      for (const std::string& message : messages) {
        lengths.append(std::to_string(message.size())).append(" ");
      }
      SCOPED_TRACE("lengths " + lengths + "runs of " + std::to_string(run));
      std::vector<Sha1Engine> engines(count);
      std::vector<Sha1Engine*> enginePointers;
      std::vector<std::string_view> left;
      for (std::size_t i = 0; i < count; ++i) {
        enginePointers.push_back(&engines[i]);
        left.emplace_back(messages[i]);
      }
      for (;;) {
        std::size_t blocks = run;
        std::vector<const std::uint8_t*> starts;
        for (const std::string_view rest : left) {
          blocks = std::min(blocks, rest.size() / 64);
          starts.push_back(reinterpret_cast<const std::uint8_t*>(rest.data()));
        }
        if (blocks == 0) break;
        Sha1Engine::AddBlocksSideBySide(enginePointers, starts, blocks);
        for (std::string_view& rest : left) rest.remove_prefix(blocks * 64);
      }
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(engines[i].AtBlockBoundary());
        engines[i].AddBytes(
            {reinterpret_cast<const std::uint8_t*>(left[i].data()), left[i].size()});
        engines[i].Finish();
        char text[41];
        engines[i].DigestHex(text);
        EXPECT_EQ(text, HashInPieces(alone, messages[i], 0)) << "message " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sha1, Sha1PathTest, ::testing::Values(Path::kPortable, Path::kShaNi),
                         [](const auto& param) {
                           return param.param == Path::kShaNi ? "ShaNi" : "Portable";
                         });

// Every message length across the padding boundaries, hashed whole on one path and in
// two uneven pieces on the other.
TEST(Sha1Test, PathsAgreeOnEveryLength) {
  if (!sha1_internal::CpuHasShaNi()) GTEST_SKIP() << "this CPU has no SHA extensions";
  const std::string bytes = RandomBytes(300, 1);
  Sha1Engine engine;
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    const std::string_view message(bytes.data(), length);
    sha1_internal::ForcePathForTesting(Path::kPortable);
    const std::string portable = HashInPieces(engine, message, 0);
    sha1_internal::ForcePathForTesting(Path::kShaNi);
    const std::string shaNi = HashInPieces(engine, message, length / 2 + 1);
    EXPECT_EQ(portable, shaNi) << "length " << length;
  }
  sha1_internal::ForcePathForTesting(Path::kAuto);
}

TEST(Sha1FileTest, MatchesSha1sumAroundTheChunkSize) {
  TempDir dir;
  const std::size_t sizes[] = {
      0, 1, FileChunkSize - 1, FileChunkSize, FileChunkSize + 1, 2 * FileChunkSize + 65};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = dir.Sub(std::string("f").append(std::to_string(size)));
    testing::WriteFile(path, RandomBytes(size, static_cast<unsigned>(size)));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    bool readToEnd = false;
    FileReadInfo info;
    const std::string text = HashFileToText(path, &readToEnd, &info);
    EXPECT_EQ(text, Sha1sumOf(path));
    EXPECT_TRUE(readToEnd);
    EXPECT_TRUE(info.opened);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.bytesRead, size);
    EXPECT_EQ(info.sizeAtOpen, size);
    EXPECT_EQ(info.sizeAtEnd, size);
    EXPECT_EQ(info.mtimeAtOpen, st.st_mtim.tv_sec);
    EXPECT_EQ(info.mtimeNsecAtOpen, st.st_mtim.tv_nsec);
    EXPECT_EQ(info.mtimeAtEnd, st.st_mtim.tv_sec);
    EXPECT_EQ(info.mtimeNsecAtEnd, st.st_mtim.tv_nsec);
  }
}

// The running count that a progress display follows (added to chunk by chunk) grows by
// the bytes read of the file, from what it held before; a file not opened adds nothing.
TEST(Sha1FileTest, RunningCountAddsTheBytesRead) {
  TempDir dir;
  const std::string path = dir.Sub("large");
  const std::size_t size = 3 * FileChunkSize + 17;
  testing::WriteFile(path, RandomBytes(size, 7));
  std::atomic<std::uint64_t> count{100};
  Sha1Engine engine;
  FileReadInfo info;
  ASSERT_TRUE(engine.AddFileAt(AT_FDCWD, path.c_str(), &info, &count));
  EXPECT_EQ(count.load(), 100 + size);
  EXPECT_FALSE(engine.AddFileAt(AT_FDCWD, dir.Sub("missing").c_str(), &info, &count));
  EXPECT_EQ(count.load(), 100 + size);
}

// The files of /proc report a size of 0 yet hold bytes: they are read until read()
// returns 0, not stopped at the size seen at open.
TEST(Sha1FileTest, FileThatReportsNoSizeIsReadToItsEnd) {
  const std::string path = "/proc/version";
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content.empty()) GTEST_SKIP() << path << " is not readable here";
  bool readToEnd = false;
  FileReadInfo info;
  const std::string text = HashFileToText(path, &readToEnd, &info);
  EXPECT_TRUE(readToEnd);
  EXPECT_EQ(info.sizeAtOpen, 0u);
  EXPECT_EQ(info.bytesRead, content.size());
  Sha1Engine engine;
  EXPECT_EQ(text, HashInPieces(engine, content, 0));
}

// Past 4 GiB the bit count carries into its high word. The file is sparse: "head",
// zero bytes, "tail", 4 GiB + 100 bytes in all. Its digest was taken with sha1sum
// once, since sha1sum needs many seconds for it.
TEST(Sha1FileTest, SparseFileLargerThan4GiB) {
  TempDir dir;
  const std::string path = dir.Sub("sparse");
  const std::uint64_t size = (std::uint64_t{4} << 30) + 100;
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                         pwrite(fd, "head", 4, 0) == 4 &&
                         pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)) == 4;
    close(fd);
    ASSERT_TRUE(written) << std::strerror(errno);
  }
  bool readToEnd = false;
  FileReadInfo info;
  EXPECT_EQ(HashFileToText(path, &readToEnd, &info), "86DB775EEDDEFA72E204AC7F82A8E973CBE23FDC");
  EXPECT_TRUE(readToEnd);
  EXPECT_EQ(info.bytesRead, size);
  EXPECT_EQ(info.sizeAtEnd, size);
}

TEST(Sha1FileTest, RefusedOrUnreadableFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> makePath;  // empty text: skip the case
    bool opened;                            // a regular file was opened, the read failed
    int error;
  };
  const Case cases[] = {
      {"missing", [&] { return dir.Sub("no-such-file"); }, false, ENOENT},
      {"directory", [&] { return dir.path(); }, false, EISDIR},
      {"fifo",
       [&] {
         // Opening it must not wait for a writer.
         const std::string path = dir.Sub("fifo");
         return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
       },
       false, EINVAL},
      // A regular file whose first read fails: memory at address 0 is never mapped.
      {"read error",
       []() -> std::string { return access("/proc/self/mem", R_OK) == 0 ? "/proc/self/mem" : ""; },
       true, EIO},
      {"zero byte in the path", [&] { return dir.path() + std::string(1, '\0') + "x"; }, false,
       EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.makePath();
    if (path.empty()) continue;
    bool readToEnd = true;
    FileReadInfo info;
    const std::string text = HashFileToText(path, &readToEnd, &info);
    EXPECT_FALSE(readToEnd);
    EXPECT_EQ(info.opened, c.opened);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.bytesRead, 0u);
    EXPECT_EQ(text, kEmptyDigest);  // nothing was fed
  }

  Sha1Engine engine;
  FileReadInfo info;
  EXPECT_FALSE(engine.AddFile(nullptr, &info));
  EXPECT_FALSE(info.opened);
}

// Root may read any file, so when the tests run as root the hash runs in a child
// process that has become user nobody.
TEST(Sha1FileTest, FileWithoutReadPermission) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const std::string path = dir.Sub("locked");
  testing::WriteFile(path, "secret");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    bool readToEnd = true;
    FileReadInfo info;
    const std::string text = HashFileToText(path, &readToEnd, &info);
    _exit(!readToEnd && !info.opened && info.error == EACCES && text == kEmptyDigest ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not become user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace sondmark
