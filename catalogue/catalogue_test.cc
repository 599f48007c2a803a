// Tests of the catalogue: first open creates folder, file, table and indexes with their
// log lines; one connection under concurrent opens; Clear DB; the query runner's tables
// and its failure reports; a file that is not a database; the NOCASE collation's order.
#include "catalogue/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include "catalogue/catalogue_health.h"
#include "catalogue/catalogue_testing.h"
#include "platform/log.h"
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
  LogWindow() = IDC_LOG;
  EXPECT_EQ(OpenCatalogue(), 0);
  const std::string path = CataloguePath();
  EXPECT_EQ(path, AppDataFolder() + "/Sondmark.sqlite");
  const std::string log = LogFileText();
  EXPECT_NE(log.find("Opened database file OK '" + path + "'\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Created DB Tables OK\n"), std::string::npos);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='files'"), 1u);
  auto indexes = RunQuery("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < indexes->GetSize(); ++i) names.emplace_back(indexes->Cell(i, 0));
  EXPECT_EQ(names, (std::vector<std::string>{"dirpath", "dirpathkeysizechecksum", "filepath", "key",
                                             "size", "sizechecksum", "sizekeydirpath"}));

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
  threads.reserve(8);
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
  table.SortRows(
      [&](std::uint32_t x, std::uint32_t y) { return table.Cell(x, 0) < table.Cell(y, 0); });
  EXPECT_EQ(table.Cell(0, 0), "a");
  EXPECT_EQ(table.Cell(1, 1), "2");
  EXPECT_EQ(table.Cell(2, 1), "");
  EXPECT_EQ(table.Cell(3, 0), "");  // past the end reads empty
}

