// Message boxes on a display: a modal Qt box with the caption as title and an OK button,
// shown by the GUI thread while the asking thread waits. Without a display (the offscreen
// platform) the default of platform/system.h stays: "caption: text" on standard error.
#pragma once

#include "platform/qt/qt_window_ops.h"

namespace sondmark {

// True when the running Qt platform shows windows to a user (not offscreen or minimal).
bool QtHasDisplay();

// Installs the Qt message box handler when QtHasDisplay(), else leaves the default.
// ops must outlive the handler: call RemoveQtMessageBoxes before destroying it. A box
// asked for by another thread after the dialog has ended goes to standard error.
void InstallQtMessageBoxes(QtWindowOps& ops);
void RemoveQtMessageBoxes();

}  // namespace sondmark
