// Tests of the directory reading under the walks: entry kinds without opening special
// files, stat through links, loop detection, and descriptors kept bounded at any depth.
#include "platform/dir_enum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>

#include "testing/test_env.h"

namespace sondmark {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Keying by name makes the comparison independent of the order in which the file system returns
// the entries.
std::map<std::string, EntryKind> Kinds(const std::vector<DirEntry>& entries) {
  std::map<std::string, EntryKind> kinds;
  for (const auto& entry : entries) kinds[entry.name] = entry.kind;
  return kinds;
}

TEST(DirectoryChainTest, EntriesCarryTheirKindAndSpecialFilesAreLeftOut) {
  TempDir dir;
  WriteFile(dir.Sub("file.txt"), "abc");
  mkdir(dir.Sub("sub").c_str(), 0700);
  ASSERT_EQ(mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  // Binding the socket below creates its entry in the directory; the descriptor itself takes no
  // part in the checks and is closed at the end.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.Sub("sock");
  // Strictly less, because the copy writes no terminator: the zero that ends the path comes from
  // the zero-initialised address.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(symlink("file.txt", dir.Sub("link").c_str()), 0);
  // A symbolic link stores its target as plain text, so creating one to a missing name succeeds.
  ASSERT_EQ(symlink("missing", dir.Sub("dangling").c_str()), 0);

  DirectoryChain chain;
  ASSERT_EQ(chain.OpenTop(dir.path()), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(chain.ReadEntries(entries), 0);
  const auto kinds = Kinds(entries);
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file.txt", EntryKind::kFile},
                                                     {"sub", EntryKind::kDirectory},
                                                     {"link", EntryKind::kUnresolved},
                                                     {"dangling", EntryKind::kUnresolved}}));

  // The directory alone left the link unresolved; the stat follows it to file.txt, whose three
  // bytes "abc" give the size checked here.
  EntryStatus status;
  ASSERT_EQ(chain.StatEntry("link", status), 0);
  EXPECT_EQ(status.kind, EntryKind::kFile);
  EXPECT_EQ(status.size, 3u);
  EXPECT_EQ(chain.StatEntry("dangling", status), ENOENT);
  // A FIFO is only looked at, never opened: the stat returns at once.
  ASSERT_EQ(chain.StatEntry("fifo", status), 0);
  EXPECT_EQ(status.kind, EntryKind::kOther);
  close(sock);
}

TEST(DirectoryChainTest, StatGivesWholeSizeAndWholeTime) {
  TempDir dir;
  // Times before 1970 and beyond 32 bits come as they are.
  for (const std::int64_t mtime :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{-3600}, std::int64_t{4294967296} + 5}) {
    WriteFile(dir.Sub("t"), "x");
    testing::SetMtime(dir.Sub("t"), mtime);
    DirectoryChain chain;
    ASSERT_EQ(chain.OpenTop(dir.path()), 0);
    EntryStatus status;
    ASSERT_EQ(chain.StatEntry("t", status), 0);
    EXPECT_EQ(status.mtime, mtime);
  }
  // A sparse file of 5 GiB costs no disk space.
  const std::string big = dir.Sub("big");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
  close(fd);
  DirectoryChain chain;
  ASSERT_EQ(chain.OpenTop(dir.path()), 0);
  EntryStatus status;
  ASSERT_EQ(chain.StatEntry("big", status), 0);
  EXPECT_EQ(status.size, 5ULL << 30);
}

TEST(DirectoryChainTest, LinkBackUpThePathIsALoopButALinkAcrossIsNot) {
  TempDir dir;
  mkdir(dir.Sub("a").c_str(), 0700);
  mkdir(dir.Sub("a/b").c_str(), 0700);
  mkdir(dir.Sub("c").c_str(), 0700);
  // Link targets resolve from the directory that holds the link, here a/b. So ".." leads to a,
  // which is already on the chain, while "../../c" leads to c, which is not.
  ASSERT_EQ(symlink("..", dir.Sub("a/b/up").c_str()), 0);
  ASSERT_EQ(symlink("../../c", dir.Sub("a/b/across").c_str()), 0);
  DirectoryChain chain;
  ASSERT_EQ(chain.OpenTop(dir.path()), 0);
  ASSERT_EQ(chain.OpenChild("a"), 0);
  ASSERT_EQ(chain.OpenChild("b"), 0);
  EXPECT_EQ(chain.OpenChild("up"), DirectoryChain::kLoop);
  // The top, a and b make three levels; the refused loop must not have added a fourth.
  EXPECT_EQ(chain.Depth(), 3u);
  EXPECT_EQ(chain.OpenChild("across"), 0);
  EXPECT_EQ(chain.Depth(), 4u);
  chain.Pop();
  // The Pop above made b the deepest level again, so the name is looked up there, and the failure
  // must leave the depth at 3.
  EXPECT_EQ(chain.OpenChild("missing"), ENOENT);
  EXPECT_EQ(chain.Depth(), 3u);
}

