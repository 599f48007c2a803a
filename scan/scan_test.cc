// Tests of whole scans: the counter boxes and log lines of both passes, what the sweep
// keeps and removes, the tree rule on real directories, awkward names and special files,
// unreadable and vanishing directories, stop requests, both sides at once, deep trees.
#include "scan/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <thread>

#include "catalogue/catalogue.h"
#include "platform/dir_enum.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "scan/dir_reader.h"
#include "scan/test_support.h"
#include "testing/test_env.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;
using testing::TempDir;
using testing::WriteFile;

// Window operations that pass everything on to the test's in-memory window and let a
// test act when a text is set or a line is logged (to change the tree mid-scan).
class HookedWindows final : public ForwardingWindowOps {
 public:
  explicit HookedWindows(MemoryWindowOps& inner) : ForwardingWindowOps(inner) {}
  std::function<void(WindowHandle, const std::string&)> onText;

  void SetText(WindowHandle window, std::string text) override {
    if (onText) onText(window, text);
    ForwardingWindowOps::SetText(window, std::move(text));
  }
  void AppendToEdit(WindowHandle window, std::string line) override {
    if (onText) onText(window, line);
    ForwardingWindowOps::AppendToEdit(window, std::move(line));
  }
};

struct Row {
  std::string dirpath, filename, size, mtime, key, checksum, top;
  bool checksumNull = false;
};

// Runs fn on a thread that lacks the capabilities which let root read any directory,
// so that permission tests mean the same for root as for anyone else.
void RunWithoutReadOverride(const std::function<void()>& fn) {
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
      const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
      data[0].effective &= ~drop;
      syscall(SYS_capset, &header, data);
    }
    fn();
  });
  worker.join();
}

