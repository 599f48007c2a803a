// The main dialog without a window framework: the dialog procedure runs on the main
// thread over the in-memory window, and the commands that worker threads send it are
// queued for that thread. The command line uses it for a batch run, so that a check
// needs no GUI library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/start.h"
#include "platform/window.h"
#include "ui/dialog_proc.h"

namespace sondmark {

// The window operations of the headless dialog. Nobody sees its controls: it keeps only
// what the dialog and the jobs read back (each control's text and check state), and drops
// what only a screen would show (the log pane's lines, which standard output and the log
// file get anyway, the results list, whose rows the report prints from the result table,
// moves and repaints), so that a check of millions of files keeps nothing of them. A
// command sent from another thread waits until the dialog's thread has handled it, as with
// a real window; one sent on the dialog's own thread is handled at once.
// The requests it drops are those of NoWindowOps.
class HeadlessWindowOps final : public NoWindowOps {
 public:
  void SetText(WindowHandle window, std::string text) override;
  std::string GetText(WindowHandle window) override;
  bool IsChecked(WindowHandle window) override;
  void SetChecked(WindowHandle window, bool checked) override;

  void SendCommand(WindowHandle dialog, int commandId) override;
  // On the dialog's thread: handles the queued commands of other threads while it waits.
  void WaitWhileServing(const std::function<bool()>& done) override;

  // Makes the calling thread the dialog's thread; commands go to handler from now on.
  void Start(std::function<void(WindowHandle, int)> handler);
  // On the dialog's thread: handles queued commands until stop() is true. stop() is
  // polled after each command and at least every millisecond.
  void Serve(const std::function<bool()>& stop);
  // Handles nothing more: later commands of other threads return at once, unhandled,
  // so that no worker waits for a dialog that has gone.
  void Stop();

 private:
  struct Command {
    WindowHandle dialog;
    int id;
    std::uint64_t number;
  };
  // Handles every queued command; on the dialog's thread.
  void HandleQueued();

  struct Control {
    std::string text;
    bool checked = false;
  };
  // Guards controls_.
  std::mutex controlsLock_;
  std::map<WindowHandle, Control> controls_;
  std::function<void(WindowHandle, int)> handler_;  // set once by Start, before any worker
  // Set by Start; read by every sender (a signal's watcher may send before Start).
  std::atomic<std::thread::id> dialogThread_{};
  // Guards queue_, queued_, handled_ and stopped_; handled_ changes are announced on
  // handledChanged_, new commands on queueChanged_.
  std::mutex lock_;
  std::condition_variable queueChanged_;
  std::condition_variable handledChanged_;
  std::deque<Command> queue_;
  std::uint64_t queued_ = 0;   // commands queued so far
  std::uint64_t handled_ = 0;  // commands handled (or dropped) so far, in queue order
  bool stopped_ = false;
};

// The window framework of the command line: Initialise always succeeds, and
// RunMainDialog runs the dialog procedure headless (WM_INITDIALOG starts a batch run's
// check) until the dialog ends. Message boxes keep their default: a line on standard
// error that waits for nobody.
class HeadlessFramework final : public WindowFramework, public DialogHost {
 public:
  HeadlessFramework() = default;
  ~HeadlessFramework() override;

  bool Initialise(int& argc, char** argv, bool windowNeeded) override;
  void RunMainDialog() override;
  void ShowReport() override;

  void EndDialog(int result) override;
  std::optional<std::string> PickFolder(const std::string&) override { return std::nullopt; }
  void SetClipboardText(const std::string&) override {}
  std::vector<int> SelectedResultRows() override { return {}; }

 private:
  HeadlessWindowOps ops_;
  bool installed_ = false;
  // Guards ended_; set on the dialog's thread only, read by its serving loop.
  std::mutex lock_;
  bool ended_ = false;
};

}  // namespace sondmark
