// Tests of the results list and the report: the exact report text, the list rows, the
// header-click sort (numeric sizes of any magnitude, names in natural order, direction
// rules) and a sort racing with a comparison that replaces the table.
#include "ui/results.h"

#include "platform/console.h"

#include <atomic>
#include <limits>
#include <thread>

#include "catalogue/catalogue.h"
#include "testing/test_env.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;

// One result as the tests write it. MakeTable adds the remaining cells, so a test states only the
// directory, name and size text.
struct Row {
  std::string dir, name, size;
};

class ResultsTest : public SondmarkTest {
 protected:
  void SetUp() override {
    SondmarkTest::SetUp();
    ResultsListWindow = IDC_RESULTS;
  }
  void TearDown() override {
    ResultsListWindow = kNoWindow;
    SondmarkTest::TearDown();
  }

  static ResultTablePtr MakeTable(const std::vector<Row>& rows) {
    auto table = std::make_unique<CArrayArraysStrings>(6);
    int key = 1;
    for (const Row& row : rows) {
      const std::string k = std::to_string(key++);
      table->AppendRow({k, row.dir, row.name, row.size, "", k});
    }
    return table;
  }
  static void SetTable(const std::vector<Row>& rows) {
    ResultTablePtr table = MakeTable(rows);
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::move(table);
  }
  // Shows the results with the given column and returns what was printed.
  std::string Show(int column) {
    ::testing::internal::CaptureStdout();
    ShowResults(column, &sort_);
    return ::testing::internal::GetCapturedStdout();
  }
  // The names of the list's rows, in list order.
  std::vector<std::string> ListNames() const {
    std::vector<std::string> names;
    for (const ListRow& row : windows_.Get(IDC_RESULTS).rows) names.push_back(row.filename);
    return names;
  }
  ResultsSort sort_;  // the list's sort state, as the dialog keeps it
};

TEST_F(ResultsTest, ReportAndListShowTheRowsUnchanged) {
  // The rows cover a directory with its slash, one without, an empty one, and bytes that are not
  // valid UTF-8. The report adds a slash where it is missing, so an empty directory gives
  // "/root-file".
  SetTable({{"/data/a/", "x.txt", "12"},
            {"/data/no-slash", "y", "3000000000"},
            {"", "root-file", "1"},
            {"/data/\xff\xfe/", "caf\xc3\xa9 \"q\".txt", "5"}});
  const std::string out = Show(-1);
  EXPECT_EQ(out, "\nFound 4 files in A not anywhere in B:\n\n"
                 "FILEFOUND 0: \"/data/a/x.txt\"\n"
                 "FILEFOUND 1: \"/data/no-slash/y\"\n"
                 "FILEFOUND 2: \"/root-file\"\n"
                 "FILEFOUND 3: \"/data/\xff\xfe/caf\xc3\xa9 \"q\".txt\"\n");
  const auto rows = windows_.Get(IDC_RESULTS).rows;
  ASSERT_EQ(rows.size(), 4u);
  // The slash added for the report must not reach the list, which keeps the directory as stored.
  EXPECT_EQ(rows[1].dirpath, "/data/no-slash");
  EXPECT_EQ(rows[1].filename, "y");
  EXPECT_EQ(rows[1].size, "3000000000");
  EXPECT_EQ(rows[3].dirpath, "/data/\xff\xfe/");
  // Showing again replaces the list's rows rather than adding to them.
  Show(-1);
  EXPECT_EQ(windows_.Get(IDC_RESULTS).rows.size(), 4u);
}

TEST_F(ResultsTest, NoTableOrNoRowsPrintsNothingAndLeavesTheList) {
  windows_.ListAppendRows(IDC_RESULTS, {ListRow{"/old/", "kept", "1"}});
  EXPECT_EQ(Show(-1), "");
  EXPECT_EQ(Show(2), "");
  SetTable({});
  EXPECT_EQ(Show(1), "");
  EXPECT_EQ(ListNames(), std::vector<std::string>{"kept"});
  EXPECT_EQ(sort_.column, -1);
}

