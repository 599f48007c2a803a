// The Qt window framework: the application object, the window operations and the
// message boxes, and the modal run of the main dialog.
#include "ui/qt/qt_framework.h"

#include <QApplication>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_window_ops.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/main_dialog.h"

namespace sondmark {

namespace {

QtMessageHandler PreviousMessageHandler = nullptr;

// Drops two notices that Qt prints on every headless start and that say nothing about
// the program (batch mode's standard error is left for its own messages); passes on
// everything else.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg) {
    if (message.contains(QLatin1String("does not support propagateSizeHints")) ||
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
      return;
    }
  }
  if (PreviousMessageHandler != nullptr) PreviousMessageHandler(type, context, message);
}

bool EnvironmentHas(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

class QtWindowFramework final : public WindowFramework {
 public:
  ~QtWindowFramework() override {
    RemoveQtMessageBoxes();
    ops_.reset();
    app_.reset();
  }

  bool Initialise(int& argc, char** argv) override {
    if (QCoreApplication::instance() == nullptr) {
      ChoosePlatform();
      PreviousMessageHandler = qInstallMessageHandler(FilterQtMessages);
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
    QApplication::setApplicationName(QStringLiteral("Sondmark"));
    QApplication::setApplicationVersion(QStringLiteral(SONDMARK_VERSION_TEXT));
    QGuiApplication::setDesktopFileName(QStringLiteral("sondmark"));
    QApplication::setWindowIcon(SondmarkIcon());
    ops_ = std::make_unique<QtWindowOps>();
    SetWindowOps(ops_.get());
    InstallQtMessageBoxes(*ops_);
    return true;
  }

  void RunMainDialog() override {
    if (!ops_) return;
    MainDialog dialog(*ops_);
    dialog.Run();
  }

 private:
  // Without a display the offscreen platform runs everything, batch mode included.
  // With one and no platform chosen by the user, the offscreen platform is the
  // fallback for a display that cannot be reached (a stale DISPLAY over ssh).
  static void ChoosePlatform() {
    const bool x11 = EnvironmentHas("DISPLAY");
    const bool wayland = EnvironmentHas("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!EnvironmentHas("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    }
  }

  int argc_ = 0;
  std::vector<char*> argv_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QtWindowOps> ops_;
};

}  // namespace

std::unique_ptr<WindowFramework> MakeQtWindowFramework() {
  return std::make_unique<QtWindowFramework>();
}

}  // namespace sondmark
