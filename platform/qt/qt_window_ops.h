// The window operations on Qt widgets. The dialog registers its widgets under their
// control ids; requests made on the GUI thread run at once, requests of other threads
// are queued and carried out by the GUI thread in the order they were made, and the
// requests that answer something wait for it. Once the dialog has ended, queued requests
// are dropped and waiting ones return at once with empty answers.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"

namespace sondmark {

class PlainTextEditBox;

class QtWindowOps final : public WindowOps {
 public:
  // Constructed on the GUI thread (the thread of the application object), after the
  // application object exists. The instance must outlive every thread that uses it.
  QtWindowOps();
  ~QtWindowOps() override;
  QtWindowOps(const QtWindowOps&) = delete;
  QtWindowOps& operator=(const QtWindowOps&) = delete;

  void SetText(WindowHandle window, std::string text) override;
  std::string GetText(WindowHandle window) override;
  bool IsChecked(WindowHandle window) override;
  void SetChecked(WindowHandle window, bool checked) override;
  void AppendToEdit(WindowHandle window, std::string line) override;
  void LimitEditText(WindowHandle window, std::size_t characters) override;
  void ListDeleteAll(WindowHandle list) override;
  void ListAppendRows(WindowHandle list, std::vector<ListRow> rows) override;
  void MoveWindow(WindowHandle window, int x, int y, int width, int height) override;
  void Invalidate(WindowHandle window, bool erase) override;
  std::pair<int, int> ClientSize(WindowHandle window) override;
  void SendCommand(WindowHandle dialog, int commandId) override;
  void Flush() override;
  // On the GUI thread: processes events (user input excepted, so that no command of
  // the user runs inside the wait) and queued requests until done() holds. On any
  // other thread: polls done().
  void WaitWhileServing(const std::function<bool()>& done) override;

  // ---- used by the dialog, on the GUI thread only ----
  // Names a widget: kDialogHandle for the dialog (its text is the window title), an
  // IDC_ id for a control. The widget is not owned; once destroyed it is forgotten.
  void RegisterWindow(WindowHandle handle, QWidget* widget);
  // The dialog's command handler, run on the GUI thread by SendCommand.
  void SetCommandHandler(std::function<void(int commandId)> handler);
  // A dialog starts: requests are carried out (again).
  void DialogStarted();
  // The dialog has ended: queued requests are dropped, waiting requests return at once
  // with empty answers, and every later request is dropped until DialogStarted.
  void DialogEnded();
  bool DialogHasEnded() const { return ended_.load(std::memory_order_acquire); }

  // ---- usable from any thread ----
  // True on the GUI thread.
  bool IsGuiThread() const { return std::this_thread::get_id() == guiThread_; }
  // Runs task on the GUI thread after the calling thread's earlier requests and waits
  // for it (at once when called on the GUI thread). Returns false, without running it,
  // once the dialog has ended.
  bool RunAndWait(std::function<void()> task);
  // Carries out every queued request now; GUI thread only (nothing happens elsewhere).
  void ServeQueuedRequests();

 private:
  struct Waiter {
    bool done = false;  // guarded by queueLock_
  };
  // Appends that later appends to the same window may join.
  enum class Join { kNone, kListRows, kEditLines };
  struct Task {
    Task() = default;
    explicit Task(std::function<void()> work) : run(std::move(work)) {}
    std::function<void()> run;
    Join join = Join::kNone;
    // The one window that a join or a blind write touches.
    WindowHandle joinTarget = kNoWindow;
    // A change of joinTarget that answers nothing and reads no other window.
    bool blindWrite = false;
    std::shared_ptr<std::vector<ListRow>> rows;       // with kListRows
    std::shared_ptr<std::vector<std::string>> lines;  // with kEditLines
    // The text of a SetText of a worker thread, which a newer text of the same window
    // may replace while both are queued.
    std::shared_ptr<std::string> text;
  };
  // How far back Post looks for a queued text of the same window to replace.
  static constexpr std::size_t kTextLookBack = 64;
  // A drain for requests that answer nothing waits this long, so that one drain carries
  // out what the workers asked for meanwhile: the log pane lays out its new lines once,
  // and each counter box shows its newest text once (a progress text every ten files
  // otherwise kept the GUI thread busy with text layout for half of a core while both
  // scans ran). A request that waits for an answer is served at once.
  static constexpr std::chrono::milliseconds kBlindDrainDelay{20};

  // Queues a task for the GUI thread; dropped once the dialog has ended.
  void Post(Task task);
  // Runs a task now on the GUI thread, or queues it (and waits when wait is set); a
  // task that does not wait changes only the window target. False when dropped.
  bool Run(std::function<void()> task, bool wait, WindowHandle target);
  // Carries out queued requests in order, for at most kDrainBudget before it lets the
  // event loop run and queues itself again; with all set, until the queue is empty.
  void Drain(bool all = false);
  static constexpr std::chrono::milliseconds kDrainBudget{15};
  // True while Drain carries out a request (GUI thread only): a request that such a
  // request makes in turn belongs before those still queued.
  bool draining_ = false;
  // Carries out the log pane's collected appends.
  void FlushPendingEdit();
  // The widget registered under a handle, or nullptr. GUI thread only.
  QWidget* Find(WindowHandle handle) const;

  // Carry out the requests on the GUI thread.
  void DoSetText(WindowHandle window, const std::string& text);
  std::string DoGetText(WindowHandle window) const;
  void DoAppendToEdit(WindowHandle window, const std::vector<std::string>& lines);
  void DoListDeleteAll(WindowHandle list);
  void DoListAppendRows(WindowHandle list, std::vector<ListRow> rows);

  const std::thread::id guiThread_;
  // The QObject whose thread (the GUI thread) receives the drain calls.
  std::unique_ptr<QObject> receiver_;
  // Registered widgets and the command handler; touched on the GUI thread only.
  std::map<WindowHandle, QPointer<QWidget>> windows_;
  std::function<void(int)> commandHandler_;
  // Appends to a log pane collected within one drain; GUI thread only.
  std::unique_ptr<PlainTextEditBox> pendingEdit_;
  WindowHandle pendingEditWindow_ = kNoWindow;

  // queueLock_ guards queue_ (and the texts of its tasks), drainPosted_, drainDelayed_,
  // ended_'s changes and every Waiter::done;
  // finished_ is signalled when a waited-for task has run or the dialog has ended,
  // posted_ when a request is queued (WaitWhileServing sleeps on it).
  std::mutex queueLock_;
  std::condition_variable finished_;
  std::condition_variable posted_;
  std::deque<Task> queue_;
  bool drainPosted_ = false;
  bool drainDelayed_ = false;  // the drain posted waits kBlindDrainDelay
  std::atomic<bool> ended_{false};
};

}  // namespace sondmark
