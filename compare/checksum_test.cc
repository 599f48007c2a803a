// Tests of the checksum pass: the "done/total" sequence, files that cannot be read to
// their end or changed since the scan, and the commits that keep finished checksums.
#include "compare/checksum.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <tuple>

#include "compare/compare_test_support.h"
#include "compare/sha1.h"
#include "platform/stop.h"
#include "platform/system.h"

namespace sondmark {
namespace {

using testing::CatalogueTest;
using testing::Sha1sumOf;
using testing::TempDir;

class ChecksumTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    for (const char* table : {"filesA", "filesB"}) {
      ASSERT_EQ(ExecuteOnce(std::string("CREATE TABLE ") + table +
                            " ( key INTEGER PRIMARY KEY, keyfiles INTEGER, "
                            "checksum VARCHAR( 32 ), size INTEGER, dirpath VARCHAR(32768), "
                            "filename VARCHAR(512), mtime INTEGER )"),
                SQLITE_DONE);
    }
  }

  // Adds a file with its rows in `files` and filesA; returns the key of filesA, which
  // equals the key of `files` here. size -1: the file's own size.
  std::int64_t AddCandidate(const std::string& name, std::string_view content,
                            std::optional<std::string> checksum = std::nullopt,
                            std::int64_t size = -1, const std::string& table = "filesA") {
    const std::int64_t rowSize = size >= 0 ? size : static_cast<std::int64_t>(content.size());
    testing::WriteFile(dir_.Sub(name), content, 1000);
    const std::int64_t key = AddRow(dir_.path() + "/", name, rowSize, 1000, std::move(checksum));
    ExecuteOnce("INSERT INTO " + table +
                " ( key, keyfiles, checksum, size, dirpath, filename, mtime ) "
                "SELECT key, key, checksum, size, dirpath, filename, mtime FROM files "
                "WHERE key = " +
                std::to_string(key));
    if (!holdAging_) testing::LetFileTimesAge();
    return key;
  }
  std::int64_t AddCandidateB(const std::string& name, std::string_view content,
                             std::optional<std::string> checksum = std::nullopt) {
    return AddCandidate(name, content, std::move(checksum), -1, "filesB");
  }

  static std::unique_ptr<Candidates> CandidateRows(const std::string& table = "filesA") {
    std::optional<Candidates> rows = SelectCandidates(
        "SELECT key, dirpath, filename, size, checksum, keyfiles FROM " + table + " ORDER BY key");
    EXPECT_TRUE(rows.has_value());
    return std::make_unique<Candidates>(rows ? std::move(*rows) : Candidates{});
  }

  std::vector<std::string> BoxHistory(int box = IDC_CHECKSUMS_A) const {
    std::vector<std::string> texts;
    const std::string prefix = std::to_string(box) + "=";
    for (const std::string& entry : windows_.TextHistory()) {
      if (entry.rfind(prefix, 0) == 0) texts.push_back(entry.substr(prefix.size()));
    }
    return texts;
  }

  TempDir dir_;
  bool holdAging_ = false;  // many candidates: let their times age once, at the end
};

TEST_F(ChecksumTest, ProgressCountsHashedRowsAndPassesOverStoredOnes) {
  const std::int64_t first = AddCandidate("1.txt", "first");
  const std::int64_t second = AddCandidate("2.txt", "second", std::string(40, 'A'));
  const std::int64_t third = AddCandidate("3.txt", "third");
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  EXPECT_EQ(BoxHistory(), (std::vector<std::string>{"1/3", "1/2", "2/2"}));
  for (const std::int64_t key : {first, third}) {
    const std::string expected = Sha1sumOf(dir_.Sub(key == first ? "1.txt" : "3.txt"));
    EXPECT_EQ(Column("filesA", key, "checksum"), expected);
    EXPECT_EQ(Column("files", key, "checksum"), expected);
    const std::int64_t checked = std::stoll(Column("files", key, "mtimechecksum"));
    EXPECT_LE(std::abs(checked - static_cast<std::int64_t>(std::time(nullptr))), 5);
  }
  // A row with a checksum is neither read nor written.
  EXPECT_EQ(Column("filesA", second, "checksum"), std::string(40, 'A'));
  EXPECT_EQ(Column("files", second, "mtimechecksum"), "NULL");
  EXPECT_FALSE(run_.status.HadTrouble());
}

