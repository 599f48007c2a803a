// The window on a real X display (a virtual one in CI, see ui/qt/screenshot_test.sh):
// after a comparison run through GO, the window is captured from the screen and saved as
// screenshots/main_dialog.png beside the test program; the test checks the window's size,
// the rows of the results list and the buttons' colours at known points. A worker's
// message box is shown as a modal box there too. Skipped on the offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QTreeView>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_testing.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/results_model.h"
#include "platform/system.h"
#include "ui/controls.h"
#include "ui/layout.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/qt_test_support.h"

namespace sondmark {
namespace {

using testing::ProcessEventsUntil;
using testing::QtTest;

class ScreenshotTest : public QtTest {
 protected:
  void SetUp() override {
    testing::TestApplication();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs an X display (platform is "
                   << QGuiApplication::platformName().toStdString() << ")";
    }
    QtTest::SetUp();
    setUp_ = true;
  }
  void TearDown() override {
    if (setUp_) QtTest::TearDown();
  }
  bool setUp_ = false;
};

TEST_F(ScreenshotTest, WindowAfterAComparison) {
  // Two trees: A holds four files, B copies of two of them under other names.
  testing::TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  testing::WriteFile(a + "/kept/one.txt", "first file\n");
  testing::WriteFile(a + "/kept/two.txt", "second file, longer\n");
  testing::WriteFile(a + "/lost/three.txt", "third file, not copied\n");
  testing::WriteFile(a + "/lost/deeper/four.bin", std::string(5000, 'x'));
  testing::WriteFile(b + "/archive/1.txt", "first file\n");
  testing::WriteFile(b + "/archive/2/renamed.txt", "second file, longer\n");

  MainDialog dialog(*ops_);
  dialog.Start();
  dialog.resize(1200, 600);
  dialog.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return dialog.isVisible(); }));
  ProcessEventsUntil([] { return false; }, 500);
  dialog.resize(1200, 600);
  qobject_cast<QLineEdit*>(dialog.Control(IDC_DIR_A))->setText(QString::fromStdString(a));
  qobject_cast<QLineEdit*>(dialog.Control(IDC_DIR_B))->setText(QString::fromStdString(b));
  qobject_cast<QPushButton*>(dialog.Control(IDC_GO))->click();

  auto* list = qobject_cast<QTreeView*>(dialog.Control(IDC_RESULTS));
  auto* model = qobject_cast<ResultsModel*>(list->model());
  ASSERT_TRUE(ProcessEventsUntil([&] { return model->rowCount() == 2; }, 60000))
      << "rows: " << model->rowCount();
  std::set<std::string> found;
  for (int row = 0; row < model->rowCount(); ++row) {
    found.insert(model->Row(row)->dirpath + model->Row(row)->filename);
  }
  EXPECT_EQ(found, (std::set<std::string>{a + "/lost/three.txt", a + "/lost/deeper/four.bin"}));

  // Let the layout passes and the painting settle, then capture the screen's pixels.
  ProcessEventsUntil([] { return false; }, 500);
  const QImage shot =
      dialog.screen()->grabWindow(dialog.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
  QDir().mkpath(dir);
  ASSERT_TRUE(shot.save(dir + "/main_dialog.png", "PNG"));

  EXPECT_EQ(shot.size(), QSize(1200, 600));
  EXPECT_EQ(dialog.size(), QSize(1200, 600));
  // Each button's face colour just inside its top left corner.
  struct Point {
    int id;
    QColor colour;
  };
  for (const Point& p :
       {Point{IDC_GO, QColor(0, 204, 0)}, Point{IDC_COPY_ALL, QColor(0, 204, 0)},
        Point{IDC_COPY_SELECTED, QColor(0, 204, 0)}, Point{IDC_PICK_A, QColor(255, 150, 150)},
        Point{IDC_PICK_B, QColor(255, 150, 150)}, Point{IDC_SWAP, QColor(150, 150, 255)},
        Point{IDC_CLEAR_DB, QColor(50, 255, 255)}}) {
    const QRect at = dialog.Control(p.id)->geometry();
    EXPECT_EQ(shot.pixelColor(at.topLeft() + QPoint(2, 2)), p.colour) << p.id;
    EXPECT_EQ(shot.pixelColor(at.bottomRight() - QPoint(2, 2)), p.colour) << p.id;
  }
  // The list shows its two rows: dark text pixels within the first two rows' band.
  const QRect firstRow =
      list->visualRect(model->index(0, 1)).united(list->visualRect(model->index(1, 1)));
  const QRect onScreen(list->viewport()->mapTo(&dialog, firstRow.topLeft()), firstRow.size());
  int dark = 0;
  for (int y = onScreen.top(); y <= onScreen.bottom(); ++y) {
    for (int x = onScreen.left(); x <= onScreen.right(); ++x) {
      if (shot.pixelColor(x, y).lightness() < 100) ++dark;
    }
  }
  EXPECT_GT(dark, 20);
  dialog.EndDialog(IDCANCEL);
}

