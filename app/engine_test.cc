// Tests of the engine's entry: a whole check of two trees on the real scans and
// comparison, reported through the events and not through any window, and a stopped one.
#include "app/engine.h"

#include <map>
#include <mutex>
#include <set>
#include <stop_token>

#include "testing/test_env.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;
using testing::WriteFile;

// Keeps what a check reports.
class RecordedEvents final : public CheckEvents {
 public:
  void CounterChanged(int side, SideCounter counter, const std::string& text) override {
    std::lock_guard lock(lock_);
    last_[{side, counter}] = text;
  }
  void Started() override {
    std::lock_guard lock(lock_);
    ++started_;
  }
  void ResultReady() override {
    std::lock_guard lock(lock_);
    ++results_;
  }
  // The last text of a counter; "-" when it was never reported.
  std::string Last(int side, SideCounter counter) {
    std::lock_guard lock(lock_);
    const auto it = last_.find({side, counter});
    return it == last_.end() ? "-" : it->second;
  }
  int StartedCount() const { return started_; }
  int Results() const { return results_; }

 private:
  std::mutex lock_;  // guards last_, started_ and results_
  std::map<std::pair<int, SideCounter>, std::string> last_;
  int started_ = 0;
  int results_ = 0;
};

class EngineTest : public SondmarkTest {
 protected:
  void SetUp() override {
    SondmarkTest::SetUp();
    // A has a copy in B (other name, other time), a file of a size B lacks, and one of a
    // size B has with other bytes.
    WriteFile(home_.Sub("A/copied.txt"), "same bytes", 1500000000);
    WriteFile(home_.Sub("A/deep/alone.txt"), "only in A, longer", 1500000000);
    WriteFile(home_.Sub("A/other.txt"), "aaaa", 1500000000);
    WriteFile(home_.Sub("B/x/copy.txt"), "same bytes", 1600000000);
    WriteFile(home_.Sub("B/bbbb.txt"), "bbbb", 1600000000);
    options_.directoryA = home_.Sub("A");
    options_.directoryB = home_.Sub("B");
  }
  CheckOptions options_;
};

// Each mode on a catalogue of its own, so that no checksum of an earlier check serves.
class EngineModeTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineModeTest, ACheckReportsItsCountersAndResultThroughTheEvents) {
  const bool full = GetParam();
  options_.full = full;
  RecordedEvents events;
  const CheckResult result = RunCheck(options_, events, std::stop_token{});
  EXPECT_EQ(result.found, 2);
  EXPECT_TRUE(result.completed);
  EXPECT_FALSE(result.trouble);
  EXPECT_EQ(result.unreadable, 0u);
  EXPECT_EQ(events.StartedCount(), 1);
  EXPECT_EQ(events.Results(), 1);
  // The scans' final counters: new(seen)/found files, directories read and found.
  EXPECT_EQ(events.Last(0, SideCounter::kFiles), "3(0)/3");
  EXPECT_EQ(events.Last(1, SideCounter::kFiles), "2(0)/2");
  EXPECT_EQ(events.Last(0, SideCounter::kDirsRead), "1");
  EXPECT_EQ(events.Last(1, SideCounter::kDirsFound), "1");
  // Quick mode takes the files of the sizes that its first selection left unmatched (all
  // three of A, as no time matches), full mode those of a size on both sides.
  EXPECT_EQ(events.Last(0, SideCounter::kChecksums), full ? "2/2" : "3/3");
  EXPECT_EQ(events.Last(1, SideCounter::kChecksums), "2/2");
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineModeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Full" : "Quick";
                         });

TEST_F(EngineTest, AStoppedCheckDoesNotComplete) {
  std::stop_source stop;
  stop.request_stop();
  RecordedEvents events;
  const CheckResult result = RunCheck(options_, events, stop.get_token());
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.found, -1);
  EXPECT_EQ(events.Results(), 0);
}

}  // namespace
}  // namespace sondmark