// A pass hashes two files at a time, so a large file's row may end after the rows of the
// small files beside it; what each row's end means is seen to in row order all the same:
// the box counts up row by row, the failure is logged after the rows before it, and every
// checksum is the file's own.
TEST_F(ChecksumTest, RowsEndInRowOrderBesideALargeFile) {
  std::string large(3 * FileChunkSize + 100, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 977);
  const std::int64_t big = AddCandidate("big", large);
  const std::int64_t small1 = AddCandidate("small1", "first small file");
  const std::int64_t gone = AddCandidate("gone", "not there");
  const std::int64_t small2 = AddCandidate("small2", std::string(200, 's'));
  const std::int64_t exact = AddCandidate("exact", std::string(FileChunkSize, 'e'));
  unlink(dir_.Sub("gone").c_str());
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  EXPECT_EQ(BoxHistory(), (std::vector<std::string>{"1/5", "2/5", "2/5", "3/5", "4/5"}));
  for (const auto& [key, name] : std::vector<std::pair<std::int64_t, std::string>>{
           {big, "big"}, {small1, "small1"}, {small2, "small2"}, {exact, "exact"}}) {
    EXPECT_EQ(Column("files", key, "checksum"), Sha1sumOf(dir_.Sub(name))) << name;
  }
  EXPECT_EQ(Column("files", gone, "checksum"), "NULL");
  const std::string log = windows_.Get(IDC_LOG).text;
  EXPECT_NE(log.find("listed as having no copy: " + dir_.Sub("gone")), std::string::npos) << log;
  ASSERT_EQ(MessageBoxes().size(), 1u);
}

// A file whose time is not older than its read could change again within the same clock
// tick without showing it: its checksum answers this comparison but is not kept. Times are
// whole seconds of 64 bits, before 1970 and far beyond 2106 alike.
TEST_F(ChecksumTest, ChecksumOfAFileNotOlderThanItsReadIsNotKept) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  struct Case {
    std::int64_t mtime;
    bool kept;
  };
  int n = 0;
  for (const Case& c : {Case{now + 3600, false}, Case{std::int64_t{13} << 30, false},
                        Case{-3600, true}, Case{now - 3600, true}}) {
    SCOPED_TRACE(c.mtime);
    const std::string name = "file" + std::to_string(n++);
    holdAging_ = true;
    const std::int64_t key = AddCandidate(name, "racy");
    testing::SetMtime(dir_.Sub(name), c.mtime);
    testing::LetFileTimesAge();
    ExecuteOnce("UPDATE files SET mtime = " + std::to_string(c.mtime) +
                " WHERE key = " + std::to_string(key));
    EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
    EXPECT_EQ(Column("filesA", key, "checksum"), Sha1sumOf(dir_.Sub(name)));
    EXPECT_EQ(Column("files", key, "checksum"), c.kept ? Sha1sumOf(dir_.Sub(name)) : "NULL");
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

TEST_F(ChecksumTest, StoredRowsOnlyOrNoRows) {
  // An empty table leaves the box as it was.
  windows_.SetText(IDC_CHECKSUMS_A, "9/9");
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "9/9");
  // Rows that all have checksums are passed over (their files need not even exist).
  AddCandidate("a", "x", std::string(40, 'B'));
  AddCandidate("b", "y", std::string(40, 'C'));
  unlink(dir_.Sub("a").c_str());
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  EXPECT_EQ(BoxHistory(), (std::vector<std::string>{"9/9", "0/0"}));
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(ChecksumTest, FilesNotReadWholeGetNoChecksum) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;  // applied between scan and hash
    std::int64_t rowSize;                            // -1: the file's size
    const char* reason;
  };
  const bool root = geteuid() == 0;
  std::vector<Case> cases = {
      {"vanished", [](const std::string& p) { unlink(p.c_str()); }, -1,
       "No such file or directory"},
      {"grew", [](const std::string& p) { testing::WriteFile(p, "grown content"); }, -1,
       "Resource temporarily unavailable"},
      {"size differs from the scan", [](const std::string&) {}, 3,
       "Resource temporarily unavailable"},
      {"now a directory",
       [](const std::string& p) {
         unlink(p.c_str());
         mkdir(p.c_str(), 0700);
       },
       -1, "Is a directory"},
  };
  // Permissions do not keep root out, so the unreadable case needs another user.
  if (!root) {
    cases.push_back(
        {"unreadable", [](const std::string& p) { chmod(p.c_str(), 0); }, -1, "Permission denied"});
  }
  const std::int64_t good = AddCandidate("good.txt", "fine");
  std::vector<std::int64_t> bad;
  for (const Case& c : cases) {
    bad.push_back(AddCandidate(c.name, "content", std::nullopt, c.rowSize));
    c.change(dir_.Sub(c.name));
  }
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  const std::string total = std::to_string(cases.size() + 1);
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "1/" + total);
  EXPECT_EQ(Column("files", good, "checksum"), Sha1sumOf(dir_.Sub("good.txt")));
  EXPECT_TRUE(run_.status.HadTrouble());
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Column("filesA", bad[i], "checksum"), "NULL");
    EXPECT_EQ(Column("files", bad[i], "checksum"), "NULL");
    EXPECT_EQ(Column("files", bad[i], "mtimechecksum"), "NULL");
    EXPECT_EQ(boxes[i].rfind("CalcCheckSumAndUpdate - : ", 0), 0u) << boxes[i];
    EXPECT_NE(boxes[i].find(dir_.Sub(cases[i].name) + ": " + cases[i].reason), std::string::npos)
        << boxes[i];
  }
  EXPECT_NE(windows_.Get(IDC_LOG).text.find("changed while it was read, no checksum stored: " +
                                            dir_.Sub("grew")),
            std::string::npos);
}

