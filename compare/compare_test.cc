// Tests of FindUnmatchedFiles on catalogue rows made by hand: the matching rules of
// both modes (missing checksums, size 0, same size with other content, several copies),
// the log lines and the report, failed statements and stop requests.
#include "compare/compare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "compare/compare_test_support.h"
#include "platform/stop.h"
#include "platform/system.h"

namespace sondmark {
namespace {

using testing::CatalogueTest;
using testing::Sha1sumOf;
using testing::TempDir;

class CompareTest : public CatalogueTest {
 protected:
  TempDir root_;
};

// The state of a checksum in a row before the comparison.
enum class Sum { kNull, kEmpty, kRight, kWrong };

struct SideFile {
  const char* content;
  std::int64_t mtime;
  Sum sum;
};

struct RuleCase {
  const char* name;
  bool full;
  SideFile a, b;
  bool reported;  // the file of A is reported
  bool aHashed;   // the file of A gets its checksum computed by the comparison
};

std::optional<std::string> StoredSum(Sum sum, const std::string& path) {
  switch (sum) {
    case Sum::kNull: return std::nullopt;
    case Sum::kEmpty: return std::string();
    case Sum::kRight: return Sha1sumOf(path);
    case Sum::kWrong: return std::string(40, '1');
  }
  return std::nullopt;
}

TEST_F(CompareTest, MatchingRulesOfBothModes) {
  // clang-format off
  const RuleCase cases[] = {
      // Full mode: size and checksum decide; missing checksums are computed first.
      {"full same content", true, {"hello", 100, Sum::kNull}, {"hello", 200, Sum::kNull}, false, true},
      {"full same size other content", true, {"hello", 100, Sum::kNull}, {"world", 100, Sum::kNull}, true, true},
      {"full cleared sums same content", true, {"hello", 100, Sum::kEmpty}, {"hello", 200, Sum::kEmpty}, false, true},
      {"full cleared sums other content", true, {"hello", 100, Sum::kEmpty}, {"world", 100, Sum::kEmpty}, true, true},
      {"full stored sums equal", true, {"hello", 100, Sum::kRight}, {"hello", 200, Sum::kRight}, false, false},
      {"full no common size", true, {"hello", 100, Sum::kNull}, {"hello!", 100, Sum::kNull}, true, false},
      {"full size 0", true, {"", 100, Sum::kNull}, {"", 100, Sum::kNull}, false, false},
      // Quick mode: equal times stand in for a missing checksum.
      {"quick same time other content", false, {"hello", 100, Sum::kNull}, {"world", 100, Sum::kNull}, false, false},
      {"quick other time same content", false, {"hello", 100, Sum::kNull}, {"hello", 200, Sum::kNull}, false, true},
      {"quick other time other content", false, {"hello", 100, Sum::kNull}, {"world", 200, Sum::kNull}, true, true},
      {"quick cleared sums same time", false, {"hello", 100, Sum::kEmpty}, {"world", 100, Sum::kEmpty}, false, false},
      {"quick cleared sums other time", false, {"hello", 100, Sum::kEmpty}, {"world", 200, Sum::kEmpty}, true, true},
      {"quick sum in A only, same time", false, {"hello", 100, Sum::kRight}, {"world", 100, Sum::kNull}, false, false},
      {"quick sums differ, same time", false, {"hello", 100, Sum::kRight}, {"world", 100, Sum::kRight}, true, false},
      {"quick stale sum in A, same time", false, {"hello", 100, Sum::kWrong}, {"hello", 100, Sum::kRight}, true, false},
      {"quick size 0", false, {"", 100, Sum::kNull}, {"", 200, Sum::kNull}, false, false},
  };
  // clang-format on
  int index = 0;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dirA = root_.Sub("case" + std::to_string(index) + "/A");
    const std::string dirB = root_.Sub("case" + std::to_string(index++) + "/B");
    testing::WriteFile(dirA + "/a.txt", c.a.content, c.a.mtime);
    testing::WriteFile(dirB + "/b.txt", c.b.content, c.b.mtime);
    const std::int64_t keyA = AddRow(dirA + "/", "a.txt", std::strlen(c.a.content), c.a.mtime,
                                     StoredSum(c.a.sum, dirA + "/a.txt"));
    AddRow(dirB + "/", "b.txt", std::strlen(c.b.content), c.b.mtime,
           StoredSum(c.b.sum, dirB + "/b.txt"));
    const std::string before = Column("files", keyA, "checksum");
    testing::LetFileTimesAge();

    const int found = FindUnmatchedFiles(run_, dirA, dirB, c.full);
    EXPECT_EQ(found, c.reported ? 1 : 0);
    EXPECT_EQ(Reported(),
              c.reported ? std::set<std::string>{dirA + "/a.txt"} : std::set<std::string>{});
    const std::string after = Column("files", keyA, "checksum");
    if (c.aHashed) {
      EXPECT_EQ(after, Sha1sumOf(dirA + "/a.txt"));
      EXPECT_NE(Column("files", keyA, "mtimechecksum"), "NULL");
    } else {
      EXPECT_EQ(after, before);
    }
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

// The quick rule's times: whole seconds equal, and where both rows carry a sub-second part,
// that part to the microsecond; a row without one (0 or NULL) matches any time in its
// second. Each pair is compared twice: with working tables filled anew, and kept.
TEST_F(CompareTest, QuickRuleComparesSubSecondTimesToTheMicrosecond) {
  struct Case {
    const char* name;
    std::int64_t secondsA;
    const char* nsecA;  // SQL value
    std::int64_t secondsB;
    const char* nsecB;
    bool match;
  };
  const Case cases[] = {
      {"whole seconds", 100, "0", 100, "0", true},
      {"A whole, B finer", 100, "0", 100, "500000000", true},
      {"A finer, B whole", 100, "500000000", 100, "0", true},
      {"A without a part", 100, "NULL", 100, "700000000", true},
      {"the same microsecond", 100, "500000123", 100, "500000999", true},
      {"another microsecond", 100, "500001000", 100, "500000000", false},
      {"another second", 100, "0", 101, "0", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pair = std::string("t").append(std::to_string(index++));
    const std::string a = root_.Sub(pair + "/A");
    const std::string b = root_.Sub(pair + "/B");
    const std::int64_t keyA = AddFile(a, "a", "hello", c.secondsA);
    const std::int64_t keyB = AddFile(b, "b", "world", c.secondsB);
    ExecuteOnce("UPDATE files SET mtimensec = " + std::string(c.nsecA) +
                " WHERE key = " + std::to_string(keyA));
    ExecuteOnce("UPDATE files SET mtimensec = " + std::string(c.nsecB) +
                " WHERE key = " + std::to_string(keyB));
    testing::LetFileTimesAge();
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(FindUnmatchedFiles(run_, a, b, false), c.match ? 0 : 1) << pass;
    }
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

// Values of types that the scan never stores (a checksum held as a blob, a size or a
// time held as text) are read as the scan would have stored them: the same rules decide.
TEST_F(CompareTest, UnusualValuesAreReadAsTheScanStoresThem) {
  struct Case {
    const char* name;
    const char* update;  // applied to B's row
    bool withSums;
  };
  const Case cases[] = {
      {"checksum as a blob", "checksum = CAST(checksum AS BLOB)", true},
      {"size and time as text", "size = CAST(size AS TEXT), mtime = CAST(mtime AS TEXT)", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by appending: GCC 12 at -O3 takes "literal" + std::string&& for an
    // overlapping copy (-Wrestrict, a false alarm).
    const std::string folder = std::string("u").append(std::to_string(index++));
    const std::string dirA = root_.Sub(folder + "/A");
    const std::string dirB = root_.Sub(folder + "/B");
    testing::WriteFile(dirA + "/a.txt", "hello", 100);
    testing::WriteFile(dirB + "/b.txt", "hello", 100);
    const auto sum = [&](const std::string& path) {
      return c.withSums ? std::optional<std::string>(Sha1sumOf(path)) : std::nullopt;
    };
    AddRow(dirA + "/", "a.txt", 5, 100, sum(dirA + "/a.txt"));
    const std::int64_t keyB = AddRow(dirB + "/", "b.txt", 5, 100, sum(dirB + "/b.txt"));
    ASSERT_EQ(ExecuteOnce(std::string("UPDATE files SET ") + c.update +
                          " WHERE key = " + std::to_string(keyB)),
              SQLITE_DONE);
    EXPECT_EQ(FindUnmatchedFiles(run_, dirA, dirB, false), 0);
    EXPECT_EQ(Reported(), std::set<std::string>{});
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

TEST_F(CompareTest, CopiesAnywhereInBMatchEveryFileOfAWithTheirContent) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "quick");
    const std::string mode = full ? "full" : "quick";
    const std::string a = root_.Sub(mode + "/A"), b = root_.Sub(mode + "/B");
    AddFile(a + "/x", "one.txt", "same bytes", 1000);
    AddFile(a + "/y/z", "two.dat", "same bytes", 2000);
    AddFile(a, "lonely.txt", "other byte", 3000);  // same size, no copy
    AddFile(b + "/deep/er", "copy.bin", "same bytes", 4000);
    AddFile(b, "lonely.txt", "1234567890", 3000 + (full ? 0 : 1));
    // A sibling of B whose name begins like it holds a copy that must not count.
    AddFile(b + "2", "copy.txt", "other byte", 5000);
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, full), 1);
    EXPECT_EQ(Reported(), std::set<std::string>{a + "/lonely.txt"});
  }
}

// A working table that already holds exactly the rows that the copy would write is kept,
// so that a check of an unchanged pair writes nothing; each edit below would give a wrong
// answer, or leave a table unlike a new copy, if the table it touches were kept.
TEST_F(CompareTest, WorkingTablesAreKeptOnlyWhileTheyHoldTheCopyExactly) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B"), other = root_.Sub("other");
  AddFile(a, "one.txt", "first file", 10);
  AddFile(a, "two.txt", "second file", 20);
  AddFile(b, "one-copy.txt", "first file", 30);
  AddFile(b, "two-copy.txt", "second file", 40);
  AddFile(other, "one-copy.txt", "first file", 50);
  testing::LetFileTimesAge();
  sqlite3* db = CatalogueConnection();
  const auto changes = [db] { return sqlite3_total_changes64(db); };
  ASSERT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);  // hashes all four
  std::int64_t before = changes();
  ASSERT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);
  EXPECT_EQ(changes(), before) << "an unchanged pair was copied again";

