// Tests of the comparison with B away (its rows as the catalogue keeps them, no file of B
// read), of the record of scans that says how old B's rows are, and of the check of the
// stored checksums.
#include "compare/offline.h"

#include <cstring>

#include "compare/compare.h"
#include "compare/compare_test_support.h"
#include "platform/system.h"
#include "scan/scan.h"

namespace sondmark {
namespace {

using testing::CatalogueTest;
using testing::Sha1sumOf;
using testing::TempDir;

class OfflineTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    run_.offline = true;
  }

  // Runs the comparison with standard error captured into *errors.
  int Compare(const std::string& a, const std::string& b, bool full, std::string* errors) {
    ::testing::internal::CaptureStderr();
    const int found = FindUnmatchedFiles(run_, a, b, full);
    *errors = ::testing::internal::GetCapturedStderr();
    return found;
  }

  TempDir root_;
};

// B's row as the catalogue keeps it; its file does not exist (B is away).
enum class StoredB { kNone, kSame, kOther };

TEST_F(OfflineTest, DecidesOnBsStoredRowsAndListsWhatTheyCannotDecide) {
  struct Case {
    const char* name;
    bool full;
    std::int64_t sizeB;  // 0: the size of A's file
    std::int64_t mtimeB;
    StoredB sum;
    bool listed;
    bool undecided;
  };
  // A's file "hello" at time 100, without a checksum (hashed where its checksum can
  // decide).
  // clang-format off
  const Case cases[] = {
      {"full: B's checksum is A's", true, 0, 200, StoredB::kSame, false, false},
      {"full: B's checksum is another", true, 0, 200, StoredB::kOther, true, false},
      {"full: B's row has none", true, 0, 100, StoredB::kNone, true, true},
      {"full: no row of A's size", true, 9, 100, StoredB::kNone, true, false},
      {"quick: same time, B without one", false, 0, 100, StoredB::kNone, false, false},
      {"quick: other time, B without one", false, 0, 200, StoredB::kNone, true, true},
      {"quick: other time, B's checksum is A's", false, 0, 200, StoredB::kSame, false, false},
      {"quick: other time, B's checksum is another", false, 0, 200, StoredB::kOther, true, false},
  };
  // clang-format on
  // Once as a small check hashes, once in slices of one row, as a large one does.
  int index = 0;
  for (const std::size_t slice : {std::size_t{65536}, std::size_t{1}}) {
    run_.candidatesPerSlice = slice;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (slice == 1 ? ", in slices" : ""));
      const std::string a = root_.Sub("case" + std::to_string(index) + "/A");
      const std::string b = root_.Sub("case" + std::to_string(index++) + "/B");
      AddFile(a, "a.txt", "hello", 100);
      const std::string sumOfA = Sha1sumOf(a + "/a.txt");
      std::optional<std::string> sumB;
      if (c.sum == StoredB::kSame) sumB = sumOfA;
      if (c.sum == StoredB::kOther) sumB = std::string(40, '7');
      const std::int64_t keyB =
          AddRow(b + "/", "b.txt", c.sizeB == 0 ? 5 : c.sizeB, c.mtimeB, sumB);
      const std::string rowB = Column("files", keyB, "checksum") + Column("files", keyB, "mtime");
      testing::LetFileTimesAge();
      run_.status.ResetTrouble();

      std::string errors;
      EXPECT_EQ(Compare(a, b, c.full, &errors), c.listed ? 1 : 0);
      EXPECT_EQ(Reported(),
                c.listed ? std::set<std::string>{a + "/a.txt"} : std::set<std::string>{});
      EXPECT_EQ(errors.rfind("B was not read (--offline): the catalogue holds 1 file of " + b, 0),
                0)
          << errors;
      EXPECT_EQ(
          errors.find("1 file could not be decided without B; it is listed\n") != std::string::npos,
          c.undecided)
          << errors;
      // Only what B's rows cannot decide makes the answer incomplete; B's missing files
      // were never opened, and its row is as it was.
      EXPECT_EQ(run_.status.HadTrouble(), c.undecided);
      EXPECT_EQ(run_.status.UnreadableItemCount(), 0u);
      EXPECT_EQ(Column("files", keyB, "checksum") + Column("files", keyB, "mtime"), rowB);
    }
  }
}

// A row of B with A's inode, size and times on another device may be A's own file on B's
// disk mounted elsewhere: never its copy. Another inode is another file.
TEST_F(OfflineTest, ARowOfBThatMayBeTheFileOfAItselfIsNoCopy) {
  for (const bool sameInode : {true, false}) {
    SCOPED_TRACE(sameInode ? "same inode" : "other inode");
    const std::string a = root_.Sub(sameInode ? "same/A" : "other/A");
    const std::string b = root_.Sub(sameInode ? "same/B" : "other/B");
    const std::int64_t keyA = AddFile(a, "a.txt", "hello", 100);
    const std::string sum = Sha1sumOf(a + "/a.txt");
    const std::int64_t keyB = AddRow(b + "/", "b.txt", 5, 100, sum);
    ExecuteOnce(
        "UPDATE files SET checksum = '" + sum +
        "', mtimensec = 5, ctime = 300, ctimensec = 7, device = 1, inode = 4242 WHERE key = " +
        std::to_string(keyA));
    ExecuteOnce("UPDATE files SET mtimensec = 5, ctime = 300, ctimensec = 7, device = 2, inode = " +
                std::string(sameInode ? "4242" : "4343") + " WHERE key = " + std::to_string(keyB));
    run_.status.ResetTrouble();
    for (const bool full : {true, false}) {
      std::string errors;
      EXPECT_EQ(Compare(a, b, full, &errors), sameInode ? 1 : 0) << full;
      EXPECT_EQ(errors.find("1 file of A may be the very file of B's rows under another device "
                            "number") != std::string::npos,
                sameInode)
          << errors;
    }
    EXPECT_EQ(run_.status.HadTrouble(), sameInode);
  }
}