int DenyUpdatesOfFiles(void*, int action, const char* table, const char*, const char*,
                       const char*) {
  return action == SQLITE_UPDATE && table != nullptr && std::string_view(table) == "files"
             ? SQLITE_DENY
             : SQLITE_OK;
}

TEST_F(ChecksumTest, ChecksumsThatCannotBeStoredAreNotCounted) {
  const std::int64_t first = AddCandidate("1.txt", "first");
  AddCandidate("2.txt", "second");
  sqlite3_set_authorizer(CatalogueConnection(), DenyUpdatesOfFiles, nullptr);
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  sqlite3_set_authorizer(CatalogueConnection(), nullptr, nullptr);
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "0/2");
  EXPECT_EQ(Column("filesA", first, "checksum"), "NULL");
  EXPECT_EQ(Column("files", first, "checksum"), "NULL");
  EXPECT_TRUE(run_.status.HadTrouble());
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find(dir_.Sub("1.txt")), std::string::npos) << boxes[0];
  EXPECT_NE(windows_.Get(IDC_LOG).text.find("cannot store the checksum"), std::string::npos);
}

TEST_F(ChecksumTest, FinishedChecksumsAreCommittedWhileThePassWaits) {
  const std::int64_t first = AddCandidate("first.txt", "first");
  AddCandidate("missing.txt", "gone");
  unlink(dir_.Sub("missing.txt").c_str());
  // While the message box of the missing file holds the pass, another connection must
  // see the first checksum within about a second.
  std::string seen;
  SetMessageBoxHandler([&](std::string_view, std::string_view) {
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(CataloguePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    const std::string sql = "SELECT checksum FROM files WHERE key = " + std::to_string(first);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(reader, sql.c_str(), -1, &select, nullptr) == SQLITE_OK &&
          sqlite3_step(select) == SQLITE_ROW && sqlite3_column_text(select, 0) != nullptr) {
        seen = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      }
      sqlite3_finalize(select);
      if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_close(reader);
  });
  EXPECT_TRUE(CalcCheckSumAndUpdate(run_, "filesA", *CandidateRows(), 0));
  SetMessageBoxHandler(nullptr);
  EXPECT_EQ(seen, Sha1sumOf(dir_.Sub("first.txt")));
}

