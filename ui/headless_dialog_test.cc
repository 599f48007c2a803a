// The headless dialog's window operations: a worker's command is handled on the dialog's
// thread, in order, before SendCommand returns; once the dialog has gone, no sender waits.
#include "ui/headless_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sondmark {
namespace {

TEST(HeadlessWindowOps, WorkersCommandsRunOnTheDialogThreadInOrderAndAreWaitedFor) {
  HeadlessWindowOps ops;
  const std::thread::id dialogThread = std::this_thread::get_id();
  std::vector<int> handled;  // touched on the dialog's thread only
  bool allOnDialogThread = true;
  ops.Start([&](WindowHandle, int id) {
    allOnDialogThread = allOnDialogThread && std::this_thread::get_id() == dialogThread;
    handled.push_back(id);
  });
  std::atomic<int> returnedAfter{-1};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    for (int id = 1; id <= 3; ++id) {
      ops.SendCommand(kDialogHandle, id);
      // The command is handled before SendCommand returns.
      returnedAfter.store(id);
    }
    workerDone.store(true);
  });
  // The dialog's own command is handled at once, on its thread.
  ops.SendCommand(kDialogHandle, 100);
  ops.WaitWhileServing([&] { return workerDone.load(); });
  worker.join();
  ops.Stop();
  ASSERT_EQ(handled.size(), 4u);
  EXPECT_EQ(handled[0], 100);
  EXPECT_EQ((std::vector<int>(handled.begin() + 1, handled.end())), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(allOnDialogThread);
  EXPECT_EQ(returnedAfter.load(), 3);
}

TEST(HeadlessWindowOps, NoSenderWaitsOnceTheDialogHasGone) {
  HeadlessWindowOps ops;
  int handled = 0;
  ops.Start([&](WindowHandle, int) { ++handled; });
  ops.Stop();
  std::thread worker([&] { ops.SendCommand(kDialogHandle, 7); });
  worker.join();  // returns: nobody serves, and nobody is waited for
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace sondmark