// A file that is not a database is moved aside with one line in the log and on standard
// error; a new catalogue takes its place and works.
TEST_F(CatalogueTest, FileThatIsNotADatabaseIsMovedAsideAndANewOneMade) {
  testing::WriteFile(AppDataFolder() + "/Sondmark.sqlite", std::string(4096, 'x'));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenCatalogue(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "The catalogue " + CataloguePath() +
                           " is damaged (file is not a database): moved aside as " +
                           CataloguePath() + ".damaged-";
  EXPECT_EQ(err.find(line), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(LogFileText().find(line), std::string::npos) << LogFileText();
  auto table = RunQuery("SELECT * FROM files");
  EXPECT_EQ(table->GetSize(), 0u);
  EXPECT_TRUE(table->Complete());
  const std::string aside = err.substr(err.find(" as ") + 4, err.find(';') - err.find(" as ") - 4);
  EXPECT_EQ(testing::ReadFile(aside), std::string(4096, 'x'));
}

// The write-ahead log grows to the size of the largest transaction; once a checkpoint
// has copied it back, the next commit cuts it to 64 MiB instead of leaving hundreds of
// MiB on the disk until the program ends.
TEST_F(CatalogueTest, WriteAheadLogIsCutBackAfterALargeTransaction) {
  OpenCatalogue();
  const std::string wal = CataloguePath() + "-wal";
  ExecuteOnce("CREATE TABLE bulk ( b BLOB )");
  ExecuteOnce("WITH RECURSIVE n(i) AS ( SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80 ) "
              "INSERT INTO bulk SELECT zeroblob(1048576) FROM n");
  struct stat st {};
  ASSERT_EQ(stat(wal.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 80 << 20);
  ExecuteOnce("PRAGMA wal_checkpoint");
  ExecuteOnce("INSERT INTO bulk VALUES ( 1 )");
  ASSERT_EQ(stat(wal.c_str(), &st), 0);
  EXPECT_LE(st.st_size, 64 << 20);
  EXPECT_EQ(Count("SELECT count(*) FROM bulk"), 81u);
}

// A reader connection sees what the main connection committed, writes nothing, and once
// it is gone the close seals the file as usual. Without an open catalogue it has none.
TEST_F(CatalogueTest, ReaderConnectionReadsTheCommittedCatalogue) {
  EXPECT_EQ(CatalogueReader().get(), nullptr);
  ASSERT_EQ(OpenCatalogue(), 0);
  ExecuteOnce("INSERT INTO files (dirpath, filename, size) VALUES ('/r/', 'x', 7)");
  {
    const CatalogueReader reader;
    ASSERT_NE(reader.get(), nullptr);
    Statement count(reader.get(), "SELECT count(*) FROM files WHERE dirpath = '/R/'");
    ASSERT_EQ(count.Step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count.get(), 0), 1);  // through the case-blind collation
    EXPECT_NE(sqlite3_exec(reader.get(), "DELETE FROM files", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const std::string path = CataloguePath();
  CloseCatalogue();
  EXPECT_FALSE(testing::ReadFile(path + ".sealed").empty());
}

// Changes a row of the closed catalogue at path through a connection of its own, then puts
// the file's modification time back: only its content and change time show the change.
void ChangeFromOutsideKeepingSizeAndTimes(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &outside), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(outside, "UPDATE files SET size = 3", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(outside);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// For its lifetime, a file counts as left alone once 100 ms have passed since its last
// modification, whatever its file system.
struct ShortUnchangedAge {
  ShortUnchangedAge() { SetUnchangedAgeForTesting(std::chrono::milliseconds(100)); }
  ~ShortUnchangedAge() { SetUnchangedAgeForTesting(std::chrono::milliseconds(-1)); }
  ShortUnchangedAge(const ShortUnchangedAge&) = delete;
  ShortUnchangedAge& operator=(const ShortUnchangedAge&) = delete;
};

// The check made when the catalogue opens: none while the file is byte for byte as its
// last clean close sealed it; the full check once anything else may have written to it,
// and after a run that did not close it. Each case closes cleanly first.
TEST_F(CatalogueTest, OpenChecksTheFileUnlessItIsAsItsSealSays) {
  LogWindow() = IDC_LOG;
  struct Case {
    const char* name;
    void (*between)(const std::string& path);
    const char* check;
  };
  const Case cases[] = {
      {"untouched", [](const std::string&) {}, "(unchanged since its last clean close): ok"},
      {"no seal", [](const std::string& path) { unlink((path + ".sealed").c_str()); },
       "(integrity_check): ok"},
      {"changed from outside, size and times kept", ChangeFromOutsideKeepingSizeAndTimes,
       "(integrity_check): ok"},
      {"a write-ahead log beside it",
       [](const std::string& path) { testing::WriteFile(path + "-wal", ""); },
       "(integrity_check): ok"},
      {"the marker of a run that did not close it",
       [](const std::string& path) { testing::WriteFile(path + ".open-1-dead", "open\n"); },
       "after a run that did not close it (integrity_check): ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenCatalogue(), 0);
    ExecuteOnce("INSERT INTO files (dirpath, filename, size, mtime) VALUES ('/a/', 'x', 1, 2)");
    const std::string path = CataloguePath();
    CloseCatalogue();
    ASSERT_FALSE(testing::ReadFile(path + ".sealed").empty());
    c.between(path);
    const std::size_t before = LogFileText().size();
    ASSERT_EQ(OpenCatalogue(), 0);
    const std::string log = LogFileText().substr(before);
    EXPECT_NE(log.find(std::string("Checked the catalogue ") + c.check), std::string::npos) << log;
    // The seal is gone while the catalogue is open: this run may change the file.
    EXPECT_TRUE(testing::ReadFile(path + ".sealed").empty());
  }

  // A catalogue large enough that its two halves are hashed side by side: untouched it is
  // trusted; one letter of a stored text changed in either half, with size and times
  // kept, makes the check run (which may find an index out of order then).
  for (const double at : {-1.0, 0.25, 0.75}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(OpenCatalogue(), 0);
    ExecuteOnce("DELETE FROM files");
    ExecuteOnce(
        "WITH RECURSIVE n(i) AS ( SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000 ) "
        "INSERT INTO files (dirpath, filename, size) SELECT '/big/', hex(randomblob(300)), i "
        "FROM n");
    const std::string big = CataloguePath();
    CloseCatalogue();
    if (at > 0) {
      struct stat st {};
      ASSERT_EQ(stat(big.c_str(), &st), 0);
      ASSERT_GT(st.st_size, 16 << 20);
      std::string bytes = testing::ReadFile(big);
      // The first hexadecimal letter at or after the place: a letter of a stored text.
      std::size_t i = static_cast<std::size_t>(static_cast<double>(bytes.size()) * at);
      while (i < bytes.size() && !(bytes[i] >= 'A' && bytes[i] <= 'E')) ++i;
      ASSERT_LT(i, bytes.size());
      bytes[i] = static_cast<char>(bytes[i] + 1);
      testing::WriteFile(big, bytes);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
    }
    const std::size_t before = LogFileText().size();
    ASSERT_EQ(OpenCatalogue(), 0);
    EXPECT_NE(LogFileText().substr(before).find(
                  at > 0 ? "Checked the catalogue (integrity_check): "
                         : "Checked the catalogue (unchanged since its last clean close): ok"),
              std::string::npos);
  }

  // A connection from elsewhere still open at the close: the file may change after it, so
  // nothing is sealed.
  const std::string path = CataloguePath();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM files", nullptr, nullptr, nullptr),
            SQLITE_OK);
  CloseCatalogue();
  EXPECT_TRUE(testing::ReadFile(path + ".sealed").empty());
  sqlite3_close(other);
  const std::size_t before = LogFileText().size();
  ASSERT_EQ(OpenCatalogue(), 0);
  EXPECT_NE(LogFileText().substr(before).find("Checked the catalogue (integrity_check): ok"),
            std::string::npos);
}

// The byte that a check of the pages alone lets through: one letter of a stored checksum
// changed inside the entry of the index dirpathkeysizechecksum, the table row left as it
// was (a look-up through that index would read another checksum than the row's). With the
// seal left stale, or removed, the next open moves the file aside instead of trusting it.
TEST_F(CatalogueTest, ChangedIndexEntryIsFoundAtTheNextOpen) {
  LogWindow() = IDC_LOG;
  const std::string sum = "0123456789ABCDEF0123456789ABCDEF01234567";
  for (const bool keepSeal : {true, false}) {
    SCOPED_TRACE(keepSeal ? "stale seal" : "no seal");
    ASSERT_EQ(OpenCatalogue(), 0);
    ExecuteOnce("DELETE FROM files");
    for (const char* row : {"('/t/a/', 'afile.txt', 6, '", "('/t/b/', 'bfile.txt', 6, '"}) {
      ExecuteOnce(std::string("INSERT INTO files (dirpath, filename, size, checksum) VALUES ") +
                  row + sum + "')");
    }
    const std::string path = CataloguePath();
    const std::size_t page = static_cast<std::size_t>(*PragmaInteger("page_size"));
    auto root =
        RunQuery("SELECT rootpage FROM sqlite_master WHERE name = 'dirpathkeysizechecksum'");
    ASSERT_EQ(root->GetSize(), 1u);
    const std::size_t rootPage = std::stoul(std::string(root->Cell(0, 0)));
    CloseCatalogue();
    ASSERT_FALSE(testing::ReadFile(path + ".sealed").empty());
    if (!keepSeal) unlink((path + ".sealed").c_str());

    // Two rows fit the index's root page: the first of its two checksums is afile's.
    std::string bytes = testing::ReadFile(path);
    const std::size_t at = bytes.find(sum, (rootPage - 1) * page);
    ASSERT_LT(at + sum.size(), rootPage * page);
    bytes[at + 5] = 'F';
    testing::WriteFile(path, bytes);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenCatalogue(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("The catalogue " + path + " is damaged ("), 0u) << err;
    EXPECT_NE(err.find("dirpathkeysizechecksum"), std::string::npos) << err;
    EXPECT_EQ(Count("SELECT count(*) FROM files"), 0u);
    CloseCatalogue();
  }
}

// A window keeps its connection between its checks, while a batch run may find the file
// damaged, move it aside and make a new one. The window's next check opens the file now at
// the path; its close seals neither file (the new one is still open elsewhere), and closing
// the displaced connection leaves the write-ahead log and shared memory of the file at the
// path, which the other connection uses, where they are.
TEST_F(CatalogueTest, FileMovedAsideByAnotherProgramIsOpenedAnew) {
  LogWindow() = IDC_LOG;
  ASSERT_EQ(OpenCatalogue(), 0);
  ExecuteOnce("INSERT INTO files (dirpath, filename, size) VALUES ('/old/', 'x', 1)");
  const std::string path = CataloguePath();
  ASSERT_TRUE(MoveCatalogueAside(path));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA journal_mode=WAL; CREATE TABLE kept (k); "
                         "INSERT INTO kept VALUES (1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  const std::size_t before = LogFileText().size();
  ASSERT_EQ(OpenCatalogue(), 0);
  const std::string log = LogFileText().substr(before);
  EXPECT_NE(log.find("is no longer the file this run opened"), std::string::npos) << log;
  EXPECT_NE(log.find("Checked the catalogue (integrity_check): ok"), std::string::npos) << log;
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 0u);
  EXPECT_EQ(Count("SELECT count(*) FROM kept"), 1u);
  ExecuteOnce("INSERT INTO files (dirpath, filename, size) VALUES ('/new/', 'y', 2)");
  CloseCatalogue();
  EXPECT_TRUE(testing::ReadFile(path + ".sealed").empty());
  struct stat st {};
  EXPECT_EQ(stat((path + "-wal").c_str(), &st), 0);
  EXPECT_EQ(stat((path + "-shm").c_str(), &st), 0);
  // What this run wrote into the new file is there for a connection opened afterwards.
  sqlite3* later = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &later), SQLITE_OK);
  {
    Statement count(later, "SELECT count(*) FROM files WHERE dirpath = '/new/'");
    ASSERT_EQ(count.Step(), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count.get(), 0), 1);
  }
  sqlite3_close(later);
  sqlite3_close(other);
}

// The close after an open that found the file sealed, and not modified for a while, gives
// it that seal again only while it is as the open found it: a file that the run wrote to
// is sealed anew. Either way the next open trusts it without a check.
TEST_F(CatalogueTest, SealOfASealedOpenIsKeptOnlyForAnUnchangedFile) {
  LogWindow() = IDC_LOG;
  const ShortUnchangedAge age;
  ASSERT_EQ(OpenCatalogue(), 0);
  ExecuteOnce("INSERT INTO files (dirpath, filename, size, mtime) VALUES ('/a/', 'x', 1, 2)");
  const std::string path = CataloguePath();
  CloseCatalogue();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "written" : "only read");
    ASSERT_EQ(OpenCatalogue(), 0);
    if (write) ExecuteOnce("UPDATE files SET size = size + 1");
    CloseCatalogue();
    const std::size_t before = LogFileText().size();
    ASSERT_EQ(OpenCatalogue(), 0);
    EXPECT_NE(LogFileText().substr(before).find(
                  "Checked the catalogue (unchanged since its last clean close): ok"),
              std::string::npos);
    CloseCatalogue();
  }
}

