// The headless main dialog: the dialog procedure over the in-memory window, with the
// commands of worker threads queued for the main thread.
#include "ui/headless_dialog.h"

#include <chrono>
#include <utility>

#include "ui/layout.h"

namespace sondmark {

void HeadlessWindowOps::SetText(WindowHandle window, std::string text) {
  // Indexing the map would otherwise add an entry for a handle that names no window.
  if (window == kNoWindow) return;
  std::lock_guard lock(controlsLock_);
  controls_[window].text = std::move(text);
}

std::string HeadlessWindowOps::GetText(WindowHandle window) {
  std::lock_guard lock(controlsLock_);
  // Looking up with find keeps a read from adding an entry; a control never written reads as empty
  // text.
  const auto it = controls_.find(window);
  return it == controls_.end() ? std::string{} : it->second.text;
}

bool HeadlessWindowOps::IsChecked(WindowHandle window) {
  std::lock_guard lock(controlsLock_);
  const auto it = controls_.find(window);
  return it != controls_.end() && it->second.checked;
}

void HeadlessWindowOps::SetChecked(WindowHandle window, bool checked) {
  if (window == kNoWindow) return;
  std::lock_guard lock(controlsLock_);
  controls_[window].checked = checked;
}

void HeadlessWindowOps::Start(std::function<void(WindowHandle, int)> handler) {
  handler_ = std::move(handler);
  // Until this store the id equals no running thread's, so an earlier command is queued and waits
  // for serving to begin.
  dialogThread_.store(std::this_thread::get_id());
}

void HeadlessWindowOps::SendCommand(WindowHandle dialog, int commandId) {
  // Queuing here would deadlock: the dialog's thread would wait for a command that only it can
  // handle.
  if (std::this_thread::get_id() == dialogThread_.load()) {
    if (handler_) handler_(dialog, commandId);
    return;
  }
  std::unique_lock lock(lock_);
  if (stopped_) return;
  // With four commands queued before, this one becomes number 5 and its sender waits until
  // handled_ reaches 5.
  const std::uint64_t number = ++queued_;
  queue_.push_back(Command{dialog, commandId, number});
  queueChanged_.notify_all();
  handledChanged_.wait(lock, [&] { return handled_ >= number; });
}

void HeadlessWindowOps::HandleQueued() {
  std::unique_lock lock(lock_);
  while (!queue_.empty()) {
    const Command command = queue_.front();
    queue_.pop_front();
    // The handler runs unlocked because it may itself serve the queue, and lock_ cannot be taken
    // twice by one thread.
    lock.unlock();
    if (handler_) handler_(command.dialog, command.id);
    lock.lock();
    handled_ = command.number;
    handledChanged_.notify_all();
  }
}

void HeadlessWindowOps::Serve(const std::function<bool()>& stop) {
  for (;;) {
    HandleQueued();
    // Asked only once the queue is empty, so commands queued behind the one that ends the dialog
    // are still handled.
    if (stop()) return;
    std::unique_lock lock(lock_);
    // The timeout matters because stop() can turn true without a notification.
    queueChanged_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !queue_.empty(); });
  }
}

void HeadlessWindowOps::WaitWhileServing(const std::function<bool()>& done) {
  if (std::this_thread::get_id() != dialogThread_.load()) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  Serve(done);
}

void HeadlessWindowOps::Stop() {
  std::lock_guard lock(lock_);
  stopped_ = true;
  // Commands still queued are dropped: their senders go on.
  queue_.clear();
  // With 7 queued and 4 handled, this releases the senders of 5, 6 and 7 together.
  handled_ = queued_;
  handledChanged_.notify_all();
}

HeadlessFramework::~HeadlessFramework() {
  if (!installed_) return;
  ops_.Stop();
  SetDialogHost(nullptr);
  SetWindowOps(nullptr);
}

bool HeadlessFramework::Initialise(int&, char**, bool) {
  SetWindowOps(&ops_);
  installed_ = true;
  return true;
}

void HeadlessFramework::RunMainDialog() {
  ops_.Start([](WindowHandle dialog, int id) {
    Dlg_Proc(dialog, WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
  });
  // Handler and host must be in place before WM_INITDIALOG, which can already start a check.
  SetDialogHost(this);
  Dlg_Proc(kDialogHandle, WM_INITDIALOG, 0, 0);
  ops_.Serve([this] {
    std::lock_guard lock(lock_);
    return ended_;
  });
  // As a window layer does when its dialog goes away: no worker may wait for it any
  // more. This dialog is never laid out, so no pass can be running.
  ops_.Stop();
  SetDialogHost(nullptr);
}

void HeadlessFramework::EndDialog(int) {
  std::lock_guard lock(lock_);
  // Only marks the end; the serving loop notices after the current handler has returned.
  ended_ = true;
}

}  // namespace sondmark
