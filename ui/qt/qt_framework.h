// The Qt window framework of the program: creates the application object (on the
// offscreen platform when there is no display, or when the display named cannot be
// reached: a batch run then goes on there, while a window start fails with the reason),
// installs the Qt window operations and message boxes, and runs the main dialog modally.
#pragma once

#include <memory>

#include "app/start.h"

namespace sondmark {

std::unique_ptr<WindowFramework> MakeQtWindowFramework();

}  // namespace sondmark
