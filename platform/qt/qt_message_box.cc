// The modal message box of the Qt layer and its hand-over to the GUI thread.
#include "platform/qt/qt_message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/system.h"

namespace sondmark {

UserMessage UserMessageOf(std::string_view caption, std::string_view text) {
  // The program names some failures by the routine that met them; the box names the
  // operation instead, and its text says what could not be done.
  struct Wording {
    std::string_view caption;  // as the program gives it
    std::string_view title;    // what the box shows
    std::string_view lead;     // replaces "Error from <caption> " at the text's start
  };
  static constexpr Wording kWordings[] = {
      {"FindFirstFileW", "Reading directory", "Could not read the directory "},
      {"CalcCheckSumAndUpdate - ", "Computing checksum", "Could not compute the checksum of "},
      {"SQL Error", "Catalogue", ""},
      {"here", "Sondmark", ""},
  };
  UserMessage message{QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))};
  message.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  message.text = message.text.trimmed();
  for (const Wording& wording : kWordings) {
    if (caption != wording.caption) continue;
    message.title =
        QString::fromUtf8(wording.title.data(), static_cast<qsizetype>(wording.title.size()));
    const QString from = QStringLiteral("Error from ") +
                         QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    if (!wording.lead.empty() && message.text.startsWith(from)) {
      QString rest = message.text.mid(from.size());
      if (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
      message.text =
          QString::fromUtf8(wording.lead.data(), static_cast<qsizetype>(wording.lead.size())) +
          rest;
    }
    break;
  }
  return message;
}

namespace {

void ShowQtBox(const std::string& caption, const std::string& text) {
  const UserMessage message = UserMessageOf(caption, text);
  QMessageBox box(QMessageBox::Warning, message.title, message.text, QMessageBox::Ok);
  box.exec();
}

// The box's text as a line on standard error, escaped as ShowMessageBox's default writes it.
void WriteToStandardError(const std::string& caption, const std::string& text) {
  std::string line = EscapeText(caption) + ": " + EscapeInsideLineEnds(text);
  if (line.back() != '\n') line.push_back('\n');
  WriteStandardError(line);
}

}  // namespace

bool QtMessageBoxes::FirstShowing(const std::string& caption, const std::string& text) {
  std::lock_guard lock(shownLock_);
  return shown_.emplace(caption, text).second;
}

void QtMessageBoxes::ForgetShown() {
  std::lock_guard lock(shownLock_);
  shown_.clear();
}

bool QtHasDisplay() {
  if (QGuiApplication::instance() == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QtMessageBoxes::QtMessageBoxes(QtWindowOps& ops, std::function<bool()> unattended) {
  if (!QtHasDisplay()) return;
  installed_ = true;
  SetMessageBoxHandler([this, &ops, unattended = std::move(unattended)](std::string_view caption,
                                                                        std::string_view text) {
    std::string captionText(caption);
    std::string bodyText(text);
    if ((unattended && unattended()) || !FirstShowing(captionText, bodyText)) {
      WriteToStandardError(captionText, bodyText);
      return;
    }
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

QtMessageBoxes::~QtMessageBoxes() {
  if (installed_) SetMessageBoxHandler({});
}

}  // namespace sondmark
