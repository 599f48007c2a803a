// Tests of the catalogue: first open creates folder, file, table and indexes with their
// log lines; one connection under concurrent opens; Clear DB; the query runner's tables
// and its failure reports; a file that is not a database.
#include "catalogue/catalogue.h"

#include <thread>

#include "app/log.h"
#include "testing/test_env.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;

class CatalogueTest : public SondmarkTest {
 protected:
  std::size_t Count(const char* sql) {
    auto table = RunQuery(sql);
    return table->GetSize() == 1 ? std::stoul(std::string(table->Cell(0, 0))) : 0;
  }
};

TEST_F(CatalogueTest, FirstOpenCreatesFileTableAndSevenIndexes) {
  LogWindow = IDC_LOG;
  EXPECT_EQ(OpenCatalogue(), 0);
  const std::string path = CataloguePath();
  EXPECT_EQ(path, AppDataFolder() + "/Sondmark.sqlite");
  const std::string log = LogFileText();
  EXPECT_NE(log.find("Opened database file OK '" + path + "'\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Created DB Tables OK\r\n"), std::string::npos);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='files'"), 1u);
  auto indexes = RunQuery("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < indexes->GetSize(); ++i) names.emplace_back(indexes->Cell(i, 0));
  EXPECT_EQ(names, (std::vector<std::string>{"dirpath", "dirpathkeysizechecksum", "filepath",
                                             "key", "size", "sizechecksum",
                                             "sizekeydirpath"}));

  // A second open in the same run opens no second connection but creates again (the
  // index statements fail quietly), and a later run keeps the rows.
  sqlite3* first = CatalogueConnection();
  ExecuteOnce("INSERT INTO files (dirpath, filename, size, mtime, checksum) VALUES "
              "('/a/', 'x', 1, 2, 'A9993E364706816ABA3E25717850C26C9CD0D89D')");
  EXPECT_EQ(OpenCatalogue(), 0);
  EXPECT_EQ(CatalogueConnection(), first);
  CloseCatalogue();
  OpenCatalogue();
  auto row = RunQuery("SELECT checksum, mtimechecksum FROM files");
  ASSERT_EQ(row->GetSize(), 1u);
  EXPECT_EQ(row->Cell(0, 0), "A9993E364706816ABA3E25717850C26C9CD0D89D");  // 40 characters kept
  EXPECT_EQ(row->Cell(0, 1), "");  // NULL reads as empty text
}

TEST_F(CatalogueTest, ConcurrentOpensMakeOneConnection) {
  std::vector<std::thread> threads;
  std::vector<sqlite3*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] {
      OpenCatalogue();
      seen[static_cast<std::size_t>(i)] = CatalogueConnection();
    });
  }
  for (auto& t : threads) t.join();
  for (sqlite3* db : seen) EXPECT_EQ(db, seen[0]);
  std::size_t opened = 0;
  const std::string log = LogFileText();
  for (std::size_t p = 0; (p = log.find("Opened database file OK", p)) != std::string::npos; ++p)
    ++opened;
  EXPECT_EQ(opened, 1u);
}

TEST_F(CatalogueTest, ClearCatalogueDeletesEveryRowAndKeepsSchema) {
  OpenCatalogue();
  ExecuteOnce("INSERT INTO files (dirpath, filename) VALUES ('/a/', 'x'), ('/b/', 'y')");
  ClearCatalogue();
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 0u);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type='index'"), 7u);
  EXPECT_NE(LogFileText().find("DB Empty\n"), std::string::npos);
}

TEST_F(CatalogueTest, RunQueryTablesAndFailures) {
  OpenCatalogue();
  ExecuteOnce("INSERT INTO files (dirpath, filename, size) VALUES "
              "('/d/', 'caf\xC3\xA9 \xE6\x97\xA5.txt', 512), ('/d/', 'bad\xFF', NULL)");
  auto table = RunQuery("SELECT filename, size FROM files ORDER BY key");
  ASSERT_EQ(table->GetSize(), 2u);
  EXPECT_TRUE(table->Complete());
  EXPECT_EQ(table->ColumnCount(), 2u);
  EXPECT_EQ(table->Cell(0, 0), "caf\xC3\xA9 \xE6\x97\xA5.txt");
  EXPECT_EQ(table->Cell(0, 1), "512");
  EXPECT_EQ(table->Cell(1, 0), "bad\xFF");  // bytes that are not UTF-8 come back unchanged
  EXPECT_EQ(table->Cell(1, 1), "");

  auto none = RunQuery("SELECT * FROM files WHERE size = 7");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetSize(), 0u);
  EXPECT_TRUE(none->Complete());

  auto bad = RunQuery("SELECT nonsense FROM nowhere; DELETE FROM files");
  EXPECT_EQ(bad->GetSize(), 0u);
  EXPECT_FALSE(bad->Complete());
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 2u);
  EXPECT_NE(LogFileText().find("SQL Prepare Error: no such table: nowhere\n"), std::string::npos);

  // A failure while stepping leaves the rows read before it and is logged.
  auto partial = RunQuery("SELECT abs(-9223372036854775807 - (key = 2)) FROM files ORDER BY key");
  EXPECT_EQ(partial->GetSize(), 1u);
  EXPECT_FALSE(partial->Complete());
  EXPECT_NE(LogFileText().find("SQL Unknown Error: 1, integer overflow\n"), std::string::npos);

  ResultTablePtr freed = std::move(table);
  FreeResultTable(freed);
  EXPECT_EQ(freed, nullptr);
  FreeResultTable(freed);  // freeing nothing does nothing
}

TEST_F(CatalogueTest, SortRowsReordersWithoutTouchingCells) {
  CArrayArraysStrings table(2);
  table.AppendRow({"b", "2"});
  table.AppendRow({"a", "1"});
  table.AppendRow({"c", ""});
  table.SortRows([&](std::uint32_t x, std::uint32_t y) { return table.Cell(x, 0) < table.Cell(y, 0); });
  EXPECT_EQ(table.Cell(0, 0), "a");
  EXPECT_EQ(table.Cell(1, 1), "2");
  EXPECT_EQ(table.Cell(2, 1), "");
  EXPECT_EQ(table.Cell(3, 0), "");  // past the end reads empty
}

TEST_F(CatalogueTest, FileThatIsNotADatabaseIsReportedNotFatal) {
  testing::WriteFile(AppDataFolder() + "/Sondmark.sqlite", std::string(4096, 'x'));
  OpenCatalogue();
  EXPECT_NE(LogFileText().find("Error: Cannot open database file '" + CataloguePath()),
            std::string::npos)
      << LogFileText();
  auto table = RunQuery("SELECT * FROM files");
  EXPECT_EQ(table->GetSize(), 0u);
  EXPECT_FALSE(table->Complete());
}

TEST_F(CatalogueTest, UnusableFolderMeansNoCatalogue) {
  // HOME is a regular file: the folder cannot be created.
  testing::WriteFile(home_.Sub("file"), "x");
  setenv("HOME", home_.Sub("file").c_str(), 1);
  ResetCatalogueForTesting();
  EXPECT_EQ(OpenCatalogue(), 0);
  EXPECT_EQ(CatalogueConnection(), nullptr);
}

}  // namespace
}  // namespace sondmark