TEST_F(ResultsTest, HeaderClicksSortAndToggle) {
  SetTable({{"/b/", "beta", "100"},
            {"/a/", "alpha.txt", "9"},
            {"/c/", "Zeta.txt", "10"},
            {"/d/", "huge", "3000000000"},
            {"/e/", "big", "2147483648"},
            {"/f/", "max32", "2147483647"},
            {"/g/", "Alpha.txt", "9000000000000000000"}});
  struct Click {
    int column;
    int sortColumn;
    bool descending;
    std::vector<std::string> names;
  };
  const Click clicks[] = {
      {2, 2, false, {"alpha.txt", "Zeta.txt", "beta", "max32", "big", "huge", "Alpha.txt"}},
      {2, 2, true, {"Alpha.txt", "huge", "big", "max32", "beta", "Zeta.txt", "alpha.txt"}},
      {1, 1, false, {"Alpha.txt", "alpha.txt", "beta", "big", "huge", "max32", "Zeta.txt"}},
      {1, 1, true, {"Zeta.txt", "max32", "huge", "big", "beta", "alpha.txt", "Alpha.txt"}},
      {0, 0, false, {"alpha.txt", "beta", "Zeta.txt", "huge", "big", "max32", "Alpha.txt"}},
      {2, 2, false, {"alpha.txt", "Zeta.txt", "beta", "max32", "big", "huge", "Alpha.txt"}},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(click.column);
    const std::string out = Show(click.column);
    EXPECT_EQ(ListNames(), click.names);
    EXPECT_EQ(sort_.column, click.sortColumn);
    EXPECT_EQ(sort_.descending, click.descending);
    // The report follows the new order, numbered from 0.
    const std::string first = windows_.Get(IDC_RESULTS).rows[0].dirpath + click.names[0];
    EXPECT_NE(out.find("FILEFOUND 0: \"" + first + "\"\n"), std::string::npos) << out;
  }
  // A new result is shown as it comes; the next click on the last column reverses.
  SetTable({{"/x/", "small", "1"}, {"/x/", "large", "2"}});
  Show(-1);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"small", "large"}));
  Show(2);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"large", "small"}));
}

TEST(NaturalOrder, NumbersByValueLettersWithoutCaseAndOnlyEqualTextsEqual) {
  // Each text sorts before the next.
  const std::vector<std::string> ordered = {
      "",       "01",        "1",       "2",        "10",        "a",
      "A1",     "a01",       "a1",      "a1b",      "a2",        "a10",
      "B",      "b",         "file_2",  "file_111", "file_1036", "file_99999999999999999999",
      "file_x", "z\xC3\xA9", "\xC3\xA9"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    EXPECT_EQ(NaturalCompare(ordered[i], ordered[i]), 0) << ordered[i];
    for (std::size_t j = i + 1; j < ordered.size(); ++j) {
      EXPECT_EQ(NaturalCompare(ordered[i], ordered[j]), -1) << ordered[i] << " < " << ordered[j];
      EXPECT_EQ(NaturalCompare(ordered[j], ordered[i]), 1) << ordered[j] << " > " << ordered[i];
    }
  }
}

TEST_F(ResultsTest, OneRowIsShownAgainWithoutSorting) {
  SetTable({{"/only/", "one", "7"}});
  const std::string out = Show(1);
  EXPECT_EQ(out, "\nFound 1 files in A not anywhere in B:\n\nFILEFOUND 0: \"/only/one\"\n");
  EXPECT_EQ(sort_.column, -1);
  EXPECT_FALSE(sort_.descending);
}

TEST_F(ResultsTest, NumbersReadLikeDecimalText) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Leading blanks and a sign are accepted, reading stops at the first non-digit, and text without
  // digits gives 0. Values outside 64 bits stick at the nearest limit: 9223372036854775808 is one
  // too large and gives kMax.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"  42", 42},
      {"+7", 7},
      {"-12abc", -12},
      {"abc", 0},
      {"", 0},
      {"4294967296", 4294967296},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ResultNumber(text), value) << text;
}

TEST_F(ResultsTest, SortingWhileTheTableIsReplacedTouchesNoReleasedTable) {
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStdout();
  std::thread compare([&] {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(ResultTableLock());
        FreeResultTable(ResultTable());
      }
      std::vector<Row> rows;
      rows.reserve(20);
      for (int r = 0; r < 20; ++r) {
        rows.push_back({std::string("/d").append(std::to_string(r % 3)).append("/"),
                        std::string("f").append(std::to_string((r * 7) % 20)),
                        std::to_string((r * 13) % 20)});
      }
      SetTable(rows);
      ShowResults(-1);
    }
    done = true;
  });
  int clicks = 0;
  while (!done) ShowResults(clicks++ % 3, &sort_);
  compare.join();
  ::testing::internal::GetCapturedStdout();
  // Whatever interleaving happened, the list holds one full copy of the last table.
  EXPECT_EQ(windows_.Get(IDC_RESULTS).rows.size(), 20u);
}