// The entries of a directory in the order in which the walk will meet them.
std::vector<std::string> WalkOrder(const std::string& dir) {
  DirectoryChain chain;
  std::vector<DirEntry> entries;
  chain.OpenTop(dir);
  chain.ReadEntries(entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

class ScanTest : public SondmarkTest {
 protected:
  void SetUp() override {
    SondmarkTest::SetUp();
    ::testing::internal::CaptureStdout();
    SetWindowOps(&hooked_);
    run_.status.ResetTrouble();
    run_.fileProgressCount = 0;
    LogWindow() = IDC_LOG;  // as the jobs aim the log at the pane
    top_ = tree_.path();
  }
  void TearDown() override {
    testing::PrintFailuresFromCapturedStdout(HasFailure());
    SondmarkTest::TearDown();
  }

  void Scan(int side, const std::string& path) {
    if (side == 0) {
      ScanTree(run_, 0, path);
    } else {
      ScanTree(run_, 1, path);
    }
  }

  static std::vector<Row> Rows() {
    const ResultTablePtr table =
        RunQuery("SELECT dirpath, filename, size, mtime, key, checksum, dirpathtoplevel, "
                 "checksum IS NULL FROM files "
                 "ORDER BY dirpath COLLATE BINARY, filename COLLATE BINARY");
    std::vector<Row> rows;
    for (std::size_t i = 0; i < table->GetSize(); ++i) {
      rows.push_back(Row{std::string(table->Cell(i, 0)), std::string(table->Cell(i, 1)),
                         std::string(table->Cell(i, 2)), std::string(table->Cell(i, 3)),
                         std::string(table->Cell(i, 4)), std::string(table->Cell(i, 5)),
                         std::string(table->Cell(i, 6)), table->Cell(i, 7) == "1"});
    }
    return rows;
  }

  // The rows as "dirpath relative to the tree|filename".
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (const Row& row : Rows()) {
      const std::string dir =
          row.dirpath.rfind(top_, 0) == 0 ? row.dirpath.substr(top_.size()) : row.dirpath;
      names.push_back(dir + "|" + row.filename);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Count(const std::string& sql) const {
    const ResultTablePtr table = RunQuery(sql.c_str());
    return table->GetSize() == 0 ? "" : std::string(table->Cell(0, 0));
  }

  // The texts set on the given boxes, in order, as "<id>=<text>".
  std::vector<std::string> History(std::initializer_list<int> ids) const {
    std::vector<std::string> picked;
    for (const auto& entry : windows_.TextHistory()) {
      const int id = std::stoi(entry.substr(0, entry.find('=')));
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) picked.push_back(entry);
    }
    return picked;
  }

  // Checks that each piece occurs in the log file, each after the one before.
  void ExpectInOrder(const std::vector<std::string>& pieces) const {
    const std::string log = LogFileText();
    std::size_t at = 0;
    for (const auto& piece : pieces) {
      const auto found = log.find(piece, at);
      ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << piece << "\n" << log;
      at = found + piece.size();
    }
  }

  static std::size_t Occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }

  HookedWindows hooked_{windows_};
  TempDir tree_;
  std::string top_;
};

TEST_F(ScanTest, FirstAndSecondScanShowTheirCountersAndLines) {
  WriteFile(tree_.Sub("s/x"), "1", 1000);
  WriteFile(tree_.Sub("s/y"), "22", 1000);
  Scan(0, top_);
  EXPECT_EQ(History({IDC_DIRS_A, IDC_DIRS2_A, IDC_FILES_A}),
            (std::vector<std::string>{"1025=0", "1027=2 (0)",      // dir pass: s
                                      "1025=1", "1027=2 (0)",      // dir pass: top
                                      "1029=1", "1027=2",          // totals
                                      "1027=1 (0)",                // progress, file 0
                                      "1025=0", "1027=2 (0)",      // file pass: s
                                      "1025=1", "1027=2 (0)",      // file pass: top
                                      "1025=1", "1027=2(0)/2"}));  // the end
  ExpectInOrder(
      {"A - Scanning dirs in directory " + top_ + "\n",
       "Added 2 (0) files in directory " + top_ + "/s\n",
       "Added 2 (0) files in directory " + top_ + "\n",
       "A - Dir Scan: Files: 2 Dirs: 1 Time: ", "A - Scanning files in directory " + top_,
       "A - File Scan: Files: 1 Time: ", "Added 2 (0) files in directory " + top_ + "/s\n",
       "A - File Scan: Files: 2 Dirs: 1 Time: ", "A - Removing deleted files and old checksums\n",
       "A - Added 2 new to already seen 0 files in directory " + top_ + "\n"});
  const auto first = Rows();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].dirpath, top_ + "/s/");
  EXPECT_EQ(first[0].top, top_);
  EXPECT_EQ(first[1].size, "2");
  EXPECT_EQ(first[1].mtime, "1000");
  EXPECT_TRUE(first[0].checksumNull);

  ExecuteOnce("UPDATE files SET checksum = 'C', mtimechecksum = 1000");
  Scan(0, top_);
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "0(2)/2");
  ExpectInOrder({"A - Added 0 new to already seen 2 files in directory " + top_ + "\n"});
  const auto second = Rows();
  ASSERT_EQ(second.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(second[i].key, first[i].key);
    EXPECT_EQ(second[i].checksum, "C");
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

TEST_F(ScanTest, SideBUsesItsLetterAndItsBoxes) {
  WriteFile(tree_.Sub("f"), "1");
  Scan(1, top_);
  EXPECT_TRUE(History({IDC_DIRS_A, IDC_DIRS2_A, IDC_FILES_A}).empty());
  EXPECT_EQ(windows_.Get(IDC_FILES_B).text, "1(0)/1");
  EXPECT_EQ(windows_.Get(IDC_DIRS2_B).text, "0");
  EXPECT_EQ(windows_.Get(IDC_DIRS_B).text, "0");
  ExpectInOrder({"B - Scanning dirs in directory ", "B - Dir Scan: Files: 1 Dirs: 0",
                 "B - Added 1 new to already seen 0 files"});
}

TEST_F(ScanTest, SweepRemovesGoneFilesAndClearsOutdatedChecksums) {
  for (const char* name : {"keep", "gone", "old", "changed", "same"}) {
    WriteFile(tree_.Sub(name), name, 1000);
  }
  Scan(0, top_);
  ExecuteOnce("UPDATE files SET checksum = 'C', mtimechecksum = 1000");
  const std::string oldKey = Count("SELECT key FROM files WHERE filename = 'old'");
  const std::string keepKey = Count("SELECT key FROM files WHERE filename = 'keep'");
  // A second row for one file, as an earlier fault could have left: no file matches it.
  ExecuteOnce("INSERT INTO files (dirpath, filename, size, mtime, checksum) SELECT dirpath, "
              "filename, size, mtime, 'D' FROM files WHERE filename = 'keep'");
  std::filesystem::remove(tree_.Sub("gone"));
  std::filesystem::rename(tree_.Sub("old"), tree_.Sub("new"));
  testing::SetMtime(tree_.Sub("changed"), 2000);
  Scan(0, top_);
  std::map<std::string, Row> byName;
  for (const Row& row : Rows()) byName[row.filename] = row;
  EXPECT_EQ(byName.size(), 4u);
  EXPECT_FALSE(byName.contains("gone"));
  EXPECT_FALSE(byName.contains("old"));
  EXPECT_TRUE(byName["new"].checksumNull);
  EXPECT_NE(byName["new"].key, oldKey);
  EXPECT_EQ(byName["changed"].checksum, "");
  EXPECT_FALSE(byName["changed"].checksumNull);
  EXPECT_EQ(byName["changed"].mtime, "2000");
  EXPECT_EQ(byName["same"].checksum, "C");
  EXPECT_EQ(byName["keep"].checksum, "C");
  EXPECT_EQ(byName["keep"].key, keepKey);
  EXPECT_EQ(Rows().size(), 4u);
}

TEST_F(ScanTest, FilesWrittenAtTheEpochKeepTheirRows) {
  WriteFile(tree_.Sub("zero"), "z", 0);
  WriteFile(tree_.Sub("one"), "o", 1);
  Scan(0, top_);
  Scan(0, top_);
  ExpectInOrder({"A - Added 0 new to already seen 2 files"});
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].filename + "=" + rows[0].mtime, "one=1");
  EXPECT_EQ(rows[1].filename + "=" + rows[1].mtime, "zero=0");
}