  struct Case {
    const char* name;
    const char* edit;  // run on the catalogue between two comparisons of A and B
  };
  const Case cases[] = {
      {"a checksum kept in the working table only",
       "UPDATE filesB SET checksum = '0000000000000000000000000000000000000000'"},
      {"a row gone from the working table", "DELETE FROM filesB WHERE key = 1"},
      {"keys other than a new table gives", "UPDATE filesB SET key = key + 10"},
      {"a table of another shape",
       "DROP TABLE filesB; CREATE TABLE filesB ( key INTEGER PRIMARY KEY, keyfiles INTEGER, "
       "checksum VARCHAR( 32 ), size INTEGER, dirpath VARCHAR(32768), filename VARCHAR(512), "
       "mtime INTEGER )"},
      {"a checksum cleared in files", "UPDATE files SET checksum = '' WHERE filename = 'two.txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sqlite3_exec(db, c.edit, nullptr, nullptr, nullptr), SQLITE_OK);
    before = changes();
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);
    EXPECT_GT(changes(), before);
    EXPECT_EQ(Reported(), std::set<std::string>{});
    // Filled anew, the table holds the rows of `files` again.
    EXPECT_EQ(Column("filesB", 1, "checksum"), Column("files", 3, "checksum"));
  }
  // Another tree compared since: its rows replace the table's, and back again.
  EXPECT_EQ(FindUnmatchedFiles(run_, a, other, true), 1);
  EXPECT_EQ(Reported(), std::set<std::string>{a + "/two.txt"});
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);
  EXPECT_FALSE(run_.status.HadTrouble());
}

