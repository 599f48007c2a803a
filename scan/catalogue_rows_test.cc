// Tests of the tree rule and of the row writes: exact, wildcard-proof tree selection that
// the index can narrow, byte-exact file identity, and the insert that can never add a
// file twice; the rows a lone pass holds back and adds in index order.
#include "scan/catalogue_rows.h"

#include <set>

#include "catalogue/catalogue.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "scan/scan.h"
#include "scan/test_support.h"
#include "testing/test_env.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;

// Fixture that gives a test an open catalogue with stdout captured, and static helpers that write
// and read the table `files` by plain SQL. The tests drive TreeRows or the tree rule and then
// check the table itself, so a wrong return value and a wrong row both show.
class CatalogueRowsTest : public SondmarkTest {
 protected:
  void SetUp() override {
    SondmarkTest::SetUp();
    ::testing::internal::CaptureStdout();
    // Opened after the capture begins, so that whatever opening prints is captured too.
    OpenCatalogue();
  }
  void TearDown() override {
    // gtest allows one stdout capture at a time, so the one begun in SetUp has to be over before
    // the next test's SetUp begins another.
    testing::PrintFailuresFromCapturedStdout(HasFailure());
    SondmarkTest::TearDown();
  }

  // Writes a row without going through TreeRows, so a test can place any bytes as a directory. The
  // failing assertion at its end leaves only this helper; the calling test runs on.
  static void AddRow(std::string_view dirpath, std::string_view filename) {
    Statement insert(
        CatalogueConnection(),
        "INSERT INTO files ( dirpath, filename, size, mtime ) VALUES ( ?1, ?2, 1, 1 )");
    // Bound with an explicit length rather than put into the SQL text, so quotes, percent signs
    // and bytes that are not UTF-8 arrive unchanged.
    sqlite3_bind_text(insert.get(), 1, dirpath.data(), static_cast<int>(dirpath.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, filename.data(), static_cast<int>(filename.size()),
                      SQLITE_TRANSIENT);
    ASSERT_EQ(insert.Step(), SQLITE_DONE);
  }

  // Gives the first column as a set: order is lost and equal values fall together. A test that
  // must notice a doubled row has to ask for count(*) as well.
  static std::set<std::string> Column(const std::string& sql) {
    const ResultTablePtr table = RunQuery(sql.c_str());
    EXPECT_TRUE(table->Complete()) << sql;
    std::set<std::string> values;
    for (std::size_t i = 0; i < table->GetSize(); ++i)
      values.insert(std::string(table->Cell(i, 0)));
    return values;
  }

  static std::string One(const std::string& sql) {
    const ResultTablePtr table = RunQuery(sql.c_str());
    return table->GetSize() == 0 ? "<none>" : std::string(table->Cell(0, 0));
  }
};

TEST_F(CatalogueRowsTest, TreeConditionSelectsExactlyTheTree) {
  // Near misses of "/x/Data/". "." (0x2E) and "0" (0x30) are the bytes on either side of "/"
  // (0x2F), so "/x/Data./" and "/x/Data0/" sit just outside the range of the tree. As LIKE
  // patterns "/x/Dat%" and "/x/Da_a" would also match "/x/Data"; the case variants are equal under
  // NOCASE.
  const std::vector<std::string> dirs = {
      "/x/Data/",   "/x/Data/sub/",    "/x/data/",    "/x/DATA/", "/x/Data2/", "/x/Data0/",
      "/x/Data./",  "/x/Dat%/",        "/x/Dat%/in/", "/x/Da_a/", "/x/D'a/",   "/x/D'a/in/",
      "/x/Data\\/", "/x/Dat\xc3\xa9/", "/x/Da\xff/",  "/y/"};
  for (const auto& dir : dirs) AddRow(dir, "f");
  struct Case {
    std::string tree;
    std::set<std::string> expected;
  };
  // A tree gives the same rows with or without its trailing slash. "/" selects every row, the
  // empty path none.
  const std::vector<Case> cases = {
      {"/x/Data", {"/x/Data/", "/x/Data/sub/"}},
      {"/x/Data/", {"/x/Data/", "/x/Data/sub/"}},
      {"/x/data", {"/x/data/"}},
      {"/x/Dat%", {"/x/Dat%/", "/x/Dat%/in/"}},
      {"/x/Da_a", {"/x/Da_a/"}},
      {"/x/D'a", {"/x/D'a/", "/x/D'a/in/"}},
      {"/x/Data\\", {"/x/Data\\/"}},
      {"/x/Dat\xc3\xa9", {"/x/Dat\xc3\xa9/"}},
      {"/x/Da\xff", {"/x/Da\xff/"}},
      {"/", std::set<std::string>(dirs.begin(), dirs.end())},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Column("SELECT dirpath FROM files WHERE " + TreeCondition(c.tree)), c.expected)
        << c.tree;
  }
}

