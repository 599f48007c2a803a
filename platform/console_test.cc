// Tests of standard error beside the status line: a line written while the status line
// is shown starts on a line of its own and the status line comes back below it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"
#include "platform/console_testing.h"
#include "platform/run_status.h"

namespace sondmark {
namespace {

class StandardErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStandardErrorSinkForTesting([this](std::string_view text) { written_.append(text); });
  }
  void TearDown() override { SetStandardErrorSinkForTesting({}); }
  std::string Take() { return std::exchange(written_, {}); }

 private:
  std::string written_;
};

TEST_F(StandardErrorTest, LinesMakeRoomForTheStatusLine) {
  WriteStandardError("before any status\n");
  EXPECT_EQ(Take(), "before any status\n");

  ShowStatusLine("A: 3 files");
  EXPECT_EQ(Take(), "\rA: 3 files\x1b[K");
  ShowStatusLine("A: 30 files");
  EXPECT_EQ(Take(), "\rA: 30 files\x1b[K");

  // Erased, the line, then the status line again on the line below.
  WriteStandardError("sondmark: stopping\n");
  EXPECT_EQ(Take(), "\r\x1b[Ksondmark: stopping\nA: 30 files");

  // A line written in two parts: the status line waits for its end.
  WriteStandardError("first part, ");
  EXPECT_EQ(Take(), "\r\x1b[Kfirst part, ");
  WriteStandardError("end\n");
  EXPECT_EQ(Take(), "end\nA: 30 files");

  // A status update after an unended line goes below it, not over it.
  WriteStandardError("unended");
  EXPECT_EQ(Take(), "\r\x1b[Kunended");
  ShowStatusLine("A: 31 files");
  EXPECT_EQ(Take(), "\n\rA: 31 files\x1b[K");

  ShowStatusLine({});
  EXPECT_EQ(Take(), "\r\x1b[K");
  WriteStandardError("after the end\n");
  EXPECT_EQ(Take(), "after the end\n");
}

TEST_F(StandardErrorTest, AnUnreadableItemLineErasesTheStatusLineFirst) {
  ShowStatusLine("B: 9 files");
  Take();
  RunStatus status;
  status.NoteUnreadableItem(RunStatus::Item::kFile, "/b/locked", "Permission denied");
  EXPECT_EQ(Take(), "\r\x1b[Kcannot read file /b/locked: Permission denied\nB: 9 files");
  ShowStatusLine({});
}

}  // namespace
}  // namespace sondmark
