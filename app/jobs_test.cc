// Tests of the jobs behind GO: one comparison per GO started by the scan that ends
// last, stopping on a new GO (exit code -2), the texts and the check box read when the
// comparison starts, and the batch run's close after its one comparison.
#include "app/jobs.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "app/engine.h"
#include "app/jobs_testing.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "testing/fake_dialog.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::AppTest;
using testing::FakeDialog;
using testing::WaitUntil;

// Whole calls are compared at once through the defaulted operator==, so a test's expected list
// checks both paths and the full flag together.
struct CompareCall {
  std::string pathA;
  std::string pathB;
  bool full = false;
  bool operator==(const CompareCall&) const = default;
};

// Scans that run until released or stopped, and comparisons that record their
// arguments and run until released or stopped.
class ScriptedWork {
 public:
  // Indexed by side, 0 for A and 1 for B. A flag stays set once a test sets it, so the scans of
  // any later GO pass straight through.
  std::atomic<bool> releaseScan[2] = {false, false};
  std::atomic<bool> releaseCompare{true};
  // Counts over all GOs and is not reset, so waiting for 2 tells that both scans run only for a
  // test's first GO.
  std::atomic<int> scansStarted{0};

  // The returned functions hold a pointer to this object, which must therefore outlive every job
  // that runs them.
  JobWork Work() {
    JobWork work;
    work.scan = [this](RunStatus&, int side, std::string_view path) {
      {
        // The lock covers the recording only. Held through the wait below, it would block the
        // other side's scan and the test's own calls of Scanned and Compares.
        std::lock_guard lock(lock_);
        scanned_.push_back(std::string(1, side == 0 ? 'A' : 'B') + ":" + std::string(path));
      }
      // Counted after the path is recorded, so a test that sees 2 here also finds both paths in
      // scanned_.
      ++scansStarted;
      while (!releaseScan[side] && !StopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    work.compare = [this](std::string_view a, std::string_view b, bool full) {
      {
        // Recorded before the wait, so a test can take a new entry in Compares as the sign that a
        // comparison is under way.
        std::lock_guard lock(lock_);
        compares_.push_back({std::string(a), std::string(b), full});
      }
      while (!releaseCompare && !StopRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A stopped comparison returns -1 here, yet the tests expect it to be listed with -2: that
      // code comes from the jobs, not from the work.
      return StopRequested() ? -1 : 0;
    };
    return work;
  }

  // Returns a copy made under the lock, because a job may still be appending while the test looks.
  std::vector<CompareCall> Compares() {
    std::lock_guard lock(lock_);
    return compares_;
  }
  std::vector<std::string> Scanned() {
    std::lock_guard lock(lock_);
    return scanned_;
  }

 private:
  // Guards compares_ and scanned_.
  std::mutex lock_;
  std::vector<CompareCall> compares_;
  std::vector<std::string> scanned_;
};

class JobsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    SetJobWorkForTesting(jobs_, work_.Work());
    windows_.SetText(IDC_DIR_A, "/tree/A");
    windows_.SetText(IDC_DIR_B, "/tree/B");
  }

  bool WaitJobsEnded() {
    return WaitUntil([this] { return !jobs_.JobsRunning(); });
  }

  // Keeps the order in which the jobs ended, as in "A=-2". Tests sort just the stretches where
  // that order may vary.
  std::vector<std::string> EndedCodes() {
    std::vector<std::string> codes;
    for (const EndedJob& job : EndedJobsForTesting(jobs_)) {
      codes.push_back(job.kind + "=" + std::to_string(job.exitCode));
    }
    return codes;
  }

  ScriptedWork work_;
};

TEST_F(JobsTest, EveryGoRunsExactlyOneComparisonEvenWhenBothScansEndTogether) {
  // Both scans are released before GO, so they end at nearly the same moment; the repeated rounds
  // give a race between them many chances to show.
  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  constexpr int kRounds = 40;
  for (int round = 1; round <= kRounds; ++round) {
    jobs_.DoScanDir(kDialogHandle);
    // Relies on JobsRunning staying true between the end of the last scan and the start of the
    // comparison; a gap there would let the count below be read too early.
    ASSERT_TRUE(WaitJobsEnded());
    // The list grows over the rounds, so after round 3 it must hold 3 calls: a missing comparison
    // and a doubled one both fail.
    ASSERT_EQ(work_.Compares().size(), static_cast<std::size_t>(round));
  }
  EXPECT_TRUE(jobs_.LastComparisonCompleted());
  for (const EndedJob& job : EndedJobsForTesting(jobs_)) EXPECT_EQ(job.exitCode, 0) << job.kind;
}

TEST_F(JobsTest, SecondGoStopsTheFirstPairAndOnlyTheSecondPairCompares) {
  jobs_.DoScanDir(kDialogHandle);
  // Both scans must be running before the second GO, or the four recorded paths checked at the end
  // would not be certain.
  ASSERT_TRUE(WaitUntil([&] { return work_.scansStarted == 2; }));
  windows_.SetText(IDC_DIR_A, "/second/A");
  windows_.SetText(IDC_DIR_B, "/second/B");
  // Leaves an old count in the box, so that the check below can tell that the second GO cleared
  // it.
  windows_.SetText(IDC_FILES_A, "123");
  jobs_.DoScanDir(kDialogHandle);
  // The stopped jobs have ended before DoScanDir returns, the counters are cleared.
  const std::vector<std::string> stopped = EndedCodes();
  // Compared unsorted, so this also fixes that A's stopped scan is listed before B's.
  EXPECT_EQ(stopped, (std::vector<std::string>{"A=-2", "B=-2"}));
  EXPECT_EQ(windows_.Get(IDC_FILES_A).text, "");
  EXPECT_TRUE(work_.Compares().empty());

  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  ASSERT_TRUE(WaitJobsEnded());
  EXPECT_EQ(work_.Compares(), (std::vector<CompareCall>{{"/second/A", "/second/B", false}}));
  std::vector<std::string> codes = EndedCodes();
  // The two stopped jobs keep their places; only the second GO's entries are sorted, as its scans
  // may end in either order. Capitals sort before "compare", which comes last.
  std::sort(codes.begin() + 2, codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"A=-2", "B=-2", "A=0", "B=0", "compare=0"}));
  // The two scans of one GO start in either order.
  auto scanned = work_.Scanned();
  ASSERT_EQ(scanned.size(), 4u);
  // Each GO's pair is sorted on its own, which still proves that the first pair started before the
  // second.
  std::sort(scanned.begin(), scanned.begin() + 2);
  std::sort(scanned.begin() + 2, scanned.end());
  EXPECT_EQ(scanned,
            (std::vector<std::string>{"A:/tree/A", "B:/tree/B", "A:/second/A", "B:/second/B"}));
}