TEST_F(CatalogueRowsTest, TreeConditionIsSearchedThroughAnIndex) {
  // The plan's detail column is the fourth.
  const ResultTablePtr table = RunQuery(
      ("EXPLAIN QUERY PLAN SELECT key FROM files WHERE " + TreeCondition("/x/D'a%")).c_str());
  // One plan row means one search of one index, not several joined by OR.
  ASSERT_EQ(table->GetSize(), 1u);
  const std::string detail(table->Cell(0, 3));
  EXPECT_NE(detail.find("SEARCH files USING"), std::string::npos) << detail;
  EXPECT_NE(detail.find("INDEX"), std::string::npos) << detail;
  // Both bounds must reach the index: with the lower one alone, the search would run on through
  // every directory sorted after the tree. The quote and the percent sign in the path must not
  // spoil this.
  EXPECT_NE(detail.find("dirpath>? AND dirpath<?"), std::string::npos) << detail;
}

TEST_F(CatalogueRowsTest, TreePathIsAbsoluteAndNormalWithTrailingSlashKept) {
  // The doubled slash and "." vanish and "c/.." cancels out, which leaves /a/b/d.
  EXPECT_EQ(TreePathOf("/a//b/./c/../d"), "/a/b/d");
  EXPECT_EQ(TreePathOf("/a/b/"), "/a/b/");
  const std::string here = TreePathOf(".");
  EXPECT_EQ(here.front(), '/');
  EXPECT_EQ(TreePathOf("sub/../x"), JoinPath(here, "x"));
  // The empty path stays empty instead of becoming the working directory, and so, by the tree
  // rule, selects no row.
  EXPECT_EQ(TreePathOf(""), "");
}

TEST_F(CatalogueRowsTest, FilesAreIdentifiedByteForByte) {
  TreeRows rows(run_, "/t");
  std::string error;
  const std::vector<std::string> names = {"Notes.txt",    "notes.txt", "O'Brien.txt", "50%_off.txt",
                                          "\xff\xfe.bin", "-x",        "a\nb"};
  // No file pass is open, so new rows are not held back and the queries below see them. Without
  // directory rows each file is looked up by its name.
  for (const auto& name : names) {
    EXPECT_EQ(StoreFileRow(rows, nullptr, {"/t", "/t/", name, ".t", 5, 100, {}}, error), 1) << name;
  }
  for (const auto& name : names) {
    EXPECT_EQ(StoreFileRow(rows, nullptr, {"/t", "/t/", name, ".t", 6, 200, {}}, error), 0) << name;
  }
  EXPECT_EQ(Column("SELECT filename FROM files"),
            std::set<std::string>(names.begin(), names.end()));
  // The set above would hide a doubled row, and an update that hit "Notes.txt" for "notes.txt"
  // would leave one twin at size 5. Seven rows with the new values rule out both.
  EXPECT_EQ(One("SELECT count(*) FROM files WHERE size = 6 AND mtime = 200"),
            std::to_string(names.size()));
  // Another directory whose name differs only in case is another file's place.
  EXPECT_EQ(StoreFileRow(rows, nullptr, {"/t", "/T/", "Notes.txt", ".txt", 5, 100, {}}, error), 1);
  EXPECT_EQ(One("SELECT count(*) FROM files"), std::to_string(names.size() + 1));
  EXPECT_TRUE(error.empty());
}