// Both sides at once: each side's checksums land in its own working table and in
// `files`, each box shows its own side's sequence, and a file that cannot be read is
// counted and reported on its side only.
TEST_F(ChecksumTest, TwoSidedPassKeepsEachSideApart) {
  const std::int64_t a1 = AddCandidate("a1.txt", "first of A");
  const std::int64_t a2 = AddCandidate("a2.txt", "second of A", std::string(40, 'A'));
  const std::int64_t a3 = AddCandidate("a3.txt", "third of A");
  const std::int64_t b1 = AddCandidateB("b1.txt", "first of B");
  const std::int64_t b2 = AddCandidateB("b2.txt", "gone from B");
  const std::int64_t b3 = AddCandidateB("b3.txt", "third of B");
  unlink(dir_.Sub("b2.txt").c_str());
  const auto rowsA = CandidateRows("filesA"), rowsB = CandidateRows("filesB");
  EXPECT_TRUE(CalcCheckSumsBothSides(run_, ChecksumSide{"filesA", rowsA.get(), 0, 'A', nullptr, 0},
                                     ChecksumSide{"filesB", rowsB.get(), 1, 'B', nullptr, 0}));
  EXPECT_EQ(BoxHistory(IDC_CHECKSUMS_A), (std::vector<std::string>{"1/3", "1/2", "2/2"}));
  EXPECT_EQ(BoxHistory(IDC_CHECKSUMS_B), (std::vector<std::string>{"1/3", "1/3", "2/3"}));
  const std::vector<std::tuple<std::string, std::int64_t, std::string>> written = {
      {"filesA", a1, "a1.txt"},
      {"filesA", a3, "a3.txt"},
      {"filesB", b1, "b1.txt"},
      {"filesB", b3, "b3.txt"}};
  for (const auto& [table, key, name] : written) {
    SCOPED_TRACE(name);
    const std::string expected = Sha1sumOf(dir_.Sub(name));
    EXPECT_EQ(Column(table, key, "checksum"), expected);
    EXPECT_EQ(Column("files", key, "checksum"), expected);
  }
  EXPECT_EQ(Column("files", a2, "mtimechecksum"), "NULL");
  EXPECT_EQ(Column("filesB", b2, "checksum"), "NULL");
  EXPECT_EQ(Column("files", b2, "checksum"), "NULL");
  EXPECT_TRUE(run_.status.HadTrouble());
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(dir_.Sub("b2.txt") + ": No such file or directory"), std::string::npos)
      << boxes[0];
  const std::string log = windows_.Get(IDC_LOG).text;
  if (std::thread::hardware_concurrency() >= 2) {
    const std::size_t first = log.find(" done first\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(" done first", first + 1), std::string::npos) << log;
  }
}

// A side's rows may come in slices, the later ones asked for on the side's own reader
// thread: every row of every slice is hashed and counted in one counter sequence up to the
// total. A slice that cannot be had ends that side's pass there, what was hashed before
// it written, and the pass reports that it did not finish.
TEST_F(ChecksumTest, RowsInSlicesAreHashedAsOneSequence) {
  // Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "a" + std::string.
  const auto nameA = [](int i) { return std::string(1, 'a').append(std::to_string(i)); };
  std::vector<std::int64_t> keysA;
  keysA.reserve(20);
  for (int i = 0; i < 20; ++i) {
    keysA.push_back(AddCandidate(nameA(i), "content of A " + std::to_string(i)));
  }
  const std::int64_t b1 = AddCandidateB("b1", "first of B");
  const auto allA = CandidateRows("filesA");
  const auto rowsB = CandidateRows("filesB");
  constexpr std::size_t kSlice = 7;
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "second call fails" : "all slices");
    ExecuteOnce("UPDATE files SET checksum = NULL");
    ExecuteOnce("UPDATE filesA SET checksum = NULL");
    ExecuteOnce("UPDATE filesB SET checksum = NULL");
    windows_.Get(IDC_LOG).text.clear();
    const auto shownBefore = static_cast<std::ptrdiff_t>(BoxHistory(IDC_CHECKSUMS_A).size());
    // The first slice is given; the rest come from next, a slice per call.
    const Candidates first(allA->begin(), allA->begin() + kSlice);
    Candidates slice;
    std::size_t taken = kSlice;
    int calls = 0;
    bool onOtherThread = true;
    const std::thread::id caller = std::this_thread::get_id();
    const bool twoCores = std::thread::hardware_concurrency() >= 2;
    const bool finished = CalcCheckSumsBothSides(
        run_,
        ChecksumSide{"filesA", &first, 0, 'A',
                     [&]() -> const Candidates* {
                       ++calls;
                       onOtherThread = onOtherThread && std::this_thread::get_id() != caller;
                       if (failing && calls == 2) return nullptr;
                       const std::size_t end = std::min(taken + kSlice, allA->size());
                       slice.assign(allA->begin() + static_cast<std::ptrdiff_t>(taken),
                                    allA->begin() + static_cast<std::ptrdiff_t>(end));
                       taken = end;
                       return &slice;
                     },
                     allA->size()},
        ChecksumSide{"filesB", rowsB.get(), 1, 'B', nullptr, 0});
    EXPECT_EQ(finished, !failing);
    EXPECT_EQ(calls, failing ? 2 : 3);  // the third call of the whole run gives no rows
    EXPECT_TRUE(onOtherThread || !twoCores);
    const std::size_t hashed = failing ? 2 * kSlice : keysA.size();
    for (std::size_t i = 0; i < keysA.size(); ++i) {
      EXPECT_EQ(Column("files", keysA[i], "checksum"),
                i < hashed ? Sha1sumOf(dir_.Sub(nameA(static_cast<int>(i)))) : "NULL")
          << i;
    }
    EXPECT_EQ(Column("files", b1, "checksum"), Sha1sumOf(dir_.Sub("b1")));
    const auto shown = BoxHistory(IDC_CHECKSUMS_A);
    const std::vector<std::string> history(shown.begin() + shownBefore, shown.end());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back(), std::to_string(hashed) + "/20");
    // Each row's count is shown once, in order, across the slices.
    for (std::size_t i = 0; i < history.size(); ++i) {
      EXPECT_EQ(history[i], std::to_string(i + 1) + "/20");
    }
    if (twoCores && !failing) {
      EXPECT_NE(windows_.Get(IDC_LOG).text.find(" done first"), std::string::npos);
    }
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