// A catalogue is read through a memory map only once it holds rows and fits the map: a
// new file (which the connection's settings make non-empty at once) is not mapped.
TEST_F(CatalogueTest, OnlyASmallCatalogueWithContentIsReadThroughAMap) {
  ASSERT_EQ(OpenCatalogue(), 0);
  EXPECT_EQ(PragmaInteger("mmap_size"), 0);
  ExecuteOnce("INSERT INTO files (dirpath, filename, size, mtime) VALUES ('/a/', 'x', 1, 2)");
  CloseCatalogue();
  ASSERT_EQ(OpenCatalogue(), 0);
  EXPECT_EQ(PragmaInteger("mmap_size"), std::int64_t{256} << 20);
}

TEST_F(CatalogueTest, UnusableFolderMeansNoCatalogue) {
  // HOME is a regular file: the folder cannot be created.
  testing::WriteFile(home_.Sub("file"), "x");
  setenv("HOME", home_.Sub("file").c_str(), 1);
  ResetCatalogueForTesting();
  EXPECT_EQ(OpenCatalogue(), 0);
  EXPECT_EQ(CatalogueConnection(), nullptr);
}

// The library's own NOCASE answer: its exported byte comparison over the common length,
// then the lengths.
int LibraryNocase(const std::string& left, const std::string& right) {
  const int common = static_cast<int>(std::min(left.size(), right.size()));
  const int r = sqlite3_strnicmp(left.c_str(), right.c_str(), common);
  return r != 0 ? r : static_cast<int>(left.size()) - static_cast<int>(right.size());
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Two catalogues share nothing: each has its own file, connection, fault, result slot and
// check lock, and the one put in use last is current until it goes.
TEST_F(CatalogueTest, TwoCataloguesKeepTheirOwnState) {
  ASSERT_EQ(OpenCatalogue(), 0);
  Catalogue other;
  other.SetCatalogueFile(AppDataFolder() + "/other.sqlite");
  {
    const CatalogueInUse inUse(other);
    EXPECT_EQ(CurrentCatalogue(), &other);
    ASSERT_EQ(OpenCatalogue(), 0);
    EXPECT_EQ(CatalogueConnection(), other.Connection());
    NoteCatalogueFailure(SQLITE_FULL, "database or disk is full", true);
    ResultTable() = std::make_unique<CArrayArraysStrings>(1);
    EXPECT_EQ(LockCatalogueForCheck(false), CatalogueLockResult::kAcquired);
  }
  EXPECT_EQ(CurrentCatalogue(), &catalogue_);
  EXPECT_NE(other.Connection(), catalogue_.Connection());
  EXPECT_FALSE(other.Health().Fault().ok());
  EXPECT_EQ(other.Health().Fault().message(),
            "the catalogue could not be written: database or disk is full");
  EXPECT_EQ(other.Health().Fault().code(), SQLITE_FULL);
  EXPECT_TRUE(CatalogueFault().ok());
  EXPECT_NE(other.resultTable, nullptr);
  EXPECT_EQ(ResultTable(), nullptr);
  EXPECT_TRUE(other.LockForChecks().Held());
  EXPECT_FALSE(CatalogueLockedForCheck());
  EXPECT_EQ(other.RunQuery("SELECT count(*) FROM files")->Cell(0, 0), "0");
  other.CloseCatalogue();
  EXPECT_EQ(other.Connection(), nullptr);
  EXPECT_NE(CatalogueConnection(), nullptr);
}

TEST(NocaseCollationTest, OrdersEveryPairAsTheLibraryDoes) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"", "a"},
      {"abc", "ABC"},
      {"abc", "ABD"},
      {"Notes.txt", "notes.txt"},
      {"/x/Data/", "/x/data2/"},
      {"/x/Data/", "/x/Data0"},
      {"@", "a"},
      {"[", "a"},
      {"`", "A"},
      {"{", "Z"},
      {"\xc3\xa9", "\xc3\x89"},
      {"\xff", "a"},
      {"0123456789abcdefX", "0123456789ABCDEFy"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"abcdefgh\0x"s, "abcdefgh\0y"s},
      {"abc\0"s, "abc"},
      {"ab\0cdefghij"s, "ab\0CDEFGHIJ"s},
      {"/home/user/archive/2024/photos/", "/home/user/archive/2024/Photos/"},
  };
  for (const auto& [left, right] : cases) {
    EXPECT_EQ(Sign(CompareNocase(left, right)), Sign(LibraryNocase(left, right)))
        << "\"" << left << "\" vs \"" << right << "\"";
    EXPECT_EQ(Sign(CompareNocase(right, left)), Sign(LibraryNocase(right, left)));
  }
  // Random texts over the bytes where folding matters, with long shared stretches so
  // that the word-wise skip meets every offset of a difference.
  const std::string alphabet = "aAzZ@[`{/._-0\x80\xff"s + '\0';
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string shared(random() % 40, 'p');
    for (char& c : shared) c = alphabet[random() % alphabet.size()];
    std::string left = shared, right = shared;
    for (std::size_t n = random() % 12; n > 0; --n) left += alphabet[random() % alphabet.size()];
    for (std::size_t n = random() % 12; n > 0; --n) right += alphabet[random() % alphabet.size()];
    ASSERT_EQ(Sign(CompareNocase(left, right)), Sign(LibraryNocase(left, right)))
        << "round " << round;
  }
}

TEST_F(CatalogueTest, CatalogueSortsUnderNocaseAsAPlainConnectionDoes) {
  ASSERT_EQ(OpenCatalogue(), 0);
  const char* rows =
      "CREATE TEMP TABLE names ( n COLLATE NOCASE ); INSERT INTO names VALUES ('b'), ('B/'), "
      "('a_'), ('A'), ('ab'), ('aB'), ('['), ('@'), (x'c3a9'), (x'c389'), ('Z'), ('z0');";
  const char* sorted = "SELECT group_concat(hex(n), ',') FROM ( SELECT n FROM names ORDER BY n, "
                       "hex(n) )";
  ASSERT_EQ(sqlite3_exec(CatalogueConnection(), rows, nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string ours(RunQuery(sorted)->Cell(0, 0));
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(plain, rows, nullptr, nullptr, nullptr), SQLITE_OK);
  std::string library;
  sqlite3_exec(
      plain, sorted,
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] ? values[0] : "";
        return 0;
      },
      &library, nullptr);
  sqlite3_close(plain);
  EXPECT_EQ(ours, library);
  EXPECT_FALSE(ours.empty());
}

}  // namespace
}  // namespace sondmark