TEST_F(CatalogueRowsTest, NewRowCarriesTheScanValues) {
  TreeRows rows(run_, "/t/top/");
  std::string error;
  DirectoryRows directory = rows.LoadDirectory("/t/top/sub/");
  // A directory without rows still counts as loaded; false is kept for rows that could not be
  // read.
  ASSERT_TRUE(directory.loaded);
  EXPECT_EQ(StoreFileRow(rows, &directory,
                         {"/t/top/", "/t/top/sub/", "big.iso", ".iso", 5ULL << 30, 4294967295u, {}},
                         error),
            1);
  const ResultTablePtr table =
      RunQuery("SELECT dirpathtoplevel, dirpath, filename, filenameorig, filetype, size, mtime, "
               "checksum IS NULL, mtimechecksum IS NULL, flag IS NULL FROM files");
  ASSERT_EQ(table->GetSize(), 1u);
  // The size, 5 * 2^30, does not fit in 32 bits, and the mtime, 2^32 - 1, does not fit in a signed
  // 32-bit integer, so a narrowing on the way to the table would show. The last three cells are
  // the results of IS NULL: a new row has no checksum, no checksum time and no flag.
  const std::vector<std::string> expected = {
      "/t/top/",    "/t/top/sub/", "big.iso", "big.iso", ".iso",
      "5368709120", "4294967295",  "1",       "1",       "1"};
  for (std::size_t col = 0; col < expected.size(); ++col) {
    EXPECT_EQ(table->Cell(0, col), expected[col]) << col;
  }
}

TEST_F(CatalogueRowsTest, UnchangedFileCostsNoWriteAndChangedOneKeepsItsKey) {
  TreeRows rows(run_, "/t");
  std::string error;
  ASSERT_EQ(StoreFileRow(rows, nullptr, {"/t", "/t/", "a", "", 1, 10, {}}, error), 1);
  const std::string key = One("SELECT key FROM files");
  DirectoryRows directory = rows.LoadDirectory("/t/");
  // SQLite counts a row rewritten with equal values as a change too, so an equal total proves that
  // no UPDATE touched the row.
  const int changesBefore = sqlite3_total_changes(CatalogueConnection());
  EXPECT_EQ(StoreFileRow(rows, &directory, {"/t", "/t/", "a", "", 1, 10, {}}, error), 0);
  EXPECT_EQ(sqlite3_total_changes(CatalogueConnection()), changesBefore);

  directory = rows.LoadDirectory("/t/");
  EXPECT_EQ(StoreFileRow(rows, &directory, {"/t", "/t/", "a", "", 2, 20, {}}, error), 0);
  // The same key shows an update in place; a delete followed by an insert could give the file
  // another key.
  EXPECT_EQ(One("SELECT key || ',' || size || ',' || mtime FROM files"), key + ",2,20");
}

TEST_F(CatalogueRowsTest, RowAddedByTheOtherSideMeanwhileIsNotAddedTwice) {
  TreeRows mine(run_, "/t");
  TreeRows theirs(run_, "/t/");
  mine.BeginFilePass();
  theirs.BeginFilePass();
  std::string error;
  // Read before the other pass stores "f", so this copy lacks the row and the store below takes
  // the file for new. Only the look-up inside the insert statement can find it.
  DirectoryRows directory = mine.LoadDirectory("/t/");
  ASSERT_EQ(StoreFileRow(theirs, nullptr, {"/t", "/t/", "f", "", 1, 10, {}}, error), 1);
  // 0 because the row exists, yet the row still takes this side's values: its size goes from 1 to
  // 2.
  EXPECT_EQ(StoreFileRow(mine, &directory, {"/t", "/t/", "f", "", 2, 20, {}}, error), 0);
  EXPECT_EQ(One("SELECT count(*) || ',' || size FROM files"), "1,2");
  // The other side of overlapping trees adding the file first is expected: no line.
  EXPECT_EQ(LogFileText().find("Not inserted, exists:"), std::string::npos);
}