TEST_F(ScanTest, ThumbsDbFileIsSkippedButNotItsLowerCaseNorADirectory) {
  WriteFile(tree_.Sub("Thumbs.db"), "t");
  WriteFile(tree_.Sub("thumbs.db"), "t");
  WriteFile(tree_.Sub("Thumbs.db2/in.txt"), "t");
  std::filesystem::rename(tree_.Sub("Thumbs.db2"), tree_.Sub("sub"));
  std::filesystem::create_directory(tree_.Sub("sub/Thumbs.db"));
  WriteFile(tree_.Sub("sub/Thumbs.db/x"), "x");
  Scan(0, top_);
  EXPECT_EQ(RowNames(),
            (std::vector<std::string>{"/sub/Thumbs.db/|x", "/sub/|in.txt", "/|thumbs.db"}));
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "3(0)/3");
}

TEST_F(ScanTest, TrailingSlashAndRelativeSpellingGiveTheSameRows) {
  WriteFile(tree_.Sub("d/f"), "f");
  Scan(0, top_ + "/");
  Scan(0, top_ + "/d/..//.");
  ExpectInOrder({"A - Added 1 new to already seen 0 files in directory " + top_ + "/\n",
                 "A - Added 0 new to already seen 1 files in directory " + top_ + "\n"});
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dirpath, top_ + "/d/");
  EXPECT_EQ(rows[0].top, top_ + "/");  // as typed by the scan that made the row
}

TEST_F(ScanTest, EmptyDirectoryTextIsRefusedBeforeAnyCatalogueStep) {
  WriteFile(tree_.Sub("f"), "f");
  Scan(0, top_);
  const auto before = Rows();
  run_.status.ResetTrouble();
  Scan(0, "");
  EXPECT_EQ(Rows().size(), before.size());
  ExpectInOrder({"A - No directory given: nothing scanned\n"});
  EXPECT_EQ(Occurrences(LogFileText(), "Scanning dirs"), 1u);
  EXPECT_TRUE(run_.status.HadTrouble());
}