// In quick mode a comparison that keeps both working tables takes its first selection
// while it checks them, and one that keeps B's table alone takes B's rows from its check;
// its answer must be the one that tables filled anew give. After each edit of `files` two
// comparisons run: the first fills the changed side's table anew, the second keeps both.
// Nothing needs hashing, so the files need not exist.
TEST_F(CompareTest, QuickAnswerFromKeptTablesEqualsTheAnswerFromNewOnes) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  const std::string c1(40, '1'), c3(40, '3'), c4(40, '4'), c9(40, '9');
  AddRow(a + "/", "one", 10, 100, c1);
  AddRow(b + "/", "x", 10, 555, c1);  // the same checksum
  AddRow(a + "/", "two", 20, 200);
  AddRow(b + "/", "y", 20, 200);  // the same time, no checksums
  AddRow(a + "/", "three", 30, 300, c3);
  AddRow(b + "/", "z", 30, 300, c9);     // checksums that differ
  AddRow(a + "/", "four", 40, 400, c4);  // no file of its size in B
  struct Case {
    std::string edit;
    std::set<std::string> reported;
  };
  const Case cases[] = {
      {"", {a + "/three", a + "/four"}},
      {"UPDATE files SET checksum = '" + c3 + "' WHERE filename = 'z'", {a + "/four"}},
      {"UPDATE files SET size = 10, checksum = '" + c1 + "' WHERE filename = 'four'", {}},
      {"UPDATE files SET checksum = '" + c9 + "' WHERE filename = 'x'", {a + "/one", a + "/four"}},
      {"UPDATE files SET checksum = '" + c9 + "' WHERE filename = 'three'",
       {a + "/one", a + "/three", a + "/four"}},
  };
  sqlite3* db = CatalogueConnection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    ASSERT_EQ(sqlite3_exec(db, c.edit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, false), static_cast<int>(c.reported.size()));
    EXPECT_EQ(Reported(), c.reported);
    const std::int64_t before = sqlite3_total_changes64(db);
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, false), static_cast<int>(c.reported.size()));
    EXPECT_EQ(Reported(), c.reported);
    // The only rows written: the unmatched ones, into their temporary table.
    EXPECT_EQ(sqlite3_total_changes64(db), before + std::ssize(c.reported))
        << "the working tables were not kept";
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

