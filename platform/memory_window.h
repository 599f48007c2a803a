// An in-memory implementation of the window operations: every control is a record of
// its text, check state, edit-box contents and list rows, and every text set is kept in
// order. Tests and benchmarks read them back.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace sondmark {

class MemoryWindowOps final : public WindowOps {
 public:
  struct Control {
    std::string text;
    bool checked = false;
    std::size_t limit = 0;      // LimitEditText; 0 when never set
    std::vector<ListRow> rows;  // the results list's items
    int x = 0, y = 0, width = 0, height = 0;
    int scrolls = 0;  // lines scrolled by the log's append
  };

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
  void Flush() override {}
  // Polls done() every millisecond; requests of other threads need no serving here.
  void WaitWhileServing(const std::function<bool()>& done) override;

  // A copy of a control's record (an empty record for a window never touched).
  Control Get(WindowHandle window) const;
  // Every SetText request in order, as "<id>=<text>" (for tests of counter sequences).
  std::vector<std::string> TextHistory() const;
  // Sets the client size that ClientSize reports for a window.
  void SetClientSize(WindowHandle window, int width, int height);
  // The handler of SendCommand, run on the calling thread; none by default.
  void SetCommandHandler(std::function<void(WindowHandle, int)> handler);
  // Forgets every control and the history.
  void Reset();

 private:
  // Guards controls_, history_ and commandHandler_.
  mutable std::mutex lock_;
  std::map<WindowHandle, Control> controls_;
  std::vector<std::string> history_;
  std::function<void(WindowHandle, int)> commandHandler_;
};

}  // namespace sondmark