TEST_F(ScanTest, ScanningOneDirectoryLeavesItsLookalikesAlone) {
  const std::vector<std::string> dirs = {"Data", "data", "Data2", "Dat%", "Da_a", "D'a", "Data_x"};
  for (const auto& dir : dirs) WriteFile(tree_.Sub(dir + "/f"), "f", 1000);
  Scan(0, top_);
  for (const auto& target : dirs) {
    // Rows that a sweep of their tree would change: a checksum older than the file, and
    // a row of a file that does not exist.
    ExecuteOnce("UPDATE files SET checksum = 'K', mtimechecksum = 5");
    for (const auto& dir : dirs) {
      Statement insert(CatalogueConnection(),
                       "INSERT INTO files ( dirpath, filename, size, mtime ) SELECT ?1, "
                       "'ghost', 1, 1 WHERE NOT EXISTS ( SELECT 1 FROM files WHERE "
                       "filename = 'ghost' AND dirpath = ?1 COLLATE BINARY )");
      const std::string path = JoinPath(top_, dir) + "/";
      sqlite3_bind_text(insert.get(), 1, path.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(insert.Step(), SQLITE_DONE);
    }
    Scan(0, JoinPath(top_, target));
    const auto rows = Rows();
    for (const auto& dir : dirs) {
      bool ghost = false;
      std::string checksum;
      for (const Row& row : rows) {
        if (row.dirpath != JoinPath(top_, dir) + "/") continue;
        if (row.filename == "ghost") ghost = true;
        if (row.filename == "f") checksum = row.checksum;
      }
      EXPECT_EQ(ghost, dir != target) << "scan of " << target << ", rows of " << dir;
      EXPECT_EQ(checksum, dir == target ? "" : "K") << "scan of " << target << ", " << dir;
    }
  }
}

TEST_F(ScanTest, AwkwardNamesAreStoredAndFoundAgainExactly) {
  const std::string dir = "we%ird_dir' \\x";
  const std::vector<std::string> names = {
      "O'Brien.txt",  "100%.txt",     "%d%s%n.txt", "a_b.txt",   "back\\slash.txt", "new\nline.txt",
      "-leading.txt", "\xff\xfe.bin", "Notes.txt",  "notes.txt", "no_ext",          ".hidden"};
  const std::string inDir = dir + "/";
  for (const auto& name : names) WriteFile(tree_.Sub(inDir + name), name);
  Scan(0, top_);
  Scan(0, top_);
  std::vector<std::string> expected;
  expected.reserve(names.size());
  const std::string rowPrefix = "/" + dir + "/|";
  for (const auto& name : names) expected.push_back(rowPrefix + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(RowNames(), expected);
  // The log writes the directory's backslash escaped, as every name there.
  ExpectInOrder({"Added " + std::to_string(names.size()) + " (0) files in directory " + top_ + "/" +
                     "we%ird_dir' \\\\x\n",
                 "A - Added 0 new to already seen " + std::to_string(names.size())});
  EXPECT_EQ(Count("SELECT filetype FROM files WHERE filename = '.hidden'"), ".hidden");
  EXPECT_EQ(Count("SELECT filetype FROM files WHERE filename = 'no_ext'"), "");
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE filenameorig = filename COLLATE BINARY"),
            std::to_string(names.size()));
}

TEST_F(ScanTest, OnlyRegularFilesAreFilesAndLinkLoopsAreSkipped) {
  TempDir outside;
  WriteFile(outside.Sub("target"), "7 bytes");
  WriteFile(tree_.Sub("sub/f.txt"), "f");
  ASSERT_EQ(mkfifo(tree_.Sub("fifo").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = tree_.Sub("sock");
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(symlink("nowhere", tree_.Sub("dangling").c_str()), 0);
  ASSERT_EQ(symlink("..", tree_.Sub("sub/up").c_str()), 0);
  ASSERT_EQ(symlink("sub", tree_.Sub("dirlink").c_str()), 0);
  ASSERT_EQ(symlink(outside.Sub("target").c_str(), tree_.Sub("outside").c_str()), 0);
  Scan(0, top_);
  close(sock);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"/dirlink/|f.txt", "/sub/|f.txt", "/|outside"}));
  EXPECT_EQ(Count("SELECT size FROM files WHERE filename = 'outside'"), "7");
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "3(0)/3");
  EXPECT_EQ(windows_.Get(IDC_DIRS2_A).text, "2");
  const std::string log = LogFileText();
  EXPECT_EQ(Occurrences(log, "A - Skipped " + top_ + "/sub/up: it leads back"), 1u);
  EXPECT_EQ(Occurrences(log, "A - Skipped " + top_ + "/dirlink/up: it leads back"), 1u);
  EXPECT_FALSE(run_.status.HadTrouble());
}

