// The modal message box of the Qt layer and its hand-over to the GUI thread.
#include "platform/qt/qt_message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "platform/system.h"

namespace sondmark {

namespace {

void ShowQtBox(const std::string& caption, const std::string& text) {
  QString body = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(QMessageBox::NoIcon,
                  QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                  body.trimmed(), QMessageBox::Ok);
  box.exec();
}

void WriteToStandardError(const std::string& caption, const std::string& text) {
  std::string line = caption + ": " + text;
  if (line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool QtHasDisplay() {
  if (QGuiApplication::instance() == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void InstallQtMessageBoxes(QtWindowOps& ops) {
  if (!QtHasDisplay()) return;
  SetMessageBoxHandler([&ops](std::string_view caption, std::string_view text) {
    std::string captionText(caption);
    std::string bodyText(text);
    if (ops.IsGuiThread()) {
      ShowQtBox(captionText, bodyText);
      return;
    }
    // The task keeps its own copies: a box still open when the dialog ends outlives
    // the wait of the thread that asked for it.
    if (!ops.RunAndWait([captionText, bodyText] { ShowQtBox(captionText, bodyText); })) {
      WriteToStandardError(captionText, bodyText);
    }
  });
}

void RemoveQtMessageBoxes() { SetMessageBoxHandler({}); }

}  // namespace sondmark
