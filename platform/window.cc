// The log pane's append rule, the in-memory window operations, the results list's slot, and the
// process-wide slot of the installed window operations (none: no window at all).
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/memory_window.h"

namespace sondmark {

// Process-wide with the window operations whose slot it names: the process runs one
// dialog, with one results list, which the window logic fills from any thread.
std::atomic<WindowHandle> ResultsListWindow{kNoWindow};

void AppendLineToEditBox(EditBox& box, std::string_view line) {
  const std::size_t length = box.TextLength();
  // The check comes before the append, so the box can end up above the limit by the length of a
  // line. At 10,000 nothing is cut; at 10,001 the first 5,000 go and 5,001 stay.
  if (length > 10000) {
    box.SetSel(0, length / 2);
    box.ReplaceSel("");
  }
  // The length is read again because the cut above may have shortened the text.
  const std::size_t end = box.TextLength();
  box.SetSel(end, end);
  box.ReplaceSel(line);
  // Asked of the box rather than worked out from line.size(), since the box may count characters
  // while line is measured in bytes.
  const std::size_t newEnd = box.TextLength();
  box.SetSel(newEnd, newEnd);
  box.LineScroll(1);
}

namespace {

// A string seen as an edit box, with positions in bytes moved back to a UTF-8
// character boundary so that a cut never splits a character.
class StringEditBox final : public EditBox {
 public:
  // Holds references only: the text and the scroll count must outlive the box.
  StringEditBox(std::string& text, int& scrolls) : text_(text), scrolls_(scrolls) {}
  std::size_t TextLength() const override { return text_.size(); }
  void SetSel(std::size_t start, std::size_t end) override {
    start_ = Boundary(std::min(start, text_.size()));
    end_ = Boundary(std::min(end, text_.size()));
    // A reversed range becomes an empty selection at start, so the length passed to replace cannot
    // wrap below zero.
    if (end_ < start_) end_ = start_;
  }
  void ReplaceSel(std::string_view text) override {
    text_.replace(start_, end_ - start_, text);
    // Leaves an empty selection just after the inserted text, as a following replacement would
    // otherwise use stale positions.
    start_ = end_ = start_ + text.size();
  }
  void LineScroll(int lines) override { scrolls_ += lines; }