TEST_F(CatalogueRowsTest, PassIntoAnEmptyTreeNeverAddsAFileTwice) {
  // A pass into a tree that had no row skips reading its directories' rows only while no
  // other pass can have added any: not after an overlapping pass that ran between its
  // marking and its start, nor once an overlapping pass begins.
  std::string error;
  {
    TreeRows alone(run_, "/e");
    MarkTreeUnseen(alone);
    alone.BeginFilePass();
    DirectoryRows directory = alone.LoadDirectory("/e/");
    // The tree had no row, so the pass need not read the directory, but the result must count as
    // loaded or its files would take the slower path.
    EXPECT_TRUE(directory.loaded);
    EXPECT_EQ(StoreFileRow(alone, &directory, {"/e", "/e/", "f", "", 1, 10, {}}, error), 1);
    alone.EndFilePass();
    EXPECT_EQ(One("SELECT count(*) FROM files WHERE dirpath = '/e/'"), "1");
  }
  for (const bool theirsFirst : {true, false}) {
    SCOPED_TRACE(theirsFirst ? "the other pass ran before" : "the other pass began after");
    // Each round needs an empty table when MarkTreeUnseen runs, since that is when the tree is
    // noted as having had no rows.
    ASSERT_EQ(ExecuteOnce("DELETE FROM files"), SQLITE_DONE);
    TreeRows mine(run_, "/t");
    TreeRows theirs(run_, "/t/");
    MarkTreeUnseen(mine);
    const auto theirsAdd = [&] {
      theirs.BeginFilePass();
      ASSERT_EQ(StoreFileRow(theirs, nullptr, {"/t", "/t/", "f", "", 1, 10, {}}, error), 1);
    };
    // Here the other pass is over before mine begins. No overlapping pass is running at that
    // moment, so what the marking found is out of date and must not be relied on.
    if (theirsFirst) {
      theirsAdd();
      theirs.EndFilePass();
    }
    mine.BeginFilePass();
    DirectoryRows directory = mine.LoadDirectory("/t/");
    // Here mine has already taken the directory as empty. The row arrives afterwards, so the store
    // must go through the insert that looks first.
    if (!theirsFirst) theirsAdd();
    EXPECT_EQ(StoreFileRow(mine, &directory, {"/t", "/t/", "f", "", 2, 20, {}}, error), 0);
    mine.EndFilePass();
    // In the first round this is the second call for a pass that has already ended, so EndFilePass
    // must bear being called with none open.
    theirs.EndFilePass();
    EXPECT_EQ(One("SELECT count(*) || ',' || size FROM files"), "1,2");
  }
}

TEST_F(CatalogueRowsTest, RowDeletedByTheOtherSideMeanwhileIsAddedAgain) {
  TreeRows rows(run_, "/t");
  std::string error;
  ASSERT_EQ(StoreFileRow(rows, nullptr, {"/t", "/t/", "f", "", 1, 10, {}}, error), 1);
  DirectoryRows directory = rows.LoadDirectory("/t/");
  // The loaded copy still holds the key of "f", so the store first tries an update that matches no
  // row and must then fall back to an insert, hence 1.
  ASSERT_EQ(ExecuteOnce("DELETE FROM files"), SQLITE_DONE);
  EXPECT_EQ(StoreFileRow(rows, &directory, {"/t", "/t/", "f", "", 2, 20, {}}, error), 1);
  EXPECT_EQ(One("SELECT count(*) || ',' || size FROM files"), "1,2");
}

TEST_F(CatalogueRowsTest, InsertThatCannotBePreparedGivesTheErrorText) {
  ASSERT_EQ(ExecuteOnce("DROP TABLE files"), SQLITE_DONE);
  // Made after the table is gone, so the insert is prepared for the first time inside StoreFileRow
  // and fails there.
  TreeRows rows(run_, "/t");
  std::string error;
  EXPECT_EQ(StoreFileRow(rows, nullptr, {"/t", "/t/", "f", "", 1, 10, {}}, error), -1);
  // rfind from position 0 matches only at the start, so this checks the beginning of the text and
  // the next line its end.
  EXPECT_EQ(error.rfind("SQL Error in query'INSERT INTO files", 0), 0u) << error;
  EXPECT_NE(error.find("': no such table: files\n"), std::string::npos) << error;
}

TEST_F(CatalogueRowsTest, WithoutConnectionEveryFileCountsAsSeen) {
  CloseCatalogue();
  TreeRows rows(run_, "/t");
  std::string error;
  DirectoryRows directory = rows.LoadDirectory("/t/");
  EXPECT_FALSE(directory.loaded);
  // Without a connection the file counts as seen and no error text is set; -1 is kept for an
  // insert that cannot be prepared.
  EXPECT_EQ(StoreFileRow(rows, &directory, {"/t", "/t/", "f", "", 1, 10, {}}, error), 0);
  EXPECT_TRUE(error.empty());
}

