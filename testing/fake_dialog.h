// Test support for the dialog and the program's start: a fake window layer that runs
// Dlg_Proc on the in-memory window (a DialogHost and a WindowFramework in one), and a
// fixture that also gives each test its own current directory and fresh job state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/start.h"
#include "testing/test_env.h"
#include "ui/dialog_proc.h"

namespace sondmark::testing {

// Waits until pred() is true, polling; false when timeout passed first.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The dialog as the window layer would run it, on MemoryWindowOps: WM_INITDIALOG, then
// the test's script on the "GUI thread", then a wait until EndDialog. SendCommand of
// the memory window runs Dlg_Proc on the calling thread.
class FakeDialog : public DialogHost, public WindowFramework {
 public:
  // jobs: the jobs of the dialog and of the framework (not owned; must outlive the fake).
  FakeDialog(MemoryWindowOps& windows, Jobs& jobs) : windows_(windows), jobs_(jobs) {}
  ~FakeDialog() override;

  // WindowFramework
  bool Initialise(int& argc, char** argv, bool windowNeeded) override;
  std::string FailureText() const override { return failureText; }
  void RunMainDialog() override;

  // DialogHost
  void EndDialog(int result) override;
  std::optional<std::string> PickFolder(const std::string& startFolder) override;
  void SetClipboardText(const std::string& text) override;
  std::vector<int> SelectedResultRows() override { return selected; }
  void DeleteDialogGdiObjects() override { ++gdiDeletes; }
  std::optional<WindowPlacement> Placement() override { return placement; }
  void RestorePlacement(const WindowPlacement& place) override { restored = place; }
  std::shared_ptr<DialogLayout> Layout() override { return layout; }
  ResultsSort* Sort() override { return &sort; }
  // DialogHost and WindowFramework
  Jobs& DialogJobs() override { return jobs_; }

  // Installs this as the dialog host and routes SendCommand to Dlg_Proc, without
  // running a dialog (for tests that call Dlg_Proc themselves).
  void Install();
  // Waits for EndDialog; false on timeout.
  bool WaitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool Ended();
  int Result();

  // Settings of the fake.
  bool initialiseSucceeds = true;
  std::string failureText;                   // FailureText's answer
  std::function<void()> script;              // run after WM_INITDIALOG
  std::optional<std::string> pickAnswer;     // PickFolder's answer
  std::vector<int> selected;                 // SelectedResultRows's answer
  std::optional<WindowPlacement> placement;  // Placement's answer

  // What the fake saw.
  int initialiseCalls = 0;
  std::optional<bool> windowNeeded;  // as the last Initialise was told
  int gdiDeletes = 0;
  std::vector<std::string> pickStarts;
  std::optional<std::string> clipboard;
  std::optional<WindowPlacement> restored;  // as RestorePlacement was last told
  bool endedWithoutTimeout = true;
  // The window logic's state of this dialog.
  std::shared_ptr<DialogLayout> layout = std::make_shared<DialogLayout>();
  ResultsSort sort;

 private:
  MemoryWindowOps& windows_;
  Jobs& jobs_;
  // Guards ended_ and result_.
  std::mutex lock_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
  int result_ = 0;
};

// SondmarkTest plus a temporary current directory of its own (where nothing may be
// written), a set of jobs with the main dialog's hooks, reset around each test, and
// layout passes stopped after it.
class AppTest : public SondmarkTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir cwd_;
  // The layout that the jobs' hooks of a test without a dialog use.
  std::shared_ptr<DialogLayout> layout_ = std::make_shared<DialogLayout>();
  // The jobs of the test, of its FakeDialog and of the WinMain it runs.
  Jobs jobs_;

 private:
  std::string oldCwd_;
};

}  // namespace sondmark::testing