// A stop while both sides hash ends both: what was hashed before it is written and
// committed, nothing after it is, and each box shows its side's count of written rows.
TEST_F(ChecksumTest, StopDuringTwoSidedPassKeepsWhatWasHashed) {
  holdAging_ = true;
  std::vector<std::int64_t> keysA;
  for (int i = 0; i < 400; ++i) {
    std::string name = "a", content = "content of A ";
    name += std::to_string(i);
    content += std::to_string(i);
    keysA.push_back(AddCandidate(name, content));
  }
  const std::int64_t hashedB = AddCandidateB("b0", "B before the stop");
  const std::int64_t missingB = AddCandidateB("b1", "gone");
  const std::int64_t afterB = AddCandidateB("b2", "B after the stop");
  unlink(dir_.Sub("b1").c_str());
  testing::LetFileTimesAge();
  std::stop_source stop;
  const ScopedStopToken token(stop.get_token());
  // The missing file of B asks the job to stop, from B's reader thread.
  SetMessageBoxHandler([&](std::string_view, std::string_view) { stop.request_stop(); });
  const auto rowsA = CandidateRows("filesA"), rowsB = CandidateRows("filesB");
  const bool finished =
      CalcCheckSumsBothSides(run_, ChecksumSide{"filesA", rowsA.get(), 0, 'A', nullptr, 0},
                             ChecksumSide{"filesB", rowsB.get(), 1, 'B', nullptr, 0});
  SetMessageBoxHandler(nullptr);
  EXPECT_FALSE(finished);
  EXPECT_EQ(Column("files", hashedB, "checksum"), Sha1sumOf(dir_.Sub("b0")));
  EXPECT_EQ(Column("files", missingB, "checksum"), "NULL");
  EXPECT_EQ(Column("filesB", afterB, "checksum"), "NULL");
  EXPECT_EQ(Column("files", afterB, "checksum"), "NULL");
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_B).text, "1/3");
  // Every row of A either has its right checksum in both tables or none in either, and
  // the box counts the ones that have it. (Whether A was stopped before its end depends
  // on how far its thread got meanwhile.)
  int hashedA = 0;
  for (std::size_t i = 0; i < keysA.size(); ++i) {
    const std::string working = Column("filesA", keysA[i], "checksum");
    EXPECT_EQ(Column("files", keysA[i], "checksum"), working) << i;
    if (working != "NULL") {
      std::string name = "a";
      name += std::to_string(i);
      EXPECT_EQ(working, Sha1sumOf(dir_.Sub(name))) << i;
      ++hashedA;
    }
  }
  // A stopped before its first row leaves its box alone.
  const auto boxesA = BoxHistory(IDC_CHECKSUMS_A);
  if (boxesA.empty()) {
    EXPECT_EQ(hashedA, 0);
  } else {
    EXPECT_EQ(boxesA.back(), std::to_string(hashedA) + "/400");
  }
}

TEST_F(ChecksumTest, FullPathOfARow) {
  EXPECT_EQ(RowFullPath("/data/", "f.txt"), "/data/f.txt");
  EXPECT_EQ(RowFullPath("/data", "f.txt"), "/data/f.txt");
  EXPECT_EQ(RowFullPath("", "f.txt"), "/f.txt");
}

}  // namespace
}  // namespace sondmark