// A comparison that keeps both working tables and finds in them no candidate (full mode:
// a row without a checksum whose size the other side has; quick mode: a row without a
// checksum of the size of an unmatched file of A) takes its answer from the check of the
// tables, selecting and hashing nothing; with a candidate on either side it selects and
// hashes as before. The answer is the same either way.
// The check of kept working tables, with A's rows held in memory as they are checked, or
// (a heldRowsLimit of 1 byte) let go at once and read again.
class KeptTablesTest : public CompareTest {
 protected:
  void AnswerFromKeptTables();
};

TEST_F(KeptTablesTest, AnswerFromKeptTablesWhenNothingNeedsHashing) { AnswerFromKeptTables(); }

TEST_F(KeptTablesTest, AnswerFromKeptTablesWithTheRowsOfAReadAgain) {
  run_.heldRowsLimit = 1;
  AnswerFromKeptTables();
}

void KeptTablesTest::AnswerFromKeptTables() {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  const std::int64_t one = AddFile(a, "one", "1111", 100);
  const std::int64_t four = AddFile(a, "four", "44444", 400);
  const std::int64_t x = AddFile(b, "x", "1111", 100);  // one's copy, with one's time
  AddFile(b, "w", "55555", 999);                        // four's size, other content
  testing::LetFileTimesAge();
  const std::set<std::string> expected = {a + "/four"};
  sqlite3* db = CatalogueConnection();
  // Quick mode matches one to x by their time, unread: both keep no checksum.
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, false), 1);
  EXPECT_EQ(Column("files", one, "checksum"), "NULL");
  // Clears a checksum in `files` and in the working table alike, so that the table is kept.
  const auto clear = [](std::int64_t key, const char* table) {
    return "UPDATE files SET checksum = NULL WHERE key = " + std::to_string(key) + "; UPDATE " +
           table + " SET checksum = NULL WHERE keyfiles = " + std::to_string(key);
  };
  struct Case {
    const char* name;
    bool full;
    std::string edit;  // run before the comparison
    bool hashes;
  };
  const Case cases[] = {
      {"full: rows of both sides without checksums", true, "", true},
      {"full: every candidate has its checksum", true, "", false},
      {"full: a row of B without one", true, clear(x, "filesB"), true},
      {"full: a row of A without one", true, clear(one, "filesA"), true},
      {"quick: every candidate has its checksum", false, "", false},
      {"quick: the unmatched row without one", false, clear(four, "filesA"), true},
      {"quick: a row of its size without one", false, clear(one, "filesA"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sqlite3_exec(db, c.edit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    windows_.SetText(IDC_CHECKSUMS_A, "");
    windows_.SetText(IDC_CHECKSUMS_B, "");
    const std::string logBefore = windows_.Get(IDC_LOG).text;
    const std::int64_t before = sqlite3_total_changes64(db);
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, c.full), 1);
    EXPECT_EQ(Reported(), expected);
    if (c.full) {
      EXPECT_EQ(Column("files", one, "checksum"), Sha1sumOf(a + "/one"));
      EXPECT_EQ(Column("files", x, "checksum"), Sha1sumOf(b + "/x"));
    }
    EXPECT_EQ(Column("files", four, "checksum"), Sha1sumOf(a + "/four"));
    // Without hashing, the only row written is the unmatched one, into its temporary
    // table; the log and the boxes read as after a selection that found nothing.
    EXPECT_EQ(sqlite3_total_changes64(db) == before + 1, !c.hashes);
    const std::string log = windows_.Get(IDC_LOG).text.substr(logBefore.size());
    const std::size_t lineA = log.find("Getting Checksums for dir A\n");
    if (c.full) {
      EXPECT_NE(lineA, std::string::npos) << log;
      EXPECT_NE(log.find("Getting Checksums for dir B\n", lineA), std::string::npos) << log;
    }
    if (!c.hashes) {
      EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "0/0");
      EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_B).text, "0/0");
    }
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

