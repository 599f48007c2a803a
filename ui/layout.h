// Layout of the main dialog: a pass places the log pane, the results list, the buttons
// of the bottom row and the top row for a client size. Every pass runs on a worker
// thread of its own; the most recent size wins.
#pragma once

#include <atomic>

#include "platform/window.h"

namespace sondmark {

// What one pass is given.
struct LayoutRequest {
  WindowHandle dialog = kNoWindow;
  int width = 0;   // client width in pixels
  int height = 0;  // client height in pixels
};

// The horizontal dialog base unit of the system font in pixels; the window layer sets it
// at start (8 until then).
extern std::atomic<int> DialogBaseUnitX;

// Starts a pass for this client size on a new worker thread and returns at once.
void StartLayoutForSize(WindowHandle dialog, int width, int height);
// Starts a pass for the dialog's current client size, then marks the dialog for
// repainting without erasing. Returns at once.
void StartLayoutThread(WindowHandle dialog);
// The pass itself: moves the controls through the window operations.
void LayoutControls(const LayoutRequest& request);
// Waits until no pass runs and lets no new pass start; for the dialog's destruction.
void StopLayoutPasses();

}  // namespace sondmark
