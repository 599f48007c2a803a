// The window operations that the program's parts use to reach the main dialog and its
// controls, whatever thread they run on. The Qt layer implements them on the GUI thread;
// MemoryWindowOps (memory_window.h) implements them in memory for tests and benchmarks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondmark {

// A window is named by the control id of the main dialog (the IDC_ values of
// ui/controls.h), by kDialogHandle for the dialog itself, or kNoWindow for none.
using WindowHandle = int;
inline constexpr WindowHandle kNoWindow = 0;
inline constexpr WindowHandle kDialogHandle = 101;

// The slot of the main dialog's results list, through which the window logic's threads
// reach it. Stored at the dialog's start; kNoWindow until then.
extern std::atomic<WindowHandle> ResultsListWindow;

// One line of the results list: its columns as shown, and the file's modification time
// in whole seconds since the epoch (none where the catalogue did not give it), which the
// window shows in the locale's form.
struct ListRow {
  std::string dirpath;
  std::string filename;
  std::string size;
  std::optional<std::int64_t> mtime = std::nullopt;
};

// The edit-control requests that the log pane's append is made of. An implementation
// works on one edit box and is used only on the thread that owns that box. Positions and
// lengths are in characters.
class EditBox {
 public:
  virtual ~EditBox() = default;
  virtual std::size_t TextLength() const = 0;
  // Selects [start, end); an end past the text selects up to its end.
  virtual void SetSel(std::size_t start, std::size_t end) = 0;
  virtual void ReplaceSel(std::string_view text) = 0;
  virtual void LineScroll(int lines) = 0;
};

// Appends one log line to an edit box: when the box holds more than 10,000 characters
// its older half (length / 2, rounded down) is cut first; then the line goes at the end,
// the selection is put at the end and the box scrolls down one line.
void AppendLineToEditBox(EditBox& box, std::string_view line);

// The operations. Requests that change a window may return before the window has
// carried them out, but the requests of one thread are carried out in the order that
// thread made them; requests that return something (and SendCommand, Flush) wait for
// the window's thread and see every earlier request of the calling thread done. No
// caller may make a waiting request while holding a lock that the window's thread takes.
// Requests naming kNoWindow, an unknown window, or a window of the wrong kind do nothing
// (the dialog is no edit box: edit requests to kDialogHandle are ignored).
class WindowOps {
 public:
  virtual ~WindowOps() = default;

  virtual void SetText(WindowHandle window, std::string text) = 0;
  // The window's text; empty for kNoWindow or an unknown window.
  virtual std::string GetText(WindowHandle window) = 0;
  virtual bool IsChecked(WindowHandle window) = 0;
  virtual void SetChecked(WindowHandle window, bool checked) = 0;

  // The log pane's append (AppendLineToEditBox) carried out on the window's thread.
  virtual void AppendToEdit(WindowHandle window, std::string line) = 0;
  // Limits how many characters the user may type into an edit box.
  virtual void LimitEditText(WindowHandle window, std::size_t characters) = 0;

  // The results list: remove every item; append rows at the end, in order.
  virtual void ListDeleteAll(WindowHandle list) = 0;
  virtual void ListAppendRows(WindowHandle list, std::vector<ListRow> rows) = 0;

  // Moves a control (pixels of the dialog's client area), without immediate repaint.
  virtual void MoveWindow(WindowHandle window, int x, int y, int width, int height) = 0;
  // Marks a window for repainting, erasing its background when erase is set.
  virtual void Invalidate(WindowHandle window, bool erase) = 0;
  // Width and height of a window's client area in pixels; {0, 0} when unknown.
  virtual std::pair<int, int> ClientSize(WindowHandle window) = 0;

  // Sends the dialog a command (WM_COMMAND with this control id) and waits until the
  // dialog's thread has handled it.
  virtual void SendCommand(WindowHandle dialog, int commandId) = 0;

  // Waits until every request made so far by the calling thread has been carried out.
  virtual void Flush() = 0;

  // Waits until done() returns true. Called on the window's thread (the main thread), it
  // keeps carrying out the requests of other threads meanwhile, so that a worker that
  // waits for the window can still finish. done() is polled; it must be cheap.
  virtual void WaitWhileServing(const std::function<bool()>& done) = 0;
};

// Window operations for no window: every request does nothing, every answer is empty, and
// WaitWhileServing polls done every millisecond. Windows() gives these while none are
// installed; a benchmark derives from it to count the requests it cares about.
class NoWindowOps : public WindowOps {
 public:
  void SetText(WindowHandle, std::string) override {}
  std::string GetText(WindowHandle) override { return {}; }
  bool IsChecked(WindowHandle) override { return false; }
  void SetChecked(WindowHandle, bool) override {}
  void AppendToEdit(WindowHandle, std::string) override {}
  void LimitEditText(WindowHandle, std::size_t) override {}
  void ListDeleteAll(WindowHandle) override {}
  void ListAppendRows(WindowHandle, std::vector<ListRow>) override {}
  void MoveWindow(WindowHandle, int, int, int, int) override {}
  void Invalidate(WindowHandle, bool) override {}
  std::pair<int, int> ClientSize(WindowHandle) override { return {0, 0}; }
  void SendCommand(WindowHandle, int) override {}
  void Flush() override {}
  void WaitWhileServing(const std::function<bool()>& done) override;
};

// Window operations that pass every request on to inner, for a wrapper that watches or
// changes a few of them (it overrides those and calls this class for the rest). inner is
// not owned and must outlive the wrapper.
class ForwardingWindowOps : public WindowOps {
 public:
  explicit ForwardingWindowOps(WindowOps& inner) : inner_(inner) {}

  void SetText(WindowHandle window, std::string text) override {
    inner_.SetText(window, std::move(text));
  }
  std::string GetText(WindowHandle window) override { return inner_.GetText(window); }
  bool IsChecked(WindowHandle window) override { return inner_.IsChecked(window); }
  void SetChecked(WindowHandle window, bool checked) override {
    inner_.SetChecked(window, checked);
  }
  void AppendToEdit(WindowHandle window, std::string line) override {
    inner_.AppendToEdit(window, std::move(line));
  }
  void LimitEditText(WindowHandle window, std::size_t characters) override {
    inner_.LimitEditText(window, characters);
  }
  void ListDeleteAll(WindowHandle list) override { inner_.ListDeleteAll(list); }
  void ListAppendRows(WindowHandle list, std::vector<ListRow> rows) override {
    inner_.ListAppendRows(list, std::move(rows));
  }
  void MoveWindow(WindowHandle window, int x, int y, int width, int height) override {
    inner_.MoveWindow(window, x, y, width, height);
  }
  void Invalidate(WindowHandle window, bool erase) override { inner_.Invalidate(window, erase); }
  std::pair<int, int> ClientSize(WindowHandle window) override { return inner_.ClientSize(window); }
  void SendCommand(WindowHandle dialog, int commandId) override {
    inner_.SendCommand(dialog, commandId);
  }
  void Flush() override { inner_.Flush(); }
  void WaitWhileServing(const std::function<bool()>& done) override {
    inner_.WaitWhileServing(done);
  }

 private:
  WindowOps& inner_;
};

// The process-wide window operations: the ones installed with SetWindowOps, else ones
// that stand for no window (requests do nothing, answers are empty). Not owned by the
// caller.
WindowOps& Windows();
// Installs ops (not owned; must outlive its use); nullptr removes them again.
void SetWindowOps(WindowOps* ops);

}  // namespace sondmark