// A lone pass adds its new rows when it ends, in the order of the NOCASE (dirpath,
// filename) index, through the many-row insert and the single-row one for the rest, and
// every row carries its own values.
TEST_F(CatalogueRowsTest, LonePassAddsHeldRowsInIndexOrderWithTheirValues) {
  TreeRows rows(run_, "/t");
  rows.BeginFilePass();
  std::string error;
  // Directories met in no particular order, /t/a/ twice (its files before and after a
  // subdirectory), names that differ only in case, and more rows than one statement takes.
  const std::vector<std::string> dirs = {"/t/b/",  "/t/a/",  "/t/a/x/",     "/t/a/",
                                         "/t/B0/", "/t/A!/", "/t/\xc3\xa9/"};
  std::size_t stored = 0;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    DirectoryRows directory = rows.LoadDirectory(dirs[d]);
    ASSERT_TRUE(directory.loaded);
    for (int f = 99; f >= 0; --f) {
      // Odd numbers get "F" and even ones "f", so byte order would put all the capitals first
      // while NOCASE mixes them. The directory's index in the name keeps the two visits to /t/a/
      // from storing the same file twice.
      std::string name(f % 2 ? "F" : "f");
      name.append(std::to_string(f)).append("_").append(std::to_string(d));
      ASSERT_EQ(StoreFileRow(rows, &directory,
                             {"/t/",
                              dirs[d],
                              name + ".txt",
                              ".txt",
                              1000 + stored,
                              static_cast<std::uint32_t>(stored),
                              {}},
                             error),
                1);
      ++stored;
    }
  }
  EXPECT_EQ(One("SELECT count(*) FROM files"), "0");  // held back until the pass ends
  rows.EndFilePass();
  EXPECT_EQ(One("SELECT count(*) FROM files"), std::to_string(stored));
  // Keys grow as rows are inserted, so key order is insertion order. NOCASE puts /t/A!/ before
  // /t/a/ and /t/b/ before /t/B0/; byte order would put /t/B0/ before /t/a/. The BINARY terms
  // settle names that differ only in case.
  EXPECT_EQ(One("SELECT group_concat(dirpath || filename, '|') FROM ( SELECT * FROM files "
                "ORDER BY key )"),
            One("SELECT group_concat(dirpath || filename, '|') FROM ( SELECT * FROM files "
                "ORDER BY dirpath, filename, dirpath COLLATE BINARY, filename COLLATE BINARY )"));
  // Size and mtime were stored together (size - 1000 = mtime), the name and the type kept.
  EXPECT_EQ(One("SELECT count(*) FROM files WHERE size - 1000 = mtime AND filenameorig = "
                "filename AND filetype = '.txt' AND dirpathtoplevel = '/t/'"),
            std::to_string(stored));
  // The check above would pass if one row's size and mtime were repeated in others; 700 different
  // mtimes show that no two rows share values.
  EXPECT_EQ(One("SELECT count(DISTINCT mtime) FROM files"), std::to_string(stored));
}

TEST_F(CatalogueRowsTest, HeldRowsAreAddedBeforeAnOverlappingPassBeginsAndDroppedOnStop) {
  TreeRows mine(run_, "/t");
  mine.BeginFilePass();
  std::string error;
  DirectoryRows directory = mine.LoadDirectory("/t/");
  // 1 says the file is new, not that its row is written: the table is still empty on the next
  // line.
  ASSERT_EQ(StoreFileRow(mine, &directory, {"/t", "/t/", "f", "", 1, 10, {}}, error), 1);
  EXPECT_EQ(One("SELECT count(*) FROM files"), "0");
  TreeRows theirs(run_, "/t/");
  // Beginning the overlapping pass writes the row that mine holds back. Otherwise theirs would not
  // find "f" and would add it a second time.
  theirs.BeginFilePass();
  EXPECT_EQ(One("SELECT count(*) FROM files"), "1");
  EXPECT_EQ(StoreFileRow(theirs, nullptr, {"/t", "/t/", "f", "", 2, 20, {}}, error), 0);
  EXPECT_EQ(One("SELECT count(*) || ',' || size FROM files"), "1,2");
  mine.EndFilePass();
  theirs.EndFilePass();

  // A pass that ends on a stop request leaves out the rows it holds.
  TreeRows stopped(run_, "/u");
  stopped.BeginFilePass();
  DirectoryRows other = stopped.LoadDirectory("/u/");
  ASSERT_EQ(StoreFileRow(stopped, &other, {"/u", "/u/", "g", "", 1, 10, {}}, error), 1);
  std::stop_source stop;
  const ScopedStopToken token(stop.get_token());
  // Requested before the pass ends, because EndFilePass decides there whether to add the held rows
  // or drop them.
  stop.request_stop();
  stopped.EndFilePass();
  EXPECT_EQ(One("SELECT count(*) FROM files WHERE dirpath = '/u/'"), "0");
}

}  // namespace
}  // namespace sondmark
