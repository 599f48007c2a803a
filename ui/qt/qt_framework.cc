// The Qt window framework: the application object, the window operations and the
// message boxes, and the modal run of the main dialog.
#include "ui/qt/qt_framework.h"

#include <QApplication>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "app/start.h"
#include "platform/console.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_window_ops.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/main_dialog.h"

namespace sondmark {

namespace {

// What FilterQtMessages works with. Qt's message handler is a plain function pointer
// with no room for a context, so this one object is process-wide; it is written on the
// GUI thread before the handler is installed.
struct QtMessageFilter {
  // The handler that was installed before ours; it gets every message we do not drop.
  QtMessageHandler previous = nullptr;
  // Set while the program chose the platforms to try, the offscreen one last: a display
  // that cannot be reached is then no failure of Qt's to report, since the program says
  // itself what it means (a batch run goes on without it, the window cannot open).
  bool quietPlatformFallback = false;
};
QtMessageFilter TheMessageFilter;

// Drops the notices that Qt prints on every headless start, and those of a display that
// could not be reached while the offscreen platform stands behind it; they say nothing
// about the program (batch mode's standard error is left for its own messages). Passes
// on everything else.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg) {
    if (message.contains(QLatin1String("does not support propagateSizeHints")) ||
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
      return;
    }
    if (TheMessageFilter.quietPlatformFallback &&
        (message.startsWith(QLatin1String("could not connect to display")) ||
         message.startsWith(QLatin1String("Failed to create wl_display")) ||
         message.startsWith(QLatin1String("Could not load the Qt platform plugin")))) {
      return;
    }
  }
  if (TheMessageFilter.previous != nullptr) TheMessageFilter.previous(type, context, message);
}

bool EnvironmentHas(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

class QtWindowFramework final : public WindowFramework {
 public:
  ~QtWindowFramework() override {
    // The jobs end while the window operations they use still exist.
    DialogJobs().StopAllJobs();
    boxes_.reset();
    ops_.reset();
    app_.reset();
  }

  bool Initialise(int& argc, char** argv, bool windowNeeded) override {
    failure_.clear();
    if (QCoreApplication::instance() == nullptr) {
      ChoosePlatform();
      TheMessageFilter.previous = qInstallMessageHandler(FilterQtMessages);
      // Qt keeps a reference to the count and may drop the arguments it reads
      // itself, so it gets copies that live as long as the application object.
      argc_ = argc;
      argv_.assign(argv, argv + argc);
      argv_.push_back(nullptr);
      try {
        app_ = std::make_unique<QApplication>(argc_, argv_.data());
      } catch (const std::exception&) {
        return false;
      }
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    if (windowNeeded && TheMessageFilter.quietPlatformFallback &&
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
      // The display named could not be reached: a window there would be one that nobody
      // sees and nobody can close.
      failure_ = "cannot open a window on " + NamedDisplays();
      return false;
    }
    QApplication::setApplicationName(QStringLiteral("Sondmark"));
    QApplication::setApplicationVersion(QStringLiteral(SONDMARK_VERSION_TEXT));
    QGuiApplication::setDesktopFileName(QStringLiteral("sondmark"));
    QApplication::setWindowIcon(SondmarkIcon());
    ops_ = std::make_unique<QtWindowOps>();
    SetWindowOps(ops_.get());
    // A batch run (directories on the command line) has nobody to click a box away: its
    // messages go to standard error, as they do without a display.
    boxes_.reset();
    boxes_ = std::make_unique<QtMessageBoxes>(*ops_, [this] {
      const Jobs& jobs = DialogJobs();
      return jobs.BatchMode() || !jobs.CommandLine().directoryA.empty();
    });
    return true;
  }

  std::string FailureText() const override { return failure_; }

  void RunMainDialog() override {
    if (!ops_) return;
    MainDialog dialog(*ops_, DialogJobs());
    dialog.SetMessageBoxes(boxes_.get());
    dialog.Run();
  }

 private:
  // Without a display the offscreen platform runs everything, batch mode included.
  // With one and no platform chosen by the user, the offscreen platform is the
  // fallback for a display that cannot be reached (a stale DISPLAY over ssh).
  static void ChoosePlatform() {
    const bool x11 = EnvironmentHas("DISPLAY");
    const bool wayland = EnvironmentHas("WAYLAND_DISPLAY");
    TheMessageFilter.quietPlatformFallback = false;
    if (!x11 && !wayland) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!EnvironmentHas("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
      TheMessageFilter.quietPlatformFallback = true;
    }
  }

  // The displays that the environment names, for the failure line: "display ':0'",
  // "Wayland display 'wayland-0'" or both.
  static std::string NamedDisplays() {
    std::string named;
    if (EnvironmentHas("WAYLAND_DISPLAY")) {
      named = "Wayland display '" + EscapeText(std::getenv("WAYLAND_DISPLAY")) + "'";
    }
    if (EnvironmentHas("DISPLAY")) {
      named += (named.empty() ? "" : " or ") + std::string("display '") +
               EscapeText(std::getenv("DISPLAY")) + "'";
    }
    return named;
  }

  int argc_ = 0;
  std::vector<char*> argv_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QtWindowOps> ops_;
  // The boxes of this framework's windows; destroyed before ops_, which they use.
  std::unique_ptr<QtMessageBoxes> boxes_;
  std::string failure_;  // why the last Initialise failed, or empty
};

}  // namespace

std::unique_ptr<WindowFramework> MakeQtWindowFramework() {
  return std::make_unique<QtWindowFramework>();
}

}  // namespace sondmark