// A directory that cannot be read may still hold its files: its rows stay, and the
// comparison is told to leave them out.
TEST_F(ScanTest, UnreadableSubdirectoryIsReportedAndKeepsItsRowsOutOfTheComparison) {
  WriteFile(tree_.Sub("ok/a"), "a");
  WriteFile(tree_.Sub("locked/b"), "b");
  Scan(0, top_);
  ASSERT_EQ(Rows().size(), 2u);
  // Checksums older than their files: cleared by the sweep in the unread directory too.
  ExecuteOnce("UPDATE files SET checksum = 'K', mtimechecksum = 5");
  chmod(tree_.Sub("locked").c_str(), 0);
  RunWithoutReadOverride([&] { Scan(0, top_); });
  chmod(tree_.Sub("locked").c_str(), 0700);
  for (const Row& row : Rows()) EXPECT_EQ(row.checksum, "") << row.filename;
  const std::string locked = top_ + "/locked";
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);  // once per walk
  EXPECT_EQ(boxes[0],
            "FindFirstFileW: \nError from FindFirstFileW " + locked + ": Permission denied\n\n");
  ExpectInOrder({"\nError from FindFirstFileW " + locked + ":Permission denied\n\n",
                 "Added 0 (0) files in directory " + locked + "\n"});
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"/locked/|b", "/ok/|a"}));
  EXPECT_EQ(UnreadableDirectories(run_), (std::vector<std::string>{locked + "/"}));
  EXPECT_EQ(windows_.Get(IDC_DIRS2_A).text, "2");  // still counted by its parent
  EXPECT_TRUE(run_.status.HadTrouble());
  // Readable again, it is read, swept and compared as usual.
  std::filesystem::remove(tree_.Sub("locked/b"));
  Scan(0, top_);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"/ok/|a"}));
  EXPECT_TRUE(UnreadableDirectories(run_).empty());
}

TEST_F(ScanTest, FileThatCannotBeExaminedIsLoggedAndMakesTrouble) {
  WriteFile(tree_.Sub("listonly/f"), "f");
  chmod(tree_.Sub("listonly").c_str(), 0400);  // names can be read, entries not examined
  RunWithoutReadOverride([&] { Scan(0, top_); });
  chmod(tree_.Sub("listonly").c_str(), 0700);
  EXPECT_TRUE(MessageBoxes().empty());
  ExpectInOrder({"A - Could not examine " + top_ + "/listonly/f: Permission denied\n"});
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "0(0)/1");
  EXPECT_TRUE(run_.status.HadTrouble());
  EXPECT_EQ(UnreadableDirectories(run_), (std::vector<std::string>{top_ + "/listonly/"}));
}

TEST_F(ScanTest, ResultIsThatOfTheLastSubdirectoryRead) {
  std::filesystem::create_directory(tree_.Sub("X"));
  std::filesystem::create_directory(tree_.Sub("Y"));
  const auto order = WalkOrder(top_);
  ASSERT_EQ(order.size(), 2u);
  for (const bool lockFirst : {true, false}) {
    SCOPED_TRACE(lockFirst ? "first locked" : "last locked");
    const std::string locked = tree_.Sub(lockFirst ? order[0] : order[1]);
    chmod(locked.c_str(), 0);
    RunWithoutReadOverride([&] { Scan(0, top_); });
    chmod(locked.c_str(), 0700);
    const std::string log = LogFileText();
    const std::string failed = "\nA - Could not read directory " + top_ + ", error:13\n";
    EXPECT_EQ(Occurrences(log, failed), lockFirst ? 0u : 1u);
  }
}

// A tree that is not there (an unmounted disk, a renamed folder) keeps every row: nothing
// of it is known to be gone, and its checksums serve again once it is back.
TEST_F(ScanTest, MissingTopDirectoryIsReportedByBothWalksAndKeepsItsRows) {
  const std::string missing = top_ + "/missing";
  OpenCatalogue();
  const std::string row = missing + "/";
  Statement insert(CatalogueConnection(),
                   "INSERT INTO files ( dirpath, filename, size, mtime ) VALUES ( ?1, 'f', 1, 1 )");
  sqlite3_bind_text(insert.get(), 1, row.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(insert.Step(), SQLITE_DONE);
  insert.Finalize();
  Scan(0, missing);
  EXPECT_EQ(MessageBoxes().size(), 2u);
  ExpectInOrder({"\nA - Could not read directory " + missing + ", error:2\n"});
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(UnreadableDirectories(run_), (std::vector<std::string>{missing + "/"}));
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "0(0)/0");
}