 private:
  std::size_t Boundary(std::size_t pos) const {
    // Continuation bytes have the form 10xxxxxx. In "aé" position 2 falls inside the é and moves
    // back to 1; the end of the text is already a boundary and is not read.
    while (pos > 0 && pos < text_.size() &&
           (static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) {
      --pos;
    }
    return pos;
  }
  std::string& text_;
  int& scrolls_;
  std::size_t start_ = 0, end_ = 0;
};

// Any handle but kNoWindow passes; a control's entry is made by the first request that writes to
// it.
bool IsWindow(WindowHandle window) { return window != kNoWindow; }

}  // namespace

void MemoryWindowOps::SetText(WindowHandle window, std::string text) {
  if (!IsWindow(window)) return;
  std::lock_guard lock(lock_);
  // Recorded before text is moved away below. Setting window 7 to "ok" adds "7=ok"; lines added by
  // AppendToEdit are not recorded.
  history_.push_back(std::to_string(window) + "=" + text);
  controls_[window].text = std::move(text);
}

std::string MemoryWindowOps::GetText(WindowHandle window) {
  std::lock_guard lock(lock_);
  // Uses find because operator[] would create an entry for a window that was merely asked about.
  const auto it = controls_.find(window);
  return it == controls_.end() ? std::string{} : it->second.text;
}

bool MemoryWindowOps::IsChecked(WindowHandle window) {
  std::lock_guard lock(lock_);
  const auto it = controls_.find(window);
  return it != controls_.end() && it->second.checked;
}

void MemoryWindowOps::SetChecked(WindowHandle window, bool checked) {
  if (!IsWindow(window)) return;
  std::lock_guard lock(lock_);
  controls_[window].checked = checked;
}

void MemoryWindowOps::AppendToEdit(WindowHandle window, std::string line) {
  if (!IsWindow(window) || window == kDialogHandle) return;
  std::lock_guard lock(lock_);
  Control& control = controls_[window];
  // The box refers straight into the map entry, so it must not be used after lock_ is released.
  StringEditBox box(control.text, control.scrolls);
  AppendLineToEditBox(box, line);
}

void MemoryWindowOps::LimitEditText(WindowHandle window, std::size_t characters) {
  if (!IsWindow(window) || window == kDialogHandle) return;
  std::lock_guard lock(lock_);
  // The limit is only stored; AppendToEdit does not apply it.
  controls_[window].limit = characters;
}

void MemoryWindowOps::ListDeleteAll(WindowHandle list) {
  if (!IsWindow(list)) return;
  std::lock_guard lock(lock_);
  controls_[list].rows.clear();
}

void MemoryWindowOps::ListAppendRows(WindowHandle list, std::vector<ListRow> rows) {
  if (!IsWindow(list)) return;
  std::lock_guard lock(lock_);
  auto& target = controls_[list].rows;
  // An empty list takes over the whole vector instead of moving the rows one by one.
  if (target.empty()) {
    target = std::move(rows);
  } else {
    target.insert(target.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
  }
}

void MemoryWindowOps::MoveWindow(WindowHandle window, int x, int y, int width, int height) {
  if (!IsWindow(window)) return;
  std::lock_guard lock(lock_);
  Control& control = controls_[window];
  control.x = x;
  control.y = y;
  control.width = width;
  control.height = height;
}

void MemoryWindowOps::Invalidate(WindowHandle, bool) {}

std::pair<int, int> MemoryWindowOps::ClientSize(WindowHandle window) {
  std::lock_guard lock(lock_);
  const auto it = controls_.find(window);
  if (it == controls_.end()) return {0, 0};
  // These are the fields that MoveWindow and SetClientSize write, so moving a control also sets
  // its client size.
  return {it->second.width, it->second.height};
}

void MemoryWindowOps::SetClientSize(WindowHandle window, int width, int height) {
  std::lock_guard lock(lock_);
  controls_[window].width = width;
  controls_[window].height = height;
}

void MemoryWindowOps::SendCommand(WindowHandle dialog, int commandId) {
  std::function<void(WindowHandle, int)> handler;
  {
    std::lock_guard lock(lock_);
    // The handler runs on the calling thread after the lock is released, so it can call SetText
    // and the other operations, which take lock_ themselves.
    handler = commandHandler_;
  }
  if (handler) handler(dialog, commandId);
}

// Other threads' requests run on those threads, so there is nothing to serve here. done() is
// called without lock_ and may therefore query the controls.
void MemoryWindowOps::WaitWhileServing(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Returns a copy, which later requests do not change; an unknown window gives a default Control.
MemoryWindowOps::Control MemoryWindowOps::Get(WindowHandle window) const {
  std::lock_guard lock(lock_);
  const auto it = controls_.find(window);
  return it == controls_.end() ? Control{} : it->second;
}

std::vector<std::string> MemoryWindowOps::TextHistory() const {
  std::lock_guard lock(lock_);
  return history_;
}

void MemoryWindowOps::SetCommandHandler(std::function<void(WindowHandle, int)> handler) {
  std::lock_guard lock(lock_);
  commandHandler_ = std::move(handler);
}

void MemoryWindowOps::Reset() {
  std::lock_guard lock(lock_);
  controls_.clear();
  history_.clear();
  commandHandler_ = nullptr;
}

void NoWindowOps::WaitWhileServing(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// The window operations while none are installed: there is no window. The in-memory
// window is only ever installed on purpose (by tests and benchmarks), never taken in
// silence.
WindowOps& DefaultWindowOps() {
  static NoWindowOps ops;
  return ops;
}
// Process-wide: the window layer installs its operations once for the one dialog of the
// process, and the window logic's threads reach that dialog through them.
std::atomic<WindowOps*> InstalledWindowOps{nullptr};

}  // namespace

WindowOps& Windows() {
  // The acquire pairs with the release in SetWindowOps, so a thread that sees the pointer also
  // sees the object fully built.
  WindowOps* ops = InstalledWindowOps.load(std::memory_order_acquire);
  return ops != nullptr ? *ops : DefaultWindowOps();
}

// Does not wait for threads that already got the earlier operations from Windows(); that object
// must live until they are done with it.
void SetWindowOps(WindowOps* ops) { InstalledWindowOps.store(ops, std::memory_order_release); }

}  // namespace sondmark