TEST_F(OfflineTest, LastScanIsThatOfTheTreeOrOfATreeThatHoldsIt) {
  EXPECT_EQ(LastScanOf(catalogue_, "/x/b"), std::nullopt);  // no record kept yet
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/x/b", 100));
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/x/bc", 900));     // another tree
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/x/b/sub", 800));  // part of it only
  EXPECT_EQ(LastScanOf(catalogue_, "/x/b"), 100);
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/x", 200));
  EXPECT_EQ(LastScanOf(catalogue_, "/x/b"), 200);
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/x/b", 300));  // a scan again replaces its time
  EXPECT_EQ(LastScanOf(catalogue_, "/x/b"), 300);
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/", 400));
  EXPECT_EQ(LastScanOf(catalogue_, "/x/b"), 400);
  EXPECT_EQ(LastScanOf(catalogue_, "/y"), 400);
  // A tree path with a quote is data, not SQL.
  ASSERT_TRUE(RecordTreeScan(catalogue_, "/q'uote", 500));
  EXPECT_EQ(LastScanOf(catalogue_, "/q'uote/in"), 500);

  EXPECT_EQ(OfflineHeadline("/x/b", 0, std::nullopt),
            "B was not read (--offline): the catalogue holds no files of /x/b and records no "
            "scan of it");
  EXPECT_EQ(
      OfflineHeadline("/x/b", 0, 0)
          .rfind(
              "B was not read (--offline): the catalogue holds no files of /x/b, last scanned 19",
              0),
      0u);
  EXPECT_EQ(OfflineHeadline("/x/b", 2, std::nullopt),
            "B was not read (--offline): the catalogue holds 2 files of /x/b, whose last scan it "
            "does not record");
  EXPECT_NE(OfflineHeadline("/x/\nb", 1, 0).find("1 file of /x/\\nb, last scanned 19"),
            std::string::npos);
}

class VerifyTest : public CatalogueTest {
 protected:
  void Scan(int side, const std::string& dir) { ScanTree(run_, side, dir); }
  std::int64_t KeyOf(const std::string& dir, const std::string& name) {
    Statement select(CatalogueConnection(),
                     "SELECT key FROM files WHERE dirpath = ?1 AND filename = ?2");
    const std::string dirpath = dir + "/";
    sqlite3_bind_text(select.get(), 1, dirpath.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(select.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
    return select.Step() == SQLITE_ROW ? sqlite3_column_int64(select.get(), 0) : -1;
  }
  TempDir root_;
};

// A stored checksum that no longer fits the content of a file whose state is unchanged (here
// made so by writing another checksum into its row, as decay of the medium would leave it):
// verify names exactly that file, replaces its checksum and answers from the new ones.
TEST_F(VerifyTest, FindsTheFileWhoseContentNoLongerFitsItsStoredChecksum) {
  const std::string a = root_.Sub("A");
  const std::string b = root_.Sub("B");
  testing::WriteFile(a + "/kept", "same", 100);
  testing::WriteFile(a + "/photo", "alpha", 100);
  testing::WriteFile(b + "/kept", "same", 200);
  testing::WriteFile(b + "/copy", "alpha", 200);
  testing::LetFileTimesAge();
  for (const bool verify : {false, true}) {
    run_.verify = verify;
    Scan(0, a);
    Scan(1, b);
    EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);
  }
  // B's copy "rots": its row keeps the checksum of other content of the same size.
  const std::int64_t copy = KeyOf(b, "copy");
  ASSERT_GT(copy, 0);
  ExecuteOnce("UPDATE files SET checksum = '" + std::string(40, 'A') +
              "' WHERE key = " + std::to_string(copy));
  run_.status.ResetTrouble();
  Scan(0, a);
  Scan(1, b);
  // Without verify, the catalogue believes the stored checksum.
  run_.verify = false;
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 1);
  EXPECT_FALSE(run_.status.HadTrouble());

  run_.verify = true;
  Scan(0, a);
  Scan(1, b);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FindUnmatchedFiles(run_, a, b, true), 0);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "changed without a trace: " + b + "/copy\n");
  EXPECT_EQ(Column("files", copy, "checksum"), Sha1sumOf(b + "/copy"));
  EXPECT_TRUE(run_.status.HadTrouble());
}

}  // namespace
}  // namespace sondmark