TEST_F(CompareTest, OverlappingAndEmptySides) {
  const std::string a = root_.Sub("A");
  AddFile(a, "top.txt", "top file", 10);
  AddFile(a + "/inner", "in.txt", "inner file", 20);
  AddFile(a, "zero.txt", "", 30);
  const std::string inner = a + "/inner";
  const std::string none = root_.Sub("not-scanned");
  // Files changed in the clock tick of their read keep their checksum out of `files`.
  testing::LetFileTimesAge();
  // With no rows of B, quick mode hashes every file of A before reporting it.
  EXPECT_EQ(FindUnmatchedFiles(run_, a, none, false), 2);
  EXPECT_EQ(Column("files", 1, "checksum"), Sha1sumOf(a + "/top.txt"));
  EXPECT_EQ(Column("files", 3, "checksum"), "NULL");  // size 0
  struct Case {
    const char* name;
    std::string dirA, dirB;
    std::set<std::string> reported;
  };
  // A file of the other tree that is the file itself is no copy of it.
  const std::set<std::string> both = {a + "/top.txt", inner + "/in.txt"};
  const Case cases[] = {
      {"A equal to B", a, a, both},
      {"B inside A", a, inner, both},
      {"A inside B", inner, a, {inner + "/in.txt"}},
      {"B not scanned", a, none, both},
      {"A not scanned", none, a, {}},
      {"trailing separator", a + "/", inner + "/", both},
  };
  for (const bool full : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (full ? " full" : " quick"));
      EXPECT_EQ(FindUnmatchedFiles(run_, c.dirA, c.dirB, full),
                static_cast<int>(c.reported.size()));
      EXPECT_EQ(Reported(), c.reported);
    }
  }
  EXPECT_FALSE(run_.status.HadTrouble());
}

TEST_F(CompareTest, LogLinesReportAndListAgree) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  AddFile(a, "keep.txt", "kept", 1);
  AddFile(a, "lost.txt", "lost!", 2);
  AddFile(a, "quote's.txt", "quote", 3);
  AddFile(b, "keep.txt", "kept", 4);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 2);
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string log = windows_.Get(IDC_LOG).text;
  std::size_t at = 0;
  for (const char* line :
       {"Working out files in A not in B:\n", "Getting Checksums for dir A\n",
        "Getting Checksums for dir B\n", "Found 2 files in A not anywhere in B\n"}) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(windows_.Get(IDC_RESULTS).rows.size(), 2u);
  const std::size_t header = out.find("\nFound 2 files in A not anywhere in B:\n\n");
  ASSERT_NE(header, std::string::npos) << out;
  const std::string report = out.substr(header);
  EXPECT_NE(report.find("FILEFOUND 0: \""), std::string::npos) << report;
  EXPECT_NE(report.find("FILEFOUND 1: \""), std::string::npos) << report;
  EXPECT_NE(report.find(a + "/lost.txt\"\n"), std::string::npos) << report;
  EXPECT_NE(report.find(a + "/quote's.txt\"\n"), std::string::npos) << report;
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "1/1");
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_B).text, "1/1");
}

// Both sides are hashed at once whether one slice holds every candidate, the candidates
// are counted first and fit one, or each side is taken a row at a time; the answer and
// the counters are the same every way, in both modes, and the slices' tables of sizes
// are gone afterwards.
TEST_F(CompareTest, SidesHashedTogetherInSlicesOfAnySize) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  AddFile(a, "keep.txt", "kept", 1);
  AddFile(a, "lost.txt", "lost!", 2);
  AddFile(a, "twin.txt", "twin!", 5);
  AddFile(b, "copy", "kept", 3);
  AddFile(b, "other", "other", 4);
  AddFile(b, "twin", "twin!", 6);
  const bool twoCores = std::thread::hardware_concurrency() >= 2;
  for (const bool full : {true, false}) {
    for (const std::size_t slice : {std::size_t{1000}, std::size_t{4}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(full ? "full, " : "quick, ") + std::to_string(slice));
      run_.candidatesPerSlice = slice;
      ExecuteOnce("UPDATE files SET checksum = NULL");
      windows_.SetText(IDC_LOG, "");
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(FindUnmatchedFiles(run_, a, b, full), 1);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(Reported(), (std::set<std::string>{a + "/lost.txt"}));
      // Quick mode hashes the rows of the sizes of A's files left unmatched by name and
      // time: all of A's, and B's three of sizes 4 and 5.
      EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "3/3");
      EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_B).text, "3/3");
      if (full) {
        const bool together = windows_.Get(IDC_LOG).text.find(" done first") != std::string::npos;
        EXPECT_EQ(together, twoCores) << windows_.Get(IDC_LOG).text;
      }
      EXPECT_EQ(ExecuteOnce("SELECT 1 FROM sqlite_temp_master WHERE name LIKE 'hashsizes%'"),
                SQLITE_DONE);
    }
  }
}