TEST_F(ScanTest, DirectoryRemovedDuringTheWalkIsReportedAndTheScanGoesOn) {
  WriteFile(tree_.Sub("P/p"), "p");
  WriteFile(tree_.Sub("Q/q"), "q");
  const auto order = WalkOrder(top_);
  const std::string first = tree_.Sub(order[0]);
  const std::string second = tree_.Sub(order[1]);
  hooked_.onText = [&](WindowHandle window, const std::string& text) {
    if (window == IDC_LOG && text.find("files in directory " + first + "\n") != std::string::npos) {
      std::filesystem::remove_all(second);
    }
  };
  Scan(0, top_);
  hooked_.onText = nullptr;
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_NE(MessageBoxes()[0].find(second + ": No such file or directory"), std::string::npos);
  // The dir pass counted one file; the file pass no longer lists the directory.
  EXPECT_EQ(RowNames(),
            (std::vector<std::string>{"/" + order[0] + "/|" + (order[0] == "P" ? "p" : "q")}));
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "1(0)/1");
  EXPECT_TRUE(run_.status.HadTrouble());
}

TEST_F(ScanTest, FileRemovedBetweenTheWalksIsFoundButNotStored) {
  WriteFile(tree_.Sub("a"), "a");
  WriteFile(tree_.Sub("b"), "b");
  hooked_.onText = [&](WindowHandle window, const std::string&) {
    if (window == IDC_DIRS2_A) std::filesystem::remove(tree_.Sub("b"));
  };
  Scan(0, top_);
  hooked_.onText = nullptr;
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "1(0)/2");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"/|a"}));
}

TEST_F(ScanTest, StoppedFilePassCommitsWhatItStoredAndSweepsNothing) {
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 5; ++f) {
      std::string path = "d";
      path.append(std::to_string(d)).append("/f").append(std::to_string(f));
      WriteFile(tree_.Sub(path), "x", 1000);
    }
  }
  Scan(0, top_);
  ExecuteOnce("UPDATE files SET checksum = 'K', mtimechecksum = 5");
  std::filesystem::remove(tree_.Sub("d0/f0"));
  std::filesystem::remove(tree_.Sub("d5/f0"));
  std::stop_source stop;
  const ScopedStopToken token(stop.get_token());
  run_.fileProgressCount = 1;  // progress every tenth file: the 9th file of the pass stops it
  hooked_.onText = [&](WindowHandle window, const std::string& text) {
    if (window == IDC_FILES_A && text.find(" (") != std::string::npos &&
        LogFileText().rfind("A - Scanning files") != std::string::npos &&
        LogFileText().rfind("A - Scanning files") > LogFileText().rfind("A - Added")) {
      stop.request_stop();
    }
  };
  Scan(0, top_);
  hooked_.onText = nullptr;
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_NE(sqlite3_get_autocommit(CatalogueConnection()), 0);  // transaction ended
  ExpectInOrder({"A - Scanning files in directory ", "A - Scan stopped in directory " + top_});
  EXPECT_EQ(Occurrences(LogFileText(), "Removing deleted files"), 1u);  // the first scan's
  // No row went, and no checksum was cleared.
  EXPECT_EQ(Rows().size(), 30u);
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE checksum = 'K'"), "30");

  // Stopped in the dir pass: the catalogue is not touched at all.
  std::stop_source early;
  const ScopedStopToken earlyToken(early.get_token());
  early.request_stop();
  Scan(0, top_);
  EXPECT_EQ(Rows().size(), 30u);
}

TEST_F(ScanTest, BothSidesAtOnceOnOverlappingTreesLoseNothing) {
  std::vector<std::string> files;
  for (int d = 0; d < 8; ++d) {
    for (int f = 0; f < 40; ++f) {
      std::string file = "d";
      file.append(std::to_string(d)).append("/sub/f").append(std::to_string(f));
      files.push_back(file);
      WriteFile(tree_.Sub(files.back()), "x");
    }
  }
  for (int round = 0; round < 4; ++round) {
    // Each round changes the tree a little: one file gone, one new, one rewritten.
    if (round > 0) {
      std::filesystem::remove(tree_.Sub(files[static_cast<std::size_t>(round)]));
      files.erase(files.begin() + round);
      files.push_back("d3/new" + std::to_string(round));
      WriteFile(tree_.Sub(files.back()), "new");
      WriteFile(tree_.Sub("d2/sub/f20"), std::string(static_cast<std::size_t>(round) + 3, 'y'));
    }
    std::thread a([&] { Scan(0, top_); });
    std::thread b([&] { Scan(1, round % 2 ? top_ : tree_.Sub("d3")); });
    a.join();
    b.join();
    EXPECT_NE(sqlite3_get_autocommit(CatalogueConnection()), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM ( SELECT 1 FROM files GROUP BY dirpath COLLATE "
                    "BINARY, filename COLLATE BINARY HAVING count(*) > 1 )"),
              "0");
    std::vector<std::string> expected;
    for (const auto& file : files) {
      const auto slash = file.rfind('/');
      std::string row = "/";
      row.append(file, 0, slash + 1).append("|").append(file, slash + 1);
      expected.push_back(row);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RowNames(), expected) << "round " << round;
    EXPECT_EQ(Count("SELECT size FROM files WHERE filename = 'f20' AND dirpath LIKE '%/d2/sub/'"),
              round == 0 ? "1" : std::to_string(round + 3));
  }
}