TEST_F(JobsTest, GoDuringTheComparisonStopsIt) {
  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  work_.releaseCompare = false;
  jobs_.DoScanDir(kDialogHandle);
  ASSERT_TRUE(WaitUntil([&] { return work_.Compares().size() == 1; }));
  // The scans are still released, so the second pair ends by itself, while its comparison is held
  // until releaseCompare is set.
  jobs_.DoScanDir(kDialogHandle);
  // Entries 0 and 1 are the first pair's scans, so the stopped comparison is entry 2.
  EXPECT_EQ(EndedCodes().at(2), "compare=-2");
  EXPECT_FALSE(jobs_.LastComparisonCompleted());
  work_.releaseCompare = true;
  ASSERT_TRUE(WaitJobsEnded());
  EXPECT_EQ(work_.Compares().size(), 2u);
  std::vector<std::string> codes = EndedCodes();
  std::sort(codes.begin() + 3, codes.end());
  EXPECT_EQ(codes.at(5), "compare=0");
  EXPECT_TRUE(jobs_.LastComparisonCompleted());
}

TEST_F(JobsTest, ComparisonTakesTheBoxesAndCheckBoxAsTheyStandWhenTheLastScanEnds) {
  work_.releaseScan[0] = true;
  jobs_.DoScanDir(kDialogHandle);
  ASSERT_TRUE(WaitUntil([&] { return EndedCodes().size() == 1; }));
  // A has ended, B still runs: no comparison yet.
  EXPECT_EQ(EndedCodes(), (std::vector<std::string>{"A=0"}));
  EXPECT_TRUE(jobs_.JobsRunning());
  EXPECT_TRUE(work_.Compares().empty());

  // Changed after A was scanned at "/tree/A": the comparison must get the new text for A, while B
  // keeps the text from SetUp.
  windows_.SetText(IDC_DIR_A, "/typed/later");
  windows_.SetChecked(IDC_FULL_CHECKSUMS, true);
  work_.releaseScan[1] = true;
  ASSERT_TRUE(WaitJobsEnded());
  EXPECT_EQ(work_.Compares(), (std::vector<CompareCall>{{"/typed/later", "/tree/B", true}}));
}