TEST_F(CompareTest, QuickModeWritesNoChecksumLinesAndLeavesBoxesWhenNothingIsLeft) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  AddFile(a, "f.txt", "same", 7);
  AddFile(b, "g.txt", "diff", 7);
  windows_.SetText(IDC_CHECKSUMS_A, "earlier");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, false), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(windows_.Get(IDC_LOG).text.find("Getting Checksums"), std::string::npos);
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "earlier");
  EXPECT_EQ(out.find("FILEFOUND"), std::string::npos);
  EXPECT_EQ(out.find("\nFound 0 files"), std::string::npos);
  EXPECT_TRUE(windows_.Get(IDC_RESULTS).rows.empty());
}

TEST_F(CompareTest, CandidatesThatAllHaveChecksumsEndTheBoxesAtZero) {
  struct BoxCase {
    const char* name;
    bool full;
    const char* contentB;  // B's one file; A holds "same" (4 bytes)
    const char* boxB;      // B's box after the comparison
  };
  // In quick mode the candidates are the rows of the sizes of A's unmatched files: B has
  // one only when it holds a file of that size.
  const BoxCase cases[] = {
      {"full", true, "diff", "0/0"},
      {"quick", false, "diff", "0/0"},
      {"quick, no file of the size in B", false, "other size", "7/7"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteOnce("DELETE FROM files");
    const std::string a = root_.Sub(std::string("A ") + c.name);
    const std::string b = root_.Sub(std::string("B ") + c.name);
    AddFile(a, "f", "same", 1, std::string(40, 'A'));
    AddFile(b, "g", c.contentB, 2, std::string(40, 'B'));
    windows_.SetText(IDC_CHECKSUMS_A, "7/7");
    windows_.SetText(IDC_CHECKSUMS_B, "7/7");
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, c.full), 1);
    EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "0/0");
    EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_B).text, c.boxB);
  }
}

int SecureDelete() {
  Statement query(CatalogueConnection(), "PRAGMA secure_delete");
  return query.Prepared() && query.Step() == SQLITE_ROW ? sqlite3_column_int(query.get(), 0) : -1;
}

TEST_F(CompareTest, WorkingTablesAreMadeAnewAndTheDeleteSettingIsKept) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  AddFile(a, "1.txt", "one!", 1);
  AddFile(a, "2.txt", "two!", 2);
  AddFile(b, "copy of 1", "one!", 4);
  for (const int setting : {1, 0}) {
    SCOPED_TRACE(setting);
    ExecuteOnce("PRAGMA secure_delete=" + std::to_string(setting));
    for (const bool full : {true, false}) {
      EXPECT_EQ(FindUnmatchedFiles(run_, a, b, full), 1);
      EXPECT_EQ(Reported(), (std::set<std::string>{a + "/2.txt"}));
      EXPECT_EQ(Column("filesA", 1, "filename"), "1.txt");
      EXPECT_EQ(Column("filesA", 3, "filename"), "<no row>");
      EXPECT_EQ(SecureDelete(), setting);
    }
  }
}

TEST_F(CompareTest, PathsThatLookLikeSqlSelectOnlyTheirOwnTree) {
  const std::string a = root_.Sub("it's A%_"), b = root_.Sub("B'); DROP TABLE files; --");
  AddFile(a, "o'brien.txt", "payload", 1);
  AddFile(root_.Sub("it's AX_"), "other.txt", "another", 1);  // '%' and '_' match nothing
  AddFile(b, "x", "payload", 2);
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);
  EXPECT_EQ(FindUnmatchedFiles(run_, a, root_.Sub("none"), true), 1);
  EXPECT_EQ(Reported(), std::set<std::string>{a + "/o'brien.txt"});
}

