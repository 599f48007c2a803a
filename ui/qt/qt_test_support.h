// Test support for the Qt tests: the one application object of the test program (on
// the offscreen platform unless a display was asked for), and a fixture that runs each
// test in a temporary home and working folder with the Qt window operations installed.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/qt_window_ops.h"
#include "testing/test_env.h"
#include "ui/controls.h"
#include "ui/qt/main_dialog.h"

namespace sondmark::testing {

// The application object, made on first use on the calling (main) thread. It is never
// destroyed: it lives until the test program exits.
inline QApplication& TestApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  const char* display = std::getenv("DISPLAY");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && (display == nullptr || display[0] == '\0')) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

// Processes events until done() holds or timeoutMs passed; returns done().
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// The controls that the layout places with room of their own: the template's, the
// progress bar, the found count and the filter box, those not hidden (with onScreen: those shown on
// the screen, for a dialog on a display).
inline std::vector<QWidget*> PlacedControls(MainDialog& dialog, bool onScreen) {
  std::vector<QWidget*> all = dialog.ControlsInTemplateOrder();
  all.push_back(dialog.Control(IDC_PROGRESS));
  all.push_back(dialog.Control(IDC_FOUND_COUNT));
  all.push_back(dialog.Control(IDC_FILTER));
  std::vector<QWidget*> placed;
  for (QWidget* widget : all) {
    const bool shown = onScreen ? widget->isVisible() : !widget->isHidden();
    if (shown && !widget->geometry().isEmpty()) placed.push_back(widget);
  }
  return placed;
}

// SondmarkTest with the Qt window operations installed instead of the in-memory ones,
// and the working folder (where the settings file goes) set to the temporary home.
class QtTest : public SondmarkTest {
 protected:
  void SetUp() override {
    TestApplication();
    SondmarkTest::SetUp();
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());
    ops_ = std::make_unique<QtWindowOps>();
    SetWindowOps(ops_.get());
  }
  void TearDown() override {
    SetWindowOps(nullptr);
    ops_.reset();
    std::filesystem::current_path(oldCwd_);
    SondmarkTest::TearDown();
  }

  std::unique_ptr<QtWindowOps> ops_;

 private:
  std::filesystem::path oldCwd_;
};

}  // namespace sondmark::testing