// Makes a chain of depth directories named name below top, without going through paths
// longer than PATH_MAX.
void MakeDeepChain(const std::string& top, int depth, const char* name) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, name, 0700), 0);
    // Each step needs only the parent's descriptor, which is closed once the child is open, so one
    // or two are in use at any depth.
    const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
}

// Removes what MakeDeepChain made (std::filesystem cannot, past PATH_MAX).
void RemoveDeepChain(const std::string& top, int depth, const char* name) {
  // Index 0 is the top and index i the directory i levels below it. All depth + 1 descriptors are
  // held at once, because removing a level needs its parent's.
  std::vector<int> fds{open(top.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < depth; ++i) fds.push_back(openat(fds.back(), name, O_RDONLY | O_DIRECTORY));
  // Deepest first, since a directory must be empty before it can be removed; the loop ends before
  // index 0, so the top itself stays.
  for (int i = depth; i > 0; --i) {
    // Any files in a level go first.
    DIR* d = fdopendir(dup(fds[static_cast<std::size_t>(i)]));
    while (dirent* e = readdir(d)) {
      if (e->d_type == DT_REG) unlinkat(fds[static_cast<std::size_t>(i)], e->d_name, 0);
    }
    // This closes only the duplicate that fdopendir took over; the original descriptor is closed
    // separately.
    closedir(d);
    close(fds[static_cast<std::size_t>(i)]);
    unlinkat(fds[static_cast<std::size_t>(i - 1)], name, AT_REMOVEDIR);
  }
  close(fds[0]);
}

TEST(DirectoryChainTest, DeepChainPastPathMaxWithFewDescriptors) {
  TempDir dir;
  constexpr int kDepth = 1000;  // 1000 * "/level_" is 7000 bytes, past PATH_MAX
  MakeDeepChain(dir.path(), kDepth, "level_");
  DirectoryChain chain(16);
  ASSERT_EQ(chain.OpenTop(dir.path()), 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(chain.OpenChild("level_"), 0) << i;
    ASSERT_LE(chain.OpenDescriptors(), 16u);
  }
  // Coming back up, every level can still be read (its descriptor reopened by names).
  std::vector<DirEntry> entries;
  for (int i = kDepth; i > 0; --i) {
    // Popping comes before reading because the deepest directory is empty, while each one above it
    // holds exactly one entry.
    chain.Pop();
    ASSERT_EQ(chain.ReadEntries(entries), 0) << i;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "level_");
    EntryStatus status;
    ASSERT_EQ(chain.StatEntry("level_", status), 0);
    EXPECT_EQ(status.kind, EntryKind::kDirectory);
    ASSERT_LE(chain.OpenDescriptors(), 16u);
  }
  RemoveDeepChain(dir.path(), kDepth, "level_");
}

TEST(DirectoryChainTest, LevelReplacedWhileClosedIsNotMistakenForIt) {
  TempDir dir;
  MakeDeepChain(dir.path(), 6, "d");
  // With a bound of two and the top kept open, at most one other level can have a descriptor.
  DirectoryChain chain(2);
  ASSERT_EQ(chain.OpenTop(dir.path()), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(chain.OpenChild("d"), 0);
  // Level 1 (dir/d) has been closed to keep the bound; move it away, put another there.
  ASSERT_EQ(rename(dir.Sub("d").c_str(), dir.Sub("old").c_str()), 0);
  mkdir(dir.Sub("d").c_str(), 0700);
  // The replacement gets a d of its own so that the names down to level 2 still resolve. The
  // original directories live on under "old", so their inode numbers cannot be reused for the new
  // ones.
  mkdir(dir.Sub("d/d").c_str(), 0700);
  chain.Pop();
  chain.Pop();
  chain.Pop();
  chain.Pop();
  std::vector<DirEntry> entries;
  // Seven levels less four pops leave level 2 deepest. Its names now lead from the top into the
  // replacement, where device and inode differ from those recorded, hence ESTALE instead of the
  // wrong directory's entries.
  EXPECT_EQ(chain.ReadEntries(entries), ESTALE);
}

}  // namespace
}  // namespace sondmark