TEST_F(CompareTest, VanishedCandidateIsReportedAndNeverMatches) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  const std::int64_t gone = AddFile(a, "gone.txt", "content", 1);
  AddFile(b, "copy.txt", "content", 2);
  ASSERT_EQ(unlink((a + "/gone.txt").c_str()), 0);
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 1);
  EXPECT_EQ(Reported(), std::set<std::string>{a + "/gone.txt"});
  EXPECT_EQ(Column("files", gone, "checksum"), "NULL");
  EXPECT_EQ(windows_.Get(IDC_CHECKSUMS_A).text, "0/1");
  EXPECT_TRUE(run_.status.HadTrouble());
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].rfind("CalcCheckSumAndUpdate - : ", 0), 0u);
  EXPECT_NE(MessageBoxes()[0].find(a + "/gone.txt: No such file or directory"), std::string::npos)
      << MessageBoxes()[0];
}

// Denies reading the table `files` once armed, so that the next statement that reads it
// fails to prepare.
int DenyFilesReads(void* armed, int action, const char* table, const char*, const char*,
                   const char*) {
  if (*static_cast<bool*>(armed) && action == SQLITE_READ && table != nullptr &&
      std::string_view(table) == "files") {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Denies one action, on one table when a table is named.
struct Denial {
  int action = 0;
  const char* table = nullptr;
};
int DenyAction(void* denial, int action, const char* table, const char*, const char*, const char*) {
  const Denial& d = *static_cast<Denial*>(denial);
  const bool tableMatches =
      d.table == nullptr || (table != nullptr && std::string_view(table) == d.table);
  return action == d.action && tableMatches ? SQLITE_DENY : SQLITE_OK;
}

// Events that keep the log lines of a run and pass every report on to inner.
class LinesKept final : public CheckEvents {
 public:
  explicit LinesKept(CheckEvents& inner) : inner_(inner) {}
  void CounterChanged(int side, SideCounter counter, const std::string& text) override {
    inner_.CounterChanged(side, counter, text);
  }
  void LogLine(std::string_view line, bool progress) override {
    {
      std::lock_guard lock(lock_);
      lines_.append(line);
    }
    inner_.LogLine(line, progress);
  }
  void Started() override { inner_.Started(); }
  void ResultReady() override { inner_.ResultReady(); }
  std::string Lines() {
    std::lock_guard lock(lock_);
    return lines_;
  }

 private:
  CheckEvents& inner_;
  std::mutex lock_;  // guards lines_
  std::string lines_;
};

TEST_F(CompareTest, FailedStatementsFailTheComparison) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  AddFile(a, "a.txt", "aaaa", 1);
  AddFile(a, "gone.txt", "gggg", 1);
  AddFile(b, "b.txt", "bbbb", 2);
  AddFile(b, "gone.txt", "gggg", 1);
  unlink((b + "/gone.txt").c_str());
  sqlite3* db = CatalogueConnection();
  struct Case {
    const char* name;
    bool full;
    Denial denied;      // denied from the start
    bool denyAfterBox;  // deny reading `files` once a message box shows
    // The failed statement's line as the comparison says it to the run's events (null:
    // the catalogue's query runner logs it).
    const char* line;
  };
  const Case cases[] = {
      {"working table not made",
       true,
       {SQLITE_CREATE_TABLE, nullptr},
       false,
       "SQL Error in query'CREATE TABLE filesB ("},
      {"copy fails", true, {SQLITE_INSERT, "filesB"}, false, nullptr},
      {"unmatched sizes fail",
       false,
       {SQLITE_CREATE_TEMP_TABLE, nullptr},
       false,
       "SQL Error in query'the selection of unmatched files': not authorized\n"},
      {"candidates fail",
       true,
       {SQLITE_READ, "filesB"},
       false,
       "SQL Prepare Error: access to filesB.size is prohibited\n"},
      {"final selection fails", true, {}, true, nullptr},
  };
  CheckEvents* const dialogEvents = run_.events;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinesKept kept(*dialogEvents);
    run_.events = &kept;
    run_.status.ResetTrouble();
    // A result of an earlier comparison must not survive a failed one.
    ASSERT_EQ(FindUnmatchedFiles(run_, a, root_.Sub("none"), c.full), 2);
    bool armed = false;
    Denial denied = c.denied;
    if (c.denyAfterBox) {
      SetMessageBoxHandler([&armed](std::string_view, std::string_view) { armed = true; });
      sqlite3_set_authorizer(db, DenyFilesReads, &armed);
    } else {
      sqlite3_set_authorizer(db, DenyAction, &denied);
    }
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, c.full), -1);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    SetMessageBoxHandler(nullptr);
    EXPECT_FALSE(HasResultTable());
    EXPECT_TRUE(run_.status.HadTrouble());
    const std::string log = windows_.Get(IDC_LOG).text;
    const std::size_t failedLine = log.rfind("Comparison failed (a statement failed)");
    EXPECT_NE(failedLine, std::string::npos) << log;
    EXPECT_EQ(log.find("Found 0 files", failedLine == std::string::npos ? 0 : failedLine),
              std::string::npos);
    const std::string lines = kept.Lines();
    EXPECT_NE(lines.find("Comparison failed (a statement failed)"), std::string::npos) << lines;
    if (c.line != nullptr) {
      EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
    }
    run_.events = dialogEvents;
  }
}