// Every FILEFOUND line decodes to exactly one name: a backslash is escaped too, so that a
// name holding a backslash and an "n" never reads like one holding a line break.
TEST_F(ResultsTest, BackslashesAndControlCharactersAreEscapedInTheReportAndRawInTheNullForm) {
  SetTable({{"/a/d\nx/", "x\"\nFILEFOUND 99: \"injected.txt", "1"},
            {"/a/", "plain \"q\" \\n.txt", "2"},
            {"/a/", "esc\x1b[0m\xff", "3"},
            {"/a/back\\slash/", "a\nb", "4"},
            {"/a/", "tail\\", "5"}});
  EXPECT_EQ(Show(-1), "\nFound 5 files in A not anywhere in B:\n\n"
                      "FILEFOUND 0: \"/a/d\\nx/x\"\\nFILEFOUND 99: \"injected.txt\"\n"
                      "FILEFOUND 1: \"/a/plain \"q\" \\\\n.txt\"\n"
                      "FILEFOUND 2: \"/a/esc\\x1b[0m\xff\"\n"
                      "FILEFOUND 3: \"/a/back\\\\slash/a\\nb\"\n"
                      "FILEFOUND 4: \"/a/tail\\\\\"\n");
  // The list shows the names as they are.
  EXPECT_EQ(ListNames()[0], "x\"\nFILEFOUND 99: \"injected.txt");
  SetConsoleOutput(ConsoleOutput::kNullPaths);
  using namespace std::string_literals;
  EXPECT_EQ(Show(-1), "/a/d\nx/x\"\nFILEFOUND 99: \"injected.txt\0"
                      "/a/plain \"q\" \\n.txt\0/a/esc\x1b[0m\xff\0"
                      "/a/back\\slash/a\nb\0/a/tail\\\0"s);
}

// The JSON form: one object per row in table order, the time from the row's catalogue
// entry (null when it has none), base64 only beside a name that is not UTF-8, no header.
TEST_F(ResultsTest, JsonLinesCarryEachRowsPathSizeAndCatalogueTime) {
  ASSERT_EQ(OpenCatalogue(), 0);
  ASSERT_EQ(sqlite3_exec(CatalogueConnection(),
                         "INSERT INTO files (key, dirpath, filename, size, mtime, mtimensec) "
                         "VALUES (1, '/a/', 'x', 5, 1704067200, 123456789), "
                         "(2, '/a/', 'y', 6, -1, 750000000)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  SetTable({{"/a/q\"d\\/", "n\nl\x01", "5"}, {"/a", "b\xff", "6"}, {"/a/", "gone", "7"}});
  SetConsoleOutput(ConsoleOutput::kJson);
  EXPECT_EQ(
      Show(-1),
      "{\"path\":\"/a/q\\\"d\\\\/n\\nl\\u0001\",\"size\":5,\"mtime\":1704067200.123456789}\n"
      "{\"path\":\"/a/b\xEF\xBF\xBD\",\"path_base64\":\"L2EvYv8=\",\"size\":6,\"mtime\":-0.25}\n"
      "{\"path\":\"/a/gone\",\"size\":7,\"mtime\":null}\n");
}

TEST_F(ResultsTest, ListRowsCarryTheCatalogueTimeAndTheDateColumnSortsByIt) {
  ASSERT_EQ(OpenCatalogue(), 0);
  ASSERT_EQ(sqlite3_exec(CatalogueConnection(),
                         "INSERT INTO files (key, dirpath, filename, size, mtime, mtimensec) "
                         "VALUES (1, '/a/', 'new', 5, 1704067200, 0), "
                         "(2, '/a/', 'old', 6, 86400, 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Key 3 has no catalogue row: no time, and it sorts before every time.
  SetTable({{"/a/", "new", "5"}, {"/a/", "old", "6"}, {"/a/", "gone", "7"}});
  Show(-1);
  const auto times = [this] {
    std::vector<std::optional<std::int64_t>> all;
    for (const ListRow& row : windows_.Get(IDC_RESULTS).rows) all.push_back(row.mtime);
    return all;
  };
  EXPECT_EQ(times(), (std::vector<std::optional<std::int64_t>>{1704067200, 86400, std::nullopt}));
  Show(3);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"gone", "old", "new"}));
  Show(3);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"new", "old", "gone"}));
  // A time read once serves a later sort that cannot read the catalogue.
  CloseCatalogue();
  Show(3);
  EXPECT_EQ(ListNames(), (std::vector<std::string>{"gone", "old", "new"}));
}

TEST_F(ResultsTest, ExportTakesEveryRowOrOnlyTheRowsGivenInTheirOrder) {
  SetTable({{"/a/", "one", "1"}, {"/b/", "two", "2"}, {"/c", "three", "3"}});
  EXPECT_EQ(ResultsExportText(false), "/a/one\n/b/two\n/c/three\n");
  const std::vector<std::size_t> shown{2, 0, 9};  // 9 is past the end: skipped
  EXPECT_EQ(ResultsExportText(false, shown), "/c/three\n/a/one\n");
  EXPECT_EQ(ResultsExportText(true, std::vector<std::size_t>{1}),
            "\"Directory Path\",\"File Name\",\"Size\",\"Full Path\"\n"
            "\"/b/\",\"two\",\"2\",\"/b/two\"\n");
  EXPECT_EQ(ResultsExportText(false, std::vector<std::size_t>{}), "");
}

}  // namespace
}  // namespace sondmark
