// Tests of the Qt window framework: it takes the running application object, installs
// the Qt window operations for the dialog's run, and returns when the dialog has ended.
#include "ui/qt/qt_framework.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "platform/qt/qt_window_ops.h"
#include "ui/controls.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/qt_test_support.h"

namespace sondmark {
namespace {

class QtFrameworkTest : public testing::QtTest {};

TEST_F(QtFrameworkTest, RunsTheDialogModallyUntilItEnds) {
  auto framework = MakeQtWindowFramework();
  int argc = 1;
  char name[] = "sondmark";
  char* argv[] = {name, nullptr};
  ASSERT_TRUE(framework->Initialise(argc, argv, true));
  auto* installed = dynamic_cast<QtWindowOps*>(&Windows());
  ASSERT_NE(installed, nullptr);
  EXPECT_NE(installed, ops_.get());

  // Once the modal dialog runs: check it, then close it as the user would.
  bool sawDialog = false;
  std::string title;
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<MainDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<MainDialog*>(widget)) dialog = found;
      }
    }
    if (dialog == nullptr) return;
    sawDialog = dialog->isVisible() && dialog->isModal();
    title = Windows().GetText(kDialogHandle);
    dialog->close();
  });
  framework->RunMainDialog();
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(title, "Sondmark - Version 1.0.3.0");
  // Requests after the end are dropped.
  EXPECT_EQ(Windows().GetText(kDialogHandle), "");
  SetWindowOps(nullptr);
}

}  // namespace
}  // namespace sondmark
