// The fake window layer of the dialog tests and the AppTest fixture.
#include "testing/fake_dialog.h"

#include <unistd.h>

#include <thread>

#include "app/jobs.h"
#include "app/jobs_testing.h"
#include "platform/log.h"
#include "ui/layout.h"

namespace sondmark::testing {

// The condition is tested before the clock, so a zero timeout still returns true when pred already
// holds. The steady clock keeps system time changes from moving the deadline.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Both registrations are process-wide and the host is a raw pointer, so they are cleared before
// this object dies.
FakeDialog::~FakeDialog() {
  SetDialogHost(nullptr);
  windows_.SetCommandHandler(nullptr);
}

bool FakeDialog::Initialise(int&, char**, bool needed) {
  ++initialiseCalls;
  windowNeeded = needed;
  return initialiseSucceeds;
}

void FakeDialog::Install() {
  SetDialogHost(this);
  windows_.SetCommandHandler([](WindowHandle dialog, int id) {
    Dlg_Proc(dialog, WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
  });
}

void FakeDialog::RunMainDialog() {
  Install();
  Dlg_Proc(kDialogHandle, WM_INITDIALOG, 0, 0);
  if (script) script();
  // A timeout neither throws nor fails the test; it only leaves endedWithoutTimeout false, which
  // the test must check. Nothing resets ended_, so a second run on the same fake would not wait.
  endedWithoutTimeout = WaitEnded();
  // The window layer stops the layout passes before the dialog goes away.
  layout->StopLayoutPasses();
}

void FakeDialog::EndDialog(int result) {
  std::lock_guard lock(lock_);
  ended_ = true;
  result_ = result;
  endedChanged_.notify_all();
}

bool FakeDialog::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // Testing ended_ covers an EndDialog that came before the wait, as when the script ends the
  // dialog on this same thread, and ignores spurious wakeups.
  return endedChanged_.wait_for(lock, timeout, [this] { return ended_; });
}

bool FakeDialog::Ended() {
  std::lock_guard lock(lock_);
  return ended_;
}

int FakeDialog::Result() {
  std::lock_guard lock(lock_);
  return result_;
}

std::optional<std::string> FakeDialog::PickFolder(const std::string& startFolder) {
  pickStarts.push_back(startFolder);
  return pickAnswer;
}

void FakeDialog::SetClipboardText(const std::string& text) { clipboard = text; }

void AppTest::SetUp() {
  SondmarkTest::SetUp();
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) != nullptr) oldCwd_ = buffer;
  ASSERT_EQ(chdir(cwd_.path().c_str()), 0);
  jobs_.SetHooks(MainDialogJobHooks(layout_));
  ResetJobsForTesting(jobs_);
  jobs_.SetCommandLine({});
}

void AppTest::TearDown() {
  ResetJobsForTesting(jobs_);
  layout_->StopLayoutPasses();
  SetDialogHost(nullptr);
  windows_.SetCommandHandler(nullptr);
  jobs_.SetCommandLine({});
  jobs_.SetHooks({});
  // Leaves cwd_ before its destructor, which runs after TearDown, removes the directory. An empty
  // oldCwd_ means getcwd failed, so there is nowhere to return to.
  if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  SondmarkTest::TearDown();
}

}  // namespace sondmark::testing
