// Faults of the catalogue met during a check: the comparison gives no count but says why,
// and damage makes the next open start from a new file.
#include <sqlite3.h>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_health.h"
#include "compare/compare.h"
#include "compare/compare_test_support.h"
#include "platform/run_status.h"

namespace sondmark {
namespace {

using CompareFaultsTest = testing::CatalogueTest;

// Damage met by a statement in the middle of a check: the comparison gives no count, and
// the next run starts from a new file.
TEST_F(CompareFaultsTest, DamageFoundDuringARunFailsItAndTheNextOpenStartsAnew) {
  testing::TempDir trees;
  testing::WriteFile(trees.Sub("A/one.txt"), "one");
  AddRow(trees.Sub("A/"), "one.txt", 3, 1);
  ResetCatalogueFault();
  NoteCatalogueFailure(SQLITE_CORRUPT, sqlite3_errstr(SQLITE_CORRUPT), false);
  EXPECT_EQ(FindUnmatchedFiles(run_, trees.Sub("A"), trees.Sub("B"), true), -1);
  EXPECT_TRUE(run_.status.HadTrouble());
  const std::string log = LogFileText();
  EXPECT_NE(log.find("Comparison failed (the catalogue is damaged: database disk image is "
                     "malformed)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Found "), std::string::npos);

  CloseCatalogue();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(OpenCatalogue(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("(an earlier run found it damaged): moved aside as"), std::string::npos)
      << err;
  EXPECT_TRUE(CatalogueFault().ok());
  EXPECT_EQ(FindUnmatchedFiles(run_, trees.Sub("A"), trees.Sub("B"), true), 0);
}

// Rows a scan could not store make the comparison fail with the reason, never a count.
TEST_F(CompareFaultsTest, RowsNotStoredFailTheComparisonWithTheReason) {
  testing::TempDir trees;
  ResetCatalogueFault();
  NoteCatalogueFailure(SQLITE_FULL, sqlite3_errstr(SQLITE_FULL), true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FindUnmatchedFiles(run_, trees.Sub("A"), trees.Sub("B"), false), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Comparison failed (the catalogue could not be written: database or disk "
                     "is full)"),
            std::string::npos)
      << err;
  ResetCatalogueFault();
}

}  // namespace
}  // namespace sondmark
