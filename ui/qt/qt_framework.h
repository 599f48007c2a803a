// The Qt window framework of the program: creates the application object (on the
// offscreen platform when there is no display), installs the Qt window operations and
// message boxes, and runs the main dialog modally.
#pragma once

#include <memory>

#include "app/start.h"

namespace sondmark {

std::unique_ptr<WindowFramework> MakeQtWindowFramework();

}  // namespace sondmark
