// Message boxes on a display: a modal Qt box with the caption as title and an OK button,
// shown by the GUI thread while the asking thread waits. Without a display (the offscreen
// platform) the default of platform/system.h stays: "caption: text" on standard error.
#pragma once

#include <QString>
#include <functional>
#include <string_view>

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

// Installs the Qt message box handler when QtHasDisplay(), else leaves the default.
// ops must outlive the handler: call RemoveQtMessageBoxes before destroying it. A box
// asked for by another thread after the dialog has ended goes to standard error, and so
// does every box while unattended() holds (a batch run: nobody is there to click). A box
// of the same caption and text as one already shown since the last
// ForgetShownMessageBoxes is not shown again (both scan passes meet an unreadable
// directory); it goes to standard error instead.
void InstallQtMessageBoxes(QtWindowOps& ops, std::function<bool()> unattended = {});
// Lets every box be shown once more; the window calls it when a check starts.
void ForgetShownMessageBoxes();
void RemoveQtMessageBoxes();

}  // namespace sondmark