// The name of the screen set-up the script started (for the PNG's name), e.g. "1280x800".
std::string SetupName() {
  const char* name = std::getenv("SONDMARK_SCREEN_NAME");
  return name != nullptr && name[0] != '\0' ? name : "default";
}

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

std::string NameOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (widget->objectName().isEmpty()) return "label \"" + label->text().toStdString() + "\"";
  }
  return widget->objectName().toStdString();
}

// Every shown control lies inside the dialog, covers no other, and shows its whole text.
void ExpectControlsApart(MainDialog& dialog) {
  SCOPED_TRACE("client " + std::to_string(dialog.width()) + "x" + std::to_string(dialog.height()));
  const std::vector<QWidget*> shown = testing::PlacedControls(dialog, true);
  const QRect inside = dialog.rect();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const QRect at = shown[i]->geometry();
    EXPECT_TRUE(inside.contains(at)) << NameOf(shown[i]) << " at " << Describe(at);
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(at.intersects(shown[j]->geometry()))
          << NameOf(shown[i]) << " at " << Describe(at) << " covers " << NameOf(shown[j]) << " at "
          << Describe(shown[j]->geometry());
    }
    if (auto* label = qobject_cast<QLabel*>(shown[i])) {
      if (shown[i] == dialog.Control(IDC_BANNER)) continue;  // ends at the window's edge
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), at.width())
          << NameOf(shown[i]) << " is cut";
    }
  }
  auto* full = qobject_cast<QCheckBox*>(dialog.Control(IDC_FULL_CHECKSUMS));
  QStyleOptionButton option;
  option.initFrom(full);
  EXPECT_LE(QFontMetrics(full->font()).horizontalAdvance(full->text()) +
                full->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, full) +
                full->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, full),
            full->width())
      << "Full Checksums is cut";
}

// Waits until the layout passes have placed the controls for the dialog's present size.
void SettleLayout(MainDialog& dialog) {
  ProcessEventsUntil([] { return false; }, 200);
  dialog.Layout()->WaitForLayoutPasses();
  ProcessEventsUntil([] { return false; }, 100);
}