// A first scan of a tree into a small catalogue adds its rows without the indexes of sizes
// and checksums, which the comparison makes (or the catalogue's next opening), and writes
// its pages under a rollback journal synced in full; whichever way it ends, the other
// indexes are there afterwards, the missing ones can be made, and the write-ahead log and
// the connection's synchronous setting are back. A scan of a tree with rows, a larger
// catalogue, or one that another connection has open keep the log and every index.
TEST_F(ScanTest, FirstScanIntoAnEmptyCatalogueLeavesTheIndexesOfSizesToTheComparison) {
  for (int f = 0; f < 30; ++f) {
    // Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "d" + std::string.
    std::string path = "d";
    path.append(std::to_string(f % 3)).append("/f").append(std::to_string(f));
    WriteFile(tree_.Sub(path), "x");
  }
  const auto indexes = [] {
    const ResultTablePtr names =
        RunQuery("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");
    std::string joined;
    for (std::size_t i = 0; i < names->GetSize(); ++i) {
      joined.append(i > 0 ? " " : "").append(names->Cell(i, 0));
    }
    return joined;
  };
  ASSERT_EQ(OpenCatalogue(), 0);
  const std::string all = indexes();
  ASSERT_EQ(all, "dirpath dirpathkeysizechecksum filepath key size sizechecksum sizekeydirpath");
  const auto pragma = [](const char* name) {
    return std::string(RunQuery((std::string("PRAGMA ") + name).c_str())->Cell(0, 0));
  };
  const std::string synchronous = pragma("synchronous");
  // The journal mode and synchronous setting while the file pass of side A writes.
  std::string modeInPass;
  const auto notePass = [&](WindowHandle, const std::string& text) {
    if (text.find("A - Scanning files") == std::string::npos) return;
    modeInPass = pragma("journal_mode") + " " + pragma("synchronous");
  };
  enum class How {
    kOneSide,
    kBothSides,
    kStopped,
    kRowsElsewhere,   // a small catalogue: bulk all the same
    kLargeCatalogue,  // more rows elsewhere than a bulk batch takes
    kRescan,          // the tree has its rows already
    kOtherConnection,
    kReaderAtTheEnd,  // a statement still reads when the batch ends
  };
  for (const How how :
       {How::kStopped, How::kOneSide, How::kBothSides, How::kRowsElsewhere, How::kLargeCatalogue,
        How::kRescan, How::kOtherConnection, How::kReaderAtTheEnd}) {
    ExecuteOnce("DELETE FROM files");
    if (how == How::kRescan) Scan(0, top_);
    if (how == How::kRowsElsewhere || how == How::kLargeCatalogue) {
      const std::int64_t elsewhere = how == How::kRowsElsewhere ? 1 : kBulkCatalogueRows + 1;
      ExecuteOnce("WITH RECURSIVE n(i) AS ( SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(elsewhere) +
                  " ) INSERT INTO files (dirpath, filename, size) "
                  "SELECT '/elsewhere/', 'x' || i, 1 FROM n");
    }
    modeInPass.clear();
    hooked_.onText = notePass;
    sqlite3* other = nullptr;
    if (how == How::kOtherConnection) {
      ASSERT_EQ(sqlite3_open(CataloguePath().c_str(), &other), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM files", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    if (how == How::kReaderAtTheEnd) {
      // The statement reads from inside the file pass until after its batch has ended, as
      // the other side's scan may: the log cannot be set again then, only afterwards.
      Statement reader(CatalogueConnection(),
                       "SELECT 1 FROM temp.sqlite_master UNION ALL SELECT 2");
      hooked_.onText = [&](WindowHandle window, const std::string& text) {
        notePass(window, text);
        if (text.find("A - Scanning files") != std::string::npos) reader.Step();
      };
      Scan(0, top_);
      EXPECT_EQ(pragma("journal_mode") + " " + pragma("synchronous"), "delete 2");
      reader.Finalize();
      EndBulkJournal(catalogue_);
      EXPECT_EQ(Rows().size(), 30u);
    } else if (how == How::kStopped) {
      std::stop_source stop;
      const ScopedStopToken token(stop.get_token());
      hooked_.onText = [&](WindowHandle window, const std::string& text) {
        notePass(window, text);
        if (text.find("A - Scanning files") != std::string::npos) stop.request_stop();
      };
      Scan(0, top_);
      EXPECT_TRUE(Rows().empty());
    } else if (how != How::kBothSides) {
      Scan(0, top_);
      ExecuteOnce("DELETE FROM files WHERE dirpath = '/elsewhere/'");
      EXPECT_EQ(Rows().size(), 30u);
    } else {
      std::thread a([&] { Scan(0, top_); });
      std::thread b([&] { Scan(1, tree_.Sub("d1")); });
      a.join();
      b.join();
      EXPECT_EQ(Rows().size(), 30u);
    }
    hooked_.onText = nullptr;
    if (other != nullptr) sqlite3_close(other);
    const bool bulk =
        how != How::kLargeCatalogue && how != How::kRescan && how != How::kOtherConnection;
    // Of two sides, the smaller may end before the larger begins its batch, on rows.
    if (how != How::kBothSides) {
      EXPECT_EQ(modeInPass, bulk ? "delete 2" : "wal " + synchronous) << static_cast<int>(how);
    }
    EXPECT_EQ(pragma("journal_mode"), "wal") << static_cast<int>(how);
    EXPECT_EQ(pragma("synchronous"), synchronous) << static_cast<int>(how);
    // The indexes are left out whether or not the journal could be switched. Of two sides,
    // the later one's opening of the catalogue makes them again if the other has ended.
    const bool deferred = how != How::kLargeCatalogue && how != How::kRescan;
    if (how != How::kBothSides) {
      EXPECT_EQ(indexes(), deferred ? "dirpath filepath key" : all) << static_cast<int>(how);
    }
    EXPECT_NE(sqlite3_get_autocommit(CatalogueConnection()), 0);
    ASSERT_TRUE(MakeMissingIndexes().ok());
    EXPECT_EQ(indexes(), all) << static_cast<int>(how);
    EXPECT_EQ(Count("SELECT count(*) FROM files INDEXED BY sizekeydirpath WHERE size = 1"),
              std::to_string(Rows().size()));
  }
}

// A chain of directories named "d", thousands deep, with a file every 500 levels. It is
// made in memory (/dev/shm) where there is one: removing thousands of directories from a
// disk mounted with "discard" takes seconds.
TEST_F(ScanTest, TreeThousandsOfLevelsDeep) {
  constexpr int kDepth = 3000;
  std::string top = "/dev/shm/sondmark-deep-XXXXXX";
  if (access("/dev/shm", W_OK) != 0 || mkdtemp(top.data()) == nullptr) {
    top = tree_.Sub("deep");
    ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
  }
  std::vector<int> fds{open(top.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 1; i <= kDepth; ++i) {
    ASSERT_EQ(mkdirat(fds.back(), "d", 0700), 0);
    fds.push_back(openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
    if (i % 500 == 0) close(openat(fds.back(), "f", O_CREAT | O_WRONLY, 0600));
  }
  for (const int fd : fds) close(fd);
  Scan(0, top);
  Scan(0, top);
  EXPECT_EQ(windows_.Get(IDC_DIRS2_A).text, std::to_string(kDepth));
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "0(6)/6");
  EXPECT_EQ(Count("SELECT count(*) FROM files"), "6");
  EXPECT_EQ(Count("SELECT count(*) FROM files WHERE length(dirpath) > 4096"), "2");
  EXPECT_FALSE(run_.status.HadTrouble());
  // Remove the chain from the bottom up, by descriptors (the paths are too long).
  fds.assign(1, open(top.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = 1; i <= kDepth; ++i) fds.push_back(openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
  for (int i = kDepth; i >= 1; --i) {
    unlinkat(fds[static_cast<std::size_t>(i)], "f", 0);
    close(fds[static_cast<std::size_t>(i)]);
    unlinkat(fds[static_cast<std::size_t>(i - 1)], "d", AT_REMOVEDIR);
  }
  close(fds[0]);
  rmdir(top.c_str());
}

}  // namespace
}  // namespace sondmark