TEST_F(JobsTest, ComparisonWithAFailedStatementDoesNotCountAsCompleted) {
  JobWork work = work_.Work();
  // Fails without any stop request, unlike a stopped comparison; the scans still come from work_.
  work.compare = [](std::string_view, std::string_view, bool) { return -1; };
  SetJobWorkForTesting(jobs_, work);
  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  jobs_.DoScanDir(kDialogHandle);
  ASSERT_TRUE(WaitJobsEnded());
  EXPECT_EQ(EndedCodes().size(), 3u);
  EXPECT_FALSE(jobs_.LastComparisonCompleted());
}

TEST_F(JobsTest, JobsWithoutARecordReturnOne) {
  // Called directly on the test's thread, with a null record and no GO before it.
  EXPECT_EQ(jobs_.ScanThreadProc(nullptr, {}), 1);
  EXPECT_EQ(jobs_.CompareThreadProc(nullptr, {}), 1);
}

TEST_F(JobsTest, BatchComparisonLogsToTheDialogAndClosesItThroughCancel) {
  FakeDialog dialog(windows_, jobs_);
  // Installed before GO, since the released scans let the batch run reach its close at once.
  dialog.Install();
  jobs_.SetBatchMode(true);
  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  jobs_.DoScanDir(kDialogHandle);
  ASSERT_TRUE(dialog.WaitEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  ASSERT_TRUE(WaitJobsEnded());
  const std::string log = LogFileText();
  const auto finding = log.find(":Finding Unmatched files.\n");
  const auto done = log.find(":Done Finding Unmatched files.\n");
  const auto exiting = log.find(":Exitting after single search.\n");
  // npos is the largest value of its type, so a missing last line would pass the order checks
  // below; each line must be found first.
  ASSERT_NE(finding, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  ASSERT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(finding, done);
  EXPECT_LT(done, exiting);
  // The three lines name the dialog, not the log pane.
  EXPECT_EQ(windows_.Get(IDC_LOG).text.find("Finding Unmatched"), std::string::npos);
  // The cancel path saved the boxes.
  EXPECT_NE(testing::ReadFile(SettingsPath()).find("PathDirA=/tree/A"), std::string::npos);
}

TEST_F(JobsTest, StoppedBatchComparisonDoesNotCloseTheDialog) {
  FakeDialog dialog(windows_, jobs_);
  dialog.Install();
  jobs_.SetBatchMode(true);
  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  work_.releaseCompare = false;
  jobs_.DoScanDir(kDialogHandle);
  ASSERT_TRUE(WaitUntil([&] { return work_.Compares().size() == 1; }));
  jobs_.StopAllJobs();
  // Checked without waiting: StopAllJobs returns only after the stopped comparison has ended.
  EXPECT_FALSE(jobs_.JobsRunning());
  EXPECT_EQ(EndedCodes().back(), "compare=-2");
  EXPECT_FALSE(dialog.Ended());
}

TEST_F(JobsTest, AnEngineCheckRunsOnJobsOfItsOwnBesideTheWindowsCheck) {
  jobs_.DoScanDir(kDialogHandle);
  // The window's scans are held for the whole engine check, so a stop or a shared record would
  // show in the checks after it.
  ASSERT_TRUE(WaitUntil([&] { return work_.scansStarted == 2; }));
  testing::WriteFile(home_.Sub("A/f"), "only in A");
  testing::WriteFile(home_.Sub("B/g"), "other");
  CheckOptions options;
  options.directoryA = home_.Sub("A");
  options.directoryB = home_.Sub("B");
  const CheckResult result = RunCheck(options, CheckEvents::LogOnly(), std::stop_token{});
  EXPECT_TRUE(result.completed);
  // The file f has no match in B and counts; g, which is only in B, does not add to the number.
  EXPECT_EQ(result.found, 1);
  // The window's scans neither stopped nor ended, and its run knows nothing of the check.
  EXPECT_TRUE(jobs_.JobsRunning());
  EXPECT_TRUE(EndedJobsForTesting(jobs_).empty());
  EXPECT_FALSE(jobs_.LastComparisonCompleted());
  work_.releaseScan[0] = true;
  work_.releaseScan[1] = true;
  ASSERT_TRUE(WaitJobsEnded());
  EXPECT_EQ(work_.Compares(), (std::vector<CompareCall>{{"/tree/A", "/tree/B", false}}));
}

}  // namespace
}  // namespace sondmark