TEST_F(ScreenshotTest, TheWindowFitsTheScreenAndNoControlCoversAnother) {
  // Started as the program starts it: the size asked for is the template's, then fitted.
  MainDialog dialog(*ops_);
  dialog.Start();
  dialog.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return dialog.isVisible(); }));
  // Give the window manager time to frame and place the window.
  ProcessEventsUntil([] { return false; }, 1200);
  SettleLayout(dialog);

  const QRect screen = dialog.screen()->availableGeometry();
  SCOPED_TRACE(SetupName() + ", available " + Describe(screen) + ", window " +
               Describe(dialog.frameGeometry()));
  EXPECT_TRUE(screen.contains(dialog.frameGeometry()));
  // GO is whole: inside the client area, and the client area on the screen.
  QWidget* go = dialog.Control(IDC_GO);
  EXPECT_TRUE(dialog.rect().contains(go->geometry())) << "GO at " << Describe(go->geometry());
  EXPECT_TRUE(screen.contains(QRect(dialog.mapToGlobal(go->geometry().topLeft()), go->size())))
      << "GO is off the screen";
  ExpectControlsApart(dialog);

  const QImage shot = dialog.grab().toImage();
  const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + "/window-" + QString::fromStdString(SetupName()) + ".png", "PNG"));

  // From the least size up, in steps, no control covers another either.
  const QSize least = dialog.minimumSize();
  for (const int extra : {0, 37, 160}) {
    dialog.resize(least.width() + extra, least.height() + extra);
    SettleLayout(dialog);
    if (dialog.width() != least.width() + extra) continue;  // larger than the screen allows
    ExpectControlsApart(dialog);
  }
  dialog.resize(least);
  SettleLayout(dialog);
  dialog.grab().toImage().save(
      dir + "/window-" + QString::fromStdString(SetupName()) + "-least.png", "PNG");
  dialog.EndDialog(IDCANCEL);
}

TEST_F(ScreenshotTest, DarkPaletteWithTheFailureLine) {
  // For people to look at: the Fusion style with its usual dark palette, a failure line
  // and a copy note shown.
  const QString previousStyle = QApplication::style()->name();
  const QPalette previous = QApplication::palette();
  QApplication::setStyle(QStringLiteral("Fusion"));
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(53, 53, 53));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(35, 35, 35));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(53, 53, 53));
  dark.setColor(QPalette::ButtonText, Qt::white);
  QApplication::setPalette(dark);
  {
    MainDialog dialog(*ops_);
    dialog.Start();
    dialog.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dialog.isVisible(); }));
    ops_->SetText(IDC_FAILURE_LINE, "Directory B could not be read: No such file or directory "
                                    "\xE2\x80\x93 the list shows every file of A");
    ops_->SetText(IDC_COPY_NOTE, "Copied 2 paths to the clipboard");
    dialog.Layout()->SetFailureLineShown(true);
    dialog.Layout()->StartLayoutThread(kDialogHandle);
    ProcessEventsUntil([] { return false; }, 800);
    SettleLayout(dialog);
    ExpectControlsApart(dialog);
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(dialog.grab().toImage().save(dir + "/window-dark.png", "PNG"));
    dialog.EndDialog(IDCANCEL);
  }
  QApplication::setPalette(previous);
  QApplication::setStyle(previousStyle);
}

TEST_F(ScreenshotTest, AWorkersMessageBoxIsShownModallyByTheGuiThread) {
  const QtMessageBoxes boxes(*ops_);
  std::string title, text;
  std::thread::id shownOn;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle().toStdString();
      text = box->text().toStdString();
      shownOn = std::this_thread::get_id();
      box->accept();
    }
  });
  poll.start(20);
  std::atomic<bool> answered{false};
  std::jthread worker([&] {
    ShowMessageBox("here", "could not write local file");
    answered = true;  // only once the box was closed
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return answered.load(); }, 10000));
  EXPECT_EQ(title, "Sondmark");
  EXPECT_EQ(text, "could not write local file");
  EXPECT_EQ(shownOn, std::this_thread::get_id());
}

TEST_F(ScreenshotTest, ABoxAlreadyShownGoesToStandardErrorUntilTheShownOnesAreForgotten) {
  QtMessageBoxes boxes(*ops_);
  std::vector<std::string> errors;
  SetStandardErrorSinkForTesting([&](std::string_view text) { errors.emplace_back(text); });
  int shown = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++shown;
      box->accept();
    }
  });
  poll.start(20);
  // On the GUI thread the box runs its own event loop, in which the timer answers it.
  ShowMessageBox("here", "could not write local file");
  ShowMessageBox("here", "could not write local file");
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(errors, std::vector<std::string>{"here: could not write local file\n"});
  boxes.ForgetShown();
  ShowMessageBox("here", "could not write local file");
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(errors.size(), 1u);
  SetStandardErrorSinkForTesting({});
}

}  // namespace
}  // namespace sondmark
