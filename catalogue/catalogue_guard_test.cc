// Tests of the catalogue's guards: the check lock against another holder (busy at once,
// or waited for with one line), and the check on demand, whose finding makes the next
// open move the file aside.
#include "catalogue/catalogue_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_health.h"
#include "platform/unique_fd.h"
#include "testing/test_env.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;

// The lock file held by "another process": a second open file description, which flock
// treats as another holder even within this process.
UniqueFd HoldLockFile() {
  UniqueFd fd(open((CataloguePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class CatalogueGuardTest : public SondmarkTest {
 protected:
  void SetUp() override {
    SondmarkTest::SetUp();
    ASSERT_EQ(OpenCatalogue(), 0);
  }
  void TearDown() override {
    UnlockCatalogueAfterCheck();
    SondmarkTest::TearDown();
  }
};

TEST_F(CatalogueGuardTest, CheckLockIsBusyWhileAnotherHoldsItAndHeldOnceTaken) {
  {
    UniqueFd other = HoldLockFile();
    EXPECT_EQ(LockCatalogueForCheck(false), CatalogueLockResult::kBusy);
    EXPECT_FALSE(CatalogueLockedForCheck());
  }
  EXPECT_EQ(LockCatalogueForCheck(false), CatalogueLockResult::kAcquired);
  EXPECT_EQ(LockCatalogueForCheck(false), CatalogueLockResult::kAcquired);  // held already
  UniqueFd probe(open((CataloguePath() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_NE(flock(probe.get(), LOCK_EX | LOCK_NB), 0);
  UnlockCatalogueAfterCheck();
  EXPECT_EQ(flock(probe.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(CatalogueGuardTest, WaitSaysSoOnceAndTakesTheLockWhenItIsFree) {
  UniqueFd other = HoldLockFile();
  std::jthread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    other.Reset();
  });
  ::testing::internal::CaptureStderr();
  const CatalogueLockResult result = LockCatalogueForCheck(true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, CatalogueLockResult::kAcquired);
  EXPECT_EQ(Occurrences(err, "waiting for another check using this catalogue\n"), 1u) << err;
  EXPECT_TRUE(CatalogueLockedForCheck());
}

TEST_F(CatalogueGuardTest, CheckOnDemandSaysWhatItFound) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCatalogueOnDemand(), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The catalogue " + CataloguePath() + " is sound (integrity_check: ok in "),
            std::string::npos)
      << out;

  // An index whose entries no longer match the table: the pages themselves are sound, so
  // only the full check sees it. The next open moves the file aside.
  ExecuteOnce("INSERT INTO files ( dirpath, filename, size, mtime ) VALUES ( '/a/', 'x', 5, 1 )");
  ExecuteOnce("PRAGMA writable_schema=ON");
  ExecuteOnce("UPDATE sqlite_master SET sql = 'CREATE INDEX size on files( mtime )' "
              "WHERE name = 'size'");
  CloseCatalogue();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCatalogueOnDemand(), 2);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" is damaged (integrity_check, "), std::string::npos) << out;

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(OpenCatalogue(), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("moved aside as " + CataloguePath() + ".damaged-"), std::string::npos) << err;
  EXPECT_EQ(RunQuery("SELECT count(*) FROM files")->Cell(0, 0), "0");

  CloseCatalogue();
  std::filesystem::remove(CataloguePath());
  std::filesystem::create_directory(CataloguePath());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CheckCatalogueOnDemand(), 2);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("is damaged: it is not a file"), std::string::npos) << out;
}

}  // namespace
}  // namespace sondmark