TEST_F(CompareTest, EmptyDirectoryTextIsRefused) {
  AddFile(root_.Sub("A"), "a.txt", "aaaa", 1);
  EXPECT_EQ(FindUnmatchedFiles(run_, root_.Sub("A"), "", true), -1);
  EXPECT_FALSE(HasResultTable());
  EXPECT_TRUE(run_.status.HadTrouble());
}

TEST_F(CompareTest, StoppedComparisonKeepsFinishedChecksumsAndStoresNoResult) {
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  const std::int64_t first = AddFile(a, "1.txt", "one!", 1);
  AddFile(a, "2.txt", "two!", 1);
  AddFile(a, "3.txt", "six!", 1);
  AddFile(b, "b.txt", "bbbb", 2);
  unlink((a + "/2.txt").c_str());
  // Files changed in the clock tick of their read keep their checksum out of `files`.
  testing::LetFileTimesAge();
  // Already asked to stop: nothing is done.
  {
    std::stop_source stop;
    stop.request_stop();
    ScopedStopToken token(stop.get_token());
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), -1);
  }
  EXPECT_FALSE(HasResultTable());
  EXPECT_EQ(Column("files", first, "checksum"), "NULL");
  // Asked to stop while the missing file's message box shows: the pass ends after it.
  std::stop_source stop;
  ScopedStopToken token(stop.get_token());
  SetMessageBoxHandler([&stop](std::string_view, std::string_view) { stop.request_stop(); });
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), -1);
  SetMessageBoxHandler(nullptr);
  EXPECT_FALSE(HasResultTable());
  EXPECT_TRUE(run_.status.HadTrouble());
  EXPECT_EQ(Column("files", first, "checksum"), Sha1sumOf(a + "/1.txt"));
  EXPECT_EQ(Column("files", first + 2, "checksum"), "NULL");
  EXPECT_NE(windows_.Get(IDC_LOG).text.rfind("Comparison failed (stopped)"), std::string::npos);
}

bool SizeChecksumIndexExists() {
  Statement select(CatalogueConnection(),
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                   "name = 'sizechecksum'");
  return select.Prepared() && select.Step() == SQLITE_ROW &&
         sqlite3_column_int(select.get(), 0) == 1;
}

TEST_F(CompareTest, IndexOfSizesAndChecksumsIsBackAfterAPausedPass) {
  struct PauseFromOne {
    explicit PauseFromOne(RunContext& run) { run.indexPauseFrom = 1; }
  } pauseFromOne(run_);
  const std::string a = root_.Sub("A"), b = root_.Sub("B");
  AddFile(a, "1.txt", "one!", 1);
  AddFile(a, "2.txt", "two!", 2);
  AddFile(a, "gone.txt", "gone", 3);
  AddFile(b, "copy of 1", "one!", 4);
  unlink((a + "/gone.txt").c_str());
  // The pass of A runs without the index: the missing file's message box sees it gone.
  std::vector<bool> existedDuringPass;
  SetMessageBoxHandler([&](std::string_view, std::string_view) {
    existedDuringPass.push_back(SizeChecksumIndexExists());
  });
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "quick");
    ExecuteOnce("UPDATE files SET checksum = NULL");
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, full), 2);
    EXPECT_EQ(Reported(), (std::set<std::string>{a + "/2.txt", a + "/gone.txt"}));
    EXPECT_TRUE(SizeChecksumIndexExists());
  }
  // Stopped during the pass: the index is made again all the same.
  std::stop_source stop;
  ScopedStopToken token(stop.get_token());
  SetMessageBoxHandler([&](std::string_view, std::string_view) {
    existedDuringPass.push_back(SizeChecksumIndexExists());
    stop.request_stop();
  });
  ExecuteOnce("UPDATE files SET checksum = NULL");
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), -1);
  SetMessageBoxHandler(nullptr);
  EXPECT_TRUE(SizeChecksumIndexExists());
  EXPECT_EQ(existedDuringPass, std::vector<bool>(3, false));
}

}  // namespace
}  // namespace sondmark
