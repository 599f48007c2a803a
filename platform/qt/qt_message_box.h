// Message boxes on a display: a modal Qt box with the caption as title and an OK button,
// shown by the GUI thread while the asking thread waits. Without a display (the offscreen
// platform) the default of platform/system.h stays: "caption: text" on standard error.
#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/qt/qt_window_ops.h"

namespace sondmark {

// What a box shows for the program's caption and text: a title that names the operation
// in plain words ("Reading directory" for the directory reader's failures) and the text
// with the routine's name left out. Captions without a wording of their own stay.
// The log keeps the program's own texts; only the box is worded for the user.
struct UserMessage {
  QString title;
  QString text;
};
UserMessage UserMessageOf(std::string_view caption, std::string_view text);

// True when the running Qt platform shows windows to a user (not offscreen or minimal).
bool QtHasDisplay();

// The message boxes of a window on a display. While it lives, and when QtHasDisplay(), its
// handler shows the boxes that ShowMessageBox asks for; otherwise the default stays. ops
// must outlive it. A box asked for by another thread after the dialog has ended goes to
// standard error, and so does every box while unattended() holds (a batch run: nobody is
// there to click). A box of the same caption and text as one already shown since the last
// ForgetShown is not shown again (both scan passes meet an unreadable directory); it goes
// to standard error instead. One at a time: the handler is the process's one.
class QtMessageBoxes {
 public:
  explicit QtMessageBoxes(QtWindowOps& ops, std::function<bool()> unattended = {});
  // Puts the default handler back.
  ~QtMessageBoxes();
  QtMessageBoxes(const QtMessageBoxes&) = delete;
  QtMessageBoxes& operator=(const QtMessageBoxes&) = delete;

  // Lets every box be shown once more; the window calls it when a check starts.
  void ForgetShown();

 private:
  // True the first time this box is asked for since the last ForgetShown.
  bool FirstShowing(const std::string& caption, const std::string& text);

  // shownLock_ guards shown_: the caption and text of every box shown since the last
  // ForgetShown. Taken by the threads that ask for boxes.
  std::mutex shownLock_;
  std::set<std::pair<std::string, std::string>> shown_;
  bool installed_ = false;
};

}  // namespace sondmark
