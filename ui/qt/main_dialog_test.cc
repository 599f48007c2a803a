// Tests of the main dialog as its user drives it on the offscreen platform: keys, the
// close button, resizing and the stacked layout, header clicks, the buttons' commands,
// Stop, the failure line, the folder picker, the clipboard and drops on the directory
// boxes.
#include "ui/qt/main_dialog.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QUrl>

#include <cstdio>

#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "platform/qt/results_model.h"
#include "ui/controls.h"
#include "ui/layout.h"
#include "ui/outcome.h"
#include "ui/qt/dialog_widgets.h"
#include "ui/qt/drawing.h"
#include "ui/qt/qt_test_support.h"
#include "ui/results.h"

namespace sondmark {
namespace {

using testing::ProcessEventsUntil;
using testing::QtTest;

// Each test gets its own dialog, built on the base class's window operations, started, shown, and
// then driven through synthetic events or button clicks. Outcomes are read back from the widgets,
// the list's model, the clipboard or the settings file. Effects that arrive later, such as layout
// and list updates, are awaited with ProcessEventsUntil instead of being checked at once. Tests
// that need list rows replace the global ResultTable under its lock, give the lock back at the end
// of an inner block, and then click a header to bring the rows into the list.
class MainDialogTest : public QtTest {
 protected:
  // The base class goes first because the dialog is built on ops_. Start comes before show, so the
  // dialog procedure has handled WM_INITDIALOG by the time the window appears.
  void SetUp() override {
    QtTest::SetUp();
    dialog_ = std::make_unique<MainDialog>(*ops_);
    dialog_->Start();
    dialog_->show();
    QCoreApplication::processEvents();
    for (const int id : {IDC_GO, IDC_SWAP, IDC_PICK_A, IDC_PICK_B, IDC_CLEAR_DB, IDC_COPY_ALL,
                         IDC_COPY_SELECTED}) {
      // The lambda keeps this, which is sound because TearDown destroys the dialog, and with it
      // the buttons and their connections, while the fixture still exists.
      QObject::connect(Button(id), &QPushButton::clicked, [this, id] { ++clicks_[id]; });
    }
  }
  // The reverse order of SetUp: the window operations must outlive the dialog, so the dialog goes
  // before the base class tears down.
  void TearDown() override {
    dialog_.reset();
    QtTest::TearDown();
  }

  // The casts give nullptr for an unknown id or a control of another class. The tests use the
  // result without checking, so the id must belong to a widget of the type asked for.
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(dialog_->Control(id)); }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dialog_->Control(id)); }
  QTreeView* Results() { return qobject_cast<QTreeView*>(dialog_->Control(IDC_RESULTS)); }
  ResultsModel* Model() { return qobject_cast<ResultsModel*>(Results()->model()); }
  // An id enters the map with its first click, so the sum is 0 as long as none of the buttons
  // connected in SetUp was clicked.
  int TotalClicks() const {
    int total = 0;
    for (const auto& [id, count] : clicks_) total += count;
    return total;
  }
  // Sends the events straight to the target instead of through the window system. Qt passes a key
  // press that the target ignores on to its parent, which is how a key pressed in an edit box can
  // reach the dialog's own keyPressEvent.
  void Key(QWidget* target, int key) {
    target->setFocus();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
  }
  void ClickHeader(int column) {
    QHeaderView* header = Results()->header();
    // Ten pixels inside the section's left edge keeps the press off the border between two
    // columns, where it would start a column resize and not a click.
    const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The button state is that after the event, so the release names the left button as its cause
    // but lists no button as still held.
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
  }
  // Reads the cells in the order the model shows them, so the result reflects the current sort.
  // Column 0 is the directory, 1 the file name, and every other number gives the size.
  std::vector<std::string> ListColumn(int column) {
    std::vector<std::string> cells;
    for (int row = 0; row < Model()->rowCount(); ++row) {
      const ListRow* r = Model()->Row(row);
      cells.push_back(column == 0 ? r->dirpath : column == 1 ? r->filename : r->size);
    }
    return cells;
  }

  std::unique_ptr<MainDialog> dialog_;
  std::map<int, int> clicks_;
};

TEST_F(MainDialogTest, StartSetsTheTitleAndTheMinimumSizeHoldsTheOuterWindow) {
  EXPECT_EQ(dialog_->windowTitle(), "Sondmark - Version 1.0.3.0");
  // The minimum is that of the outer window, frame included, or the least client size
  // of the stacked layout when that is more. The stacked layout fits a screen 1024
  // pixels wide, or half of one 1920 wide, with room for a frame.
  const QSize frame = dialog_->frameGeometry().size() - dialog_->geometry().size();
  const QSize least(
      std::max(kMinTrackWidth, dialog_->Layout()->MinimumClientWidth() + frame.width()),
      std::max(kMinTrackHeight, dialog_->Layout()->MinimumClientHeight() + frame.height()));
  EXPECT_LE(dialog_->Layout()->MinimumClientWidth(), 800);
  EXPECT_LT(dialog_->Layout()->MinimumClientWidth(), dialog_->Layout()->OneRowClientWidth());
  EXPECT_LE(dialog_->Layout()->MinimumClientHeight(), 400);
  EXPECT_EQ(dialog_->minimumSize() + frame, least);
  dialog_->resize(100, 100);
  EXPECT_EQ(dialog_->frameGeometry().size(), least);
  EXPECT_FALSE(dialog_->windowIcon().isNull());
}

// Every shown control lies inside the client area and covers no other.
void ExpectControlsApart(MainDialog& dialog) {
  SCOPED_TRACE("client " + std::to_string(dialog.width()) + "x" + std::to_string(dialog.height()));
  const std::vector<QWidget*> shown = testing::PlacedControls(dialog, false);
  const auto name = [](QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget); label && widget->objectName().isEmpty())
      return "label \"" + label->text().toStdString() + "\"";
    return widget->objectName().toStdString();
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const QRect at = shown[i]->geometry();
    EXPECT_TRUE(dialog.rect().contains(at)) << name(shown[i]) << " is outside";
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(at.intersects(shown[j]->geometry()))
          << name(shown[i]) << " covers " << name(shown[j]);
    }
  }
}

TEST_F(MainDialogTest, TheTopRowsStackBelowTheOneRowWidthAndNothingCoversAnything) {
  // From the least size through the widths where the one row stops fitting and up,
  // and with the failure line shown, no control leaves the client area or covers another.
  // The fit to the (small) offscreen screen that follows the first show is over first.
  ProcessEventsUntil([] { return false; }, 400);
  const int least = dialog_->minimumWidth();
  const int oneRow = dialog_->Layout()->OneRowClientWidth();
  ASSERT_LT(least + 57, oneRow - 1);
  for (const bool failureLine : {false, true}) {
    dialog_->Layout()->SetFailureLineShown(failureLine);
    for (const int width : {least, least + 57, oneRow - 1, oneRow, oneRow + 200}) {
      dialog_->resize(width, std::max(dialog_->minimumHeight(), 420));
      ProcessEventsUntil([] { return false; }, 30);
      dialog_->Layout()->WaitForLayoutPasses();
      ops_->ServeQueuedRequests();
      QCoreApplication::processEvents();
      ASSERT_EQ(dialog_->width(), width);
      SCOPED_TRACE(failureLine ? "failure line" : "no failure line");
      ExpectControlsApart(*dialog_);
      // Stacked, the directory boxes take the whole width but the label and Pick; in one
      // row they share it.
      QWidget* dirA = dialog_->Control(IDC_DIR_A);
      QWidget* dirB = dialog_->Control(IDC_DIR_B);
      EXPECT_EQ(dirA->y() < dirB->y(), width < oneRow) << width;
      EXPECT_LT(dialog_->Control(IDC_GO)->geometry().bottom(),
                dialog_->Control(IDC_LOG)->geometry().top());
    }
  }
  dialog_->Layout()->SetFailureLineShown(false);
}

// A QDialog normally lets Enter press its default button. Return and the keypad's Enter are
// separate key codes in Qt, so both are tried, on buttons as well as on boxes, the list and the
// log.
TEST_F(MainDialogTest, EnterPressesNothingWhereverTheFocusIs) {
  for (const int id : {IDC_DIR_A, IDC_DIR_B, IDC_GO, IDC_PICK_A, IDC_SWAP, IDC_CLEAR_DB,
                       IDC_RESULTS, IDC_LOG, IDC_FULL_CHECKSUMS}) {
    SCOPED_TRACE(id);
    Key(dialog_->Control(id), Qt::Key_Return);
    Key(dialog_->Control(id), Qt::Key_Enter);
  }
  EXPECT_EQ(TotalClicks(), 0);
  EXPECT_FALSE(dialog_->HasEnded());
  EXPECT_TRUE(dialog_->isVisible());
}

TEST_F(MainDialogTest, AButtonWithTheFocusShowsIt) {
  for (const int id : {IDC_GO, IDC_PICK_A, IDC_CLEAR_DB}) {
    SCOPED_TRACE(id);
    dialog_->Control(IDC_DIR_A)->setFocus();
    QCoreApplication::processEvents();
    const QImage without = Button(id)->grab().toImage();
    Button(id)->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(Button(id)->hasFocus());
    EXPECT_NE(Button(id)->grab().toImage(), without);
  }
}

TEST_F(MainDialogTest, EscapeEndsTheDialogAndSavesTheDirectories) {
  Edit(IDC_DIR_A)->setText("/data/a");
  Edit(IDC_DIR_B)->setText("/data/b");
  Key(Edit(IDC_DIR_A), Qt::Key_Escape);
  EXPECT_TRUE(dialog_->HasEnded());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  const std::string settings = testing::ReadFile(SettingsPath());
  EXPECT_NE(settings.find("PathDirA"), std::string::npos) << settings;
  EXPECT_NE(settings.find("/data/b"), std::string::npos) << settings;
}

TEST_F(MainDialogTest, TheCloseButtonEndsTheDialog) {
  Edit(IDC_DIR_A)->setText("/data/closed");
  EXPECT_TRUE(dialog_->close());
  EXPECT_TRUE(dialog_->HasEnded());
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  EXPECT_NE(testing::ReadFile(SettingsPath()).find("/data/closed"), std::string::npos);
  // The fonts and the brush are released on the way out.
  EXPECT_FALSE(dialog_->GdiObjects().BannerFont.has_value());
  EXPECT_FALSE(dialog_->GdiObjects().LabelFont.has_value());
}

TEST_F(MainDialogTest, ResizingLaysTheControlsOutForTheNewClientSize) {
  dialog_->resize(1300, 500);
  const int b = dialog_->Layout()->DialogBaseUnitX();
  // The list starts below the row of the failure line and the filter box.
  const int row = dialog_->Layout()->CurrentLayoutMetrics().filterHeight + 2;
  const QRect results(b, 250 + row, 1300 - 2 * b, 500 - 250 - row - b - 30);
  QWidget* logPane = dialog_->Control(IDC_LOG);
  QWidget* list = dialog_->Control(IDC_RESULTS);
  // The log pane ends 4 pixels above the list; it starts below GO and the counters.
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return logPane->geometry().left() == b && logPane->geometry().bottom() == 250 - 4 - 1 &&
           logPane->width() == 1300 - 2 * b && list->geometry() == results;
  })) << "log "
      << logPane->geometry().x() << "," << logPane->geometry().y() << " "
      << logPane->geometry().width() << "x" << logPane->geometry().height();
  EXPECT_GT(logPane->y(), dialog_->Control(IDC_GO)->geometry().bottom());
  // The most recent size wins after a quick series of sizes.
  for (int w = 1250; w <= 1400; w += 10) dialog_->resize(w, 600);
  QWidget* go = dialog_->Control(IDC_GO);
  EXPECT_TRUE(ProcessEventsUntil([&] {
    return list->geometry() == QRect(b, 300 + row, 1400 - 2 * b, 600 - 300 - row - b - 30) &&
           go->geometry().right() >= 1400 - b - 4 && go->geometry().right() <= 1400 - b - 3;
  })) << go->geometry().right();
}

TEST_F(MainDialogTest, HeaderClicksSortTheListThroughTheDialog) {
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::make_unique<CArrayArraysStrings>(6);
    ResultTable()->AppendRow({"1", "/a/", "b.txt", "100", "", "1"});
    ResultTable()->AppendRow({"2", "/c/", "Zeta.txt", "9", "", "2"});
    ResultTable()->AppendRow({"3", "/b/", "alpha.txt", "10", "", "3"});
  }
  ClickHeader(2);  // Size, ascending by number
  ASSERT_TRUE(ProcessEventsUntil([&] { return Model()->rowCount() == 3; }));
  EXPECT_EQ(ListColumn(2), (std::vector<std::string>{"9", "10", "100"}));
  ClickHeader(2);  // again: descending
  EXPECT_TRUE(ProcessEventsUntil([&] { return ListColumn(2).front() == "100"; }));
  EXPECT_EQ(ListColumn(2), (std::vector<std::string>{"100", "10", "9"}));
  ClickHeader(1);  // File Name, natural order
  EXPECT_TRUE(ProcessEventsUntil([&] { return ListColumn(1).front() == "alpha.txt"; }));
  EXPECT_EQ(ListColumn(1), (std::vector<std::string>{"alpha.txt", "b.txt", "Zeta.txt"}));
}

TEST_F(MainDialogTest, ARowOpensItsFileOrFolderAndTheListExportsAsTextOrCsv) {
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::make_unique<CArrayArraysStrings>(6);
    ResultTable()->AppendRow({"1", "/data/a/", "file_1036.txt", "100", "", "1"});
    ResultTable()->AppendRow({"2", "/data/b \"q\"/", "file_111.txt", "9", "", "2"});
  }
  ShowResults(-1);
  dialog_->Layout()->SetListShowsTable(true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Model()->rowCount() == 2; }));
  std::vector<std::string> opened;
  std::vector<std::string> selected;
  dialog_->SetOpener([&](const QString& path) {
    opened.push_back(path.toStdString());
    return path.contains(QStringLiteral("/a/"));
  });
  // No file manager that selects a file: the folder is opened instead.
  dialog_->SetItemShower([&](const QString& path) {
    selected.push_back(path.toStdString());
    return false;
  });
  // The file, its folder, and a double-click on a row; a refused open says so.
  EXPECT_TRUE(dialog_->OpenResultRow(0, false));
  EXPECT_TRUE(dialog_->OpenResultRow(0, true));
  emit Results()->doubleClicked(Model()->index(1, 1));
  EXPECT_FALSE(dialog_->OpenResultRow(7, false));
  EXPECT_EQ(opened, (std::vector<std::string>{"/data/a/file_1036.txt", "/data/a/",
                                              "/data/b \"q\"/file_111.txt"}));
  EXPECT_EQ(selected, (std::vector<std::string>{"/data/a/file_1036.txt"}));
  // A file manager that shows the file selected in its folder: nothing else is opened.
  dialog_->SetItemShower([&](const QString& path) {
    selected.push_back(path.toStdString());
    return true;
  });
  EXPECT_TRUE(dialog_->OpenResultRow(1, true));
  EXPECT_EQ(selected.back(), "/data/b \"q\"/file_111.txt");
  EXPECT_EQ(opened.size(), 3U);
  auto* note = qobject_cast<QLabel*>(dialog_->Control(IDC_COPY_NOTE));
  EXPECT_EQ(note->text().toStdString(), "Could not open /data/b \"q\"/file_111.txt");

  // Export, in list order, to the file the picker names; a cancelled pick writes nothing.
  testing::TempDir out;
  for (const bool csv : {false, true}) {
    const std::string path = out.Sub(csv ? "list.csv" : "list.txt");
    dialog_->SetExportPicker([&] { return MainDialog::ExportTarget{path, csv}; });
    dialog_->ExportResults();
    EXPECT_EQ(note->text().toStdString(), "Exported 2 files to " + path);
    EXPECT_EQ(
        testing::ReadFile(path),
        csv ? "\"Directory Path\",\"File Name\",\"Size\",\"Full Path\"\n"
              "\"/data/a/\",\"file_1036.txt\",\"100\",\"/data/a/file_1036.txt\"\n"
              "\"/data/b \"\"q\"\"/\",\"file_111.txt\",\"9\",\"/data/b \"\"q\"\"/file_111.txt\"\n"
            : "/data/a/file_1036.txt\n/data/b \"q\"/file_111.txt\n");
  }
  dialog_->SetExportPicker([] { return std::nullopt; });
  note->clear();
  dialog_->ExportResults();
  EXPECT_EQ(note->text(), "");
  // A folder that is not there: nothing written, and the note says why.
  dialog_->SetExportPicker([&] {
    return MainDialog::ExportTarget{out.Sub("gone/list.txt"), false};
  });
  dialog_->ExportResults();
  EXPECT_EQ(note->text().toStdString(),
            "Not exported to " + out.Sub("gone/list.txt") + ": No such file or directory");
  // Sorted by name, file_111 comes before file_1036.
  ClickHeader(1);
  EXPECT_TRUE(ProcessEventsUntil([&] { return ListColumn(1).front() == "file_111.txt"; }));
}

TEST_F(MainDialogTest, SwapPickAndTheCopyButtonsDoTheirCommands) {
  Edit(IDC_DIR_A)->setText("/data/one");
  Edit(IDC_DIR_B)->setText("");
  Button(IDC_SWAP)->click();
  EXPECT_EQ(Edit(IDC_DIR_A)->text(), "");
  EXPECT_EQ(Edit(IDC_DIR_B)->text(), "/data/one");

  std::vector<std::string> starts;
  dialog_->SetFolderPicker([&](const std::string& start) -> std::optional<std::string> {
    starts.push_back(start);
    if (starts.size() == 1) return std::string("/picked/folder");
    return std::nullopt;  // cancelled
  });
  Button(IDC_PICK_B)->click();
  EXPECT_EQ(Edit(IDC_DIR_B)->text(), "/picked/folder");
  Button(IDC_PICK_B)->click();
  EXPECT_EQ(Edit(IDC_DIR_B)->text(), "/picked/folder");
  EXPECT_EQ(starts, (std::vector<std::string>{"/data/one", "/picked/folder"}));

  {
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::make_unique<CArrayArraysStrings>(6);
    ResultTable()->AppendRow({"1", "/y/", "2.txt", "6", "", "1"});
    ResultTable()->AppendRow({"2", "/x/", "1.txt", "5", "", "2"});
    ResultTable()->AppendRow({"3", "/z/", "3.txt", "7", "", "3"});
  }
  ClickHeader(1);  // shows the rows, sorted by name
  ASSERT_TRUE(ProcessEventsUntil([&] { return Model()->rowCount() == 3; }));
  QStringList shown;  // the full paths in list order
  for (int row = 0; row < 3; ++row) {
    shown << QString::fromStdString(Model()->Row(row)->dirpath + Model()->Row(row)->filename);
  }
  QApplication::clipboard()->clear();
  Button(IDC_COPY_ALL)->click();
  EXPECT_EQ(QApplication::clipboard()->text(), shown.join('\n'));
  Results()->selectionModel()->select(Model()->index(2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Results()->selectionModel()->select(Model()->index(0, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(dialog_->SelectedResultRows(), (std::vector<int>{0, 2}));
  Button(IDC_COPY_SELECTED)->click();
  EXPECT_EQ(QApplication::clipboard()->text(), shown[0] + '\n' + shown[2]);
}

TEST_F(MainDialogTest, CopyKeyCopiesTheSelectedPathsAndANoteSaysHowMany) {
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::make_unique<CArrayArraysStrings>(6);
    ResultTable()->AppendRow({"1", "/data/photos/2021/", "a.jpg", "6", "", "1"});
    ResultTable()->AppendRow({"2", "/data/music/", "b.flac", "5", "", "2"});
    ResultTable()->AppendRow({"3", "/data/", "c.txt", "7", "", "3"});
  }
  ClickHeader(2);  // shows the rows, sorted by size
  ASSERT_TRUE(ProcessEventsUntil([&] { return Model()->rowCount() == 3; }));
  // The sorted column shows its arrow.
  EXPECT_TRUE(Results()->header()->isSortIndicatorShown());
  EXPECT_EQ(Results()->header()->sortIndicatorSection(), 2);
  EXPECT_EQ(Results()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  ClickHeader(2);
  EXPECT_EQ(Results()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  ClickHeader(2);
  EXPECT_EQ(ListColumn(1), (std::vector<std::string>{"b.flac", "a.jpg", "c.txt"}));
  // Every cell's tooltip is the row's full path.
  EXPECT_EQ(Model()->index(0, 2).data(Qt::ToolTipRole).toString(), "/data/music/b.flac");

  auto* note = qobject_cast<QLabel*>(dialog_->Control(IDC_COPY_NOTE));
  ASSERT_NE(note, nullptr);
  QApplication::clipboard()->clear();
  Results()->setFocus();
  Results()->selectionModel()->select(Model()->index(0, 1),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Results()->selectionModel()->select(Model()->index(2, 1),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(Results(), &copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "/data/music/b.flac\n/data/c.txt");
  EXPECT_EQ(note->text(), "Copied 2 paths to the clipboard");
  Button(IDC_COPY_ALL)->click();
  EXPECT_EQ(note->text(), "Copied 3 paths to the clipboard");
  Results()->clearSelection();
  Button(IDC_COPY_SELECTED)->click();
  EXPECT_EQ(note->text(), "Nothing copied: no row of the list is selected");
  // The note sits beside the copy buttons and covers neither.
  EXPECT_FALSE(note->geometry().intersects(Button(IDC_COPY_ALL)->geometry()));
  EXPECT_GE(note->x(), Button(IDC_COPY_ALL)->geometry().right());
}

TEST_F(MainDialogTest, ASideThatCouldNotBeScannedIsShownAboveTheListAndLastInTheLog) {
  testing::TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  const std::string file = trees.Sub("file.txt");
  testing::WriteFile(a + "/only-in-a.txt", "not copied\n");
  testing::WriteFile(b + "/other.txt", "something else\n");
  testing::WriteFile(file, "a file, not a directory\n");
  const std::string dash = " \xE2\x80\x93 ";
  struct Case {
    const char* name;
    std::string dirA, dirB;
    std::string line;  // "" for none
    int rows;
  };
  const Case cases[] = {
      {"missing B", a, trees.Sub("gone"),
       "Directory B could not be read: No such file or directory" + dash +
           "the list shows every file of A",
       1},
      {"a file as A", file, b,
       "Directory A could not be read: Not a directory" + dash + "no file of A was compared", 0},
      {"empty box B", a, "", "Directory B was not given" + dash + "nothing was compared", 0},
      {"both readable", a, b, "", 1},
  };
  auto* line = qobject_cast<QLabel*>(dialog_->Control(IDC_FAILURE_LINE));
  auto* log = qobject_cast<QPlainTextEdit*>(dialog_->Control(IDC_LOG));
  ASSERT_NE(line, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Edit(IDC_CHECKSUMS_A)->setText("9/9");
    Edit(IDC_CHECKSUMS_B)->setText("9/9");
    Edit(IDC_DIR_A)->setText(QString::fromStdString(c.dirA));
    Edit(IDC_DIR_B)->setText(QString::fromStdString(c.dirB));
    Button(IDC_GO)->click();
    // A new GO clears both Checksums boxes along with the other counters.
    EXPECT_EQ(Edit(IDC_CHECKSUMS_A)->text(), "");
    EXPECT_EQ(Edit(IDC_CHECKSUMS_B)->text(), "");
    ASSERT_TRUE(ProcessEventsUntil([this] { return !dialog_->DialogJobs().JobsRunning(); }, 60000));
    // The jobs' last texts, which wait a moment in the queue for a drain.
    ops_->ServeQueuedRequests();
    // Then the moves of the layout pass that the failure line began, which it queues
    // without waiting for them.
    dialog_->Layout()->WaitForLayoutPasses();
    ops_->ServeQueuedRequests();
    QCoreApplication::processEvents();
    EXPECT_EQ(Model()->rowCount(), c.rows);
    EXPECT_EQ(line->text().toStdString(), c.line);
    const QStringList lines = log->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    if (c.line.empty()) {
      // The filter box keeps its row above the list.
      EXPECT_EQ(line->height(), 0);
      EXPECT_EQ(dialog_->Control(IDC_FILTER)->y(), line->y());
      EXPECT_GT(Results()->y(), dialog_->Control(IDC_FILTER)->geometry().bottom());
    } else {
      // Shown between the log pane and the list, and as the log pane's last line.
      EXPECT_GT(line->height(), 0);
      EXPECT_GT(Results()->y(), line->geometry().bottom());
      EXPECT_GT(line->y(), log->geometry().bottom());
      EXPECT_EQ(lines.last().toStdString(), c.line);
    }
  }
}

TEST_F(MainDialogTest, GoDuringACheckStopsItAndTheNextCheckStillGivesTheRightAnswer) {
  // Four files a side, all of one size and with other times, so that the checksum pass
  // reads them all; sparse, so that they cost no disk. One file of A differs in its last
  // byte: it is the one answer.
  testing::TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  constexpr std::int64_t kSize = 64 << 20;
  for (int i = 0; i < 4; ++i) {
    for (const std::string& side : {a, b}) {
      const std::string path = side + "/big" + std::to_string(i) + ".bin";
      testing::WriteFile(path, "");
      ASSERT_EQ(truncate(path.c_str(), kSize), 0);
    }
  }
  {
    std::FILE* last = std::fopen((a + "/big3.bin").c_str(), "r+b");
    ASSERT_NE(last, nullptr);
    std::fseek(last, kSize - 1, SEEK_SET);
    std::fputc('x', last);
    std::fclose(last);
  }
  // The times last, as the writes set them.
  for (int i = 0; i < 4; ++i) {
    testing::SetMtime(a + "/big" + std::to_string(i) + ".bin", 1000000);
    testing::SetMtime(b + "/big" + std::to_string(i) + ".bin", 2000000);
  }
  Edit(IDC_DIR_A)->setText(QString::fromStdString(a));
  Edit(IDC_DIR_B)->setText(QString::fromStdString(b));
  auto* go = qobject_cast<OwnerDrawnButton*>(dialog_->Control(IDC_GO));
  auto* line = qobject_cast<QLabel*>(dialog_->Control(IDC_FAILURE_LINE));

  go->click();
  // GO has become Stop at once, and the progress bar shows in the found count's place.
  EXPECT_EQ(go->text(), "Stop");
  EXPECT_TRUE(go->HasStopLook());
  EXPECT_FALSE(dialog_->Control(IDC_PROGRESS)->isHidden());
  EXPECT_TRUE(dialog_->Control(IDC_FOUND_COUNT)->isHidden());
  // Pressed before the event loop runs again, Stop always finds the check running.
  ASSERT_TRUE(dialog_->DialogJobs().JobsRunning());
  go->click();
  // Stop waited for the jobs: none runs, nothing is listed, the failure line says why,
  // and GO is GO again.
  EXPECT_FALSE(dialog_->DialogJobs().JobsRunning());
  EXPECT_FALSE(dialog_->DialogJobs().LastComparisonCompleted());
  ops_->ServeQueuedRequests();
  QCoreApplication::processEvents();
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(line->text().toStdString(), kStoppedLine);
  EXPECT_EQ(go->text(), "GO");
  EXPECT_FALSE(go->HasStopLook());
  EXPECT_EQ(TotalClicks(), 2);
  auto* found = qobject_cast<QLabel*>(dialog_->Control(IDC_FOUND_COUNT));
  EXPECT_TRUE(dialog_->Control(IDC_PROGRESS)->isHidden());
  EXPECT_EQ(found->text(), "");

  // The next check runs to its end on the same catalogue and finds exactly the file of A
  // that has no copy.
  go->click();
  ASSERT_TRUE(ProcessEventsUntil([this] { return !dialog_->DialogJobs().JobsRunning(); }, 120000));
  ops_->ServeQueuedRequests();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog_->DialogJobs().LastComparisonCompleted());
  ASSERT_EQ(Model()->rowCount(), 1);
  EXPECT_EQ(Model()->Row(0)->filename, "big3.bin");
  EXPECT_EQ(line->text().toStdString(), "");
  ASSERT_TRUE(ProcessEventsUntil([&] { return go->text() == "GO"; }));
  // The count of what was found stays in view below the list.
  EXPECT_EQ(found->text(), "1 file of A has no copy in B");
  EXPECT_FALSE(found->isHidden());
  EXPECT_GT(found->y(), Results()->geometry().bottom());
  EXPECT_EQ(FoundCountText(0), "Every file of A has a copy in B");
  EXPECT_EQ(FoundCountText(82), "82 files of A have no copy in B");
}

TEST_F(MainDialogTest, TheFilterNarrowsTheListAndWhatItsActionsTakeAndDatesSortByTime) {
  testing::TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  testing::WriteFile(a + "/Photos/one.jpg", "1");
  testing::WriteFile(a + "/docs/photo-list.txt", "22");
  testing::WriteFile(a + "/docs/other.txt", "333");
  testing::WriteFile(b + "/unlike.txt", "nothing alike");
  testing::SetMtime(a + "/Photos/one.jpg", 3000000);
  testing::SetMtime(a + "/docs/photo-list.txt", 1000000);
  testing::SetMtime(a + "/docs/other.txt", 2000000);
  Edit(IDC_DIR_A)->setText(QString::fromStdString(a));
  Edit(IDC_DIR_B)->setText(QString::fromStdString(b));
  Button(IDC_GO)->click();
  ASSERT_TRUE(ProcessEventsUntil([this] { return !dialog_->DialogJobs().JobsRunning(); }, 60000));
  ops_->ServeQueuedRequests();
  QCoreApplication::processEvents();
  ASSERT_EQ(Model()->rowCount(), 3);
  auto* found = qobject_cast<QLabel*>(dialog_->Control(IDC_FOUND_COUNT));
  EXPECT_TRUE(ProcessEventsUntil([&] { return !found->text().isEmpty(); }));
  EXPECT_EQ(found->text().toStdString(), "3 files of A have no copy in B");

  // Date Modified shows the locale's short form and sorts by time, then reversed.
  ClickHeader(3);
  EXPECT_TRUE(ProcessEventsUntil([&] { return ListColumn(1).front() == "photo-list.txt"; }));
  EXPECT_EQ(ListColumn(1), (std::vector<std::string>{"photo-list.txt", "other.txt", "one.jpg"}));
  EXPECT_EQ(Model()->index(0, 3).data().toString(),
            QLocale().toString(QDateTime::fromSecsSinceEpoch(1000000), QLocale::ShortFormat));
  ClickHeader(3);
  EXPECT_TRUE(ProcessEventsUntil([&] { return ListColumn(1).front() == "one.jpg"; }));
  EXPECT_EQ(ListColumn(1), (std::vector<std::string>{"one.jpg", "other.txt", "photo-list.txt"}));

  // The filter matches directory or name in any case; the count says how many it shows.
  auto* filter = Edit(IDC_FILTER);
  ASSERT_NE(filter, nullptr);
  filter->setText("PHOTO");
  EXPECT_EQ(ListColumn(1), (std::vector<std::string>{"one.jpg", "photo-list.txt"}));
  EXPECT_EQ(found->text().toStdString(), "2 shown of 3 files of A that have no copy in B");
  // Copy Selected, Copy All, opening and Export take the rows as shown: the second shown
  // row is the table's third.
  Results()->selectionModel()->select(
      Model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Button(IDC_COPY_SELECTED)->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), a + "/docs/photo-list.txt");
  Button(IDC_COPY_ALL)->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            a + "/Photos/one.jpg\n" + a + "/docs/photo-list.txt");
  std::vector<std::string> opened;
  dialog_->SetOpener([&](const QString& path) {
    opened.push_back(path.toStdString());
    return true;
  });
  EXPECT_TRUE(dialog_->OpenResultRow(1, false));
  EXPECT_EQ(opened, (std::vector<std::string>{a + "/docs/photo-list.txt"}));
  const std::string exported = trees.Sub("shown.txt");
  dialog_->SetExportPicker([&] { return MainDialog::ExportTarget{exported, false}; });
  dialog_->ExportResults();
  EXPECT_EQ(testing::ReadFile(exported), a + "/Photos/one.jpg\n" + a + "/docs/photo-list.txt\n");
  EXPECT_EQ(qobject_cast<QLabel*>(dialog_->Control(IDC_COPY_NOTE))->text().toStdString(),
            "Exported 2 files to " + exported);
  // A refill (a header click) keeps the filter; clearing it shows every row again.
  ClickHeader(1);
  EXPECT_TRUE(ProcessEventsUntil([&] { return ListColumn(1).front() == "one.jpg"; }));
  EXPECT_EQ(ListColumn(1), (std::vector<std::string>{"one.jpg", "photo-list.txt"}));
  filter->setText("no such text");
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(found->text().toStdString(), "0 shown of 3 files of A that have no copy in B");
  filter->clear();
  EXPECT_EQ(Model()->rowCount(), 3);
  EXPECT_EQ(found->text().toStdString(), "3 files of A have no copy in B");
}

TEST(ProgressTextTest, BytesOfBytesWithTheTimeLeftOnceARateIsKnown) {
  const QLocale before;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(ChecksumProgressText(0, 4096, 0).toStdString(), "Checksums: 0 bytes of 4.00 KiB");
  EXPECT_EQ(ChecksumProgressText(1536, 4096, 0).toStdString(), "Checksums: 1.50 KiB of 4.00 KiB");
  EXPECT_EQ(ChecksumProgressText(1 << 20, 3 << 20, 1 << 20).toStdString(),
            "Checksums: 1.00 MiB of 3.00 MiB, 2 s left");
  EXPECT_EQ(ChecksumProgressText(4096, 4096, 100).toStdString(), "Checksums: 4.00 KiB of 4.00 KiB");
  QLocale::setDefault(before);
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0.2, "1 s left"},        {40, "40 s left"},       {59.4, "59 s left"},
               {89, "1 min left"},       {91, "2 min left"},      {3599, "1 h 0 min left"},
               {3600, "1 h 0 min left"}, {7530, "2 h 6 min left"}};
  for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

// Sets the effective capabilities that let root read any directory on (or off) for the
// calling thread and the threads it starts later, so that a permission test means the
// same for root as for anyone else.
void SetReadOverride(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective =
      on ? (data[0].effective | (data[0].permitted & bits)) : (data[0].effective & ~bits);
  syscall(SYS_capset, &header, data);
}

TEST_F(MainDialogTest, AnUnreadableFolderInsideATreeRaisesTheFailureLine) {
  testing::TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  testing::WriteFile(a + "/open/only-in-a.txt", "not copied\n");
  testing::WriteFile(a + "/locked/hidden.txt", "cannot be seen\n");
  testing::WriteFile(b + "/other.txt", "something else\n");
  chmod((a + "/locked").c_str(), 0);
  Edit(IDC_DIR_A)->setText(QString::fromStdString(a));
  Edit(IDC_DIR_B)->setText(QString::fromStdString(b));
  SetReadOverride(false);
  Button(IDC_GO)->click();
  const bool ended =
      ProcessEventsUntil([this] { return !dialog_->DialogJobs().JobsRunning(); }, 60000);
  SetReadOverride(true);
  chmod((a + "/locked").c_str(), 0700);
  ASSERT_TRUE(ended);
  ops_->ServeQueuedRequests();
  dialog_->Layout()->WaitForLayoutPasses();
  ops_->ServeQueuedRequests();
  QCoreApplication::processEvents();
  auto* line = qobject_cast<QLabel*>(dialog_->Control(IDC_FAILURE_LINE));
  // The readable part is listed, and the line says that the list may lack files.
  EXPECT_EQ(Model()->rowCount(), 1);
  EXPECT_EQ(line->text().toStdString(),
            "1 item could not be read \xE2\x80\x93 the list may be incomplete");
  EXPECT_GT(line->height(), 0);
  EXPECT_EQ(UnreadableItemsLineText(0), "");
  EXPECT_EQ(UnreadableItemsLineText(3),
            "3 items could not be read \xE2\x80\x93 the list may be incomplete");
}

TEST_F(MainDialogTest, EveryTextReadsOnALightAndADarkPalette) {
  QPalette dark;  // the usual dark palette of the Fusion style
  dark.setColor(QPalette::Window, QColor(53, 53, 53));
  dark.setColor(QPalette::WindowText, Qt::white);
  dark.setColor(QPalette::Base, QColor(35, 35, 35));
  dark.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
  dark.setColor(QPalette::Text, Qt::white);
  dark.setColor(QPalette::Button, QColor(53, 53, 53));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::black);
  const QPalette light = dialog_->palette();
  for (const QPalette& palette : {light, dark}) {
    SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
    // Setting the palette on the dialog hands it down to the controls and raises a change event,
    // after which the failure line needs a red that suits the new background.
    dialog_->setPalette(palette);
    QCoreApplication::processEvents();
    for (QWidget* widget : dialog_->ControlsInTemplateOrder()) {
      if (qobject_cast<QPushButton*>(widget) != nullptr) continue;  // their own colours
      // Edit boxes, the log and the list draw Text on Base, whereas labels draw WindowText on
      // Window, so each kind is measured with its own pair of colours.
      const bool text = qobject_cast<QLineEdit*>(widget) != nullptr ||
                        qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
                        qobject_cast<QTreeView*>(widget) != nullptr;
      const QPalette& own = widget->palette();
      const QColor fore = own.color(text ? QPalette::Text : QPalette::WindowText);
      const QColor back = own.color(text ? QPalette::Base : QPalette::Window);
      EXPECT_GE(ContrastRatio(fore, back), kReadableContrast)
          << widget->objectName().toStdString() << " " << fore.name().toStdString() << " on "
          << back.name().toStdString();
    }
  }
  dialog_->setPalette(light);
}

TEST_F(MainDialogTest, ADropOfExactlyOneLocalFolderSetsTheBox) {
  testing::TempDir dir;
  const std::string folder = dir.Sub("folder");
  const std::string other = dir.Sub("other");
  const std::string file = dir.Sub("file.txt");
  testing::WriteFile(folder + "/x", "x");
  testing::WriteFile(other + "/y", "y");
  testing::WriteFile(file, "f");
  // Enter is sent before the drop, as in a real drag. It is accepted for any set of URLs, even one
  // the box will not take, so the choice is made only at the drop and shows in the box's text.
  auto drop = [&](QWidget* box, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &event);
  };
  auto local = [](const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
  };
  QLineEdit* box = Edit(IDC_DIR_A);
  box->setText("/before");
  // Two folders, a plain file and a remote address each leave the text at "/before". Only a single
  // local folder replaces it.
  drop(box, {local(folder), local(other)});
  EXPECT_EQ(box->text(), "/before");
  drop(box, {local(file)});
  EXPECT_EQ(box->text(), "/before");
  drop(box, {QUrl("https://example.org/folder")});
  EXPECT_EQ(box->text(), "/before");
  drop(box, {local(folder)});
  EXPECT_EQ(box->text().toStdString(), folder);
  drop(Edit(IDC_DIR_B), {local(other)});
  EXPECT_EQ(Edit(IDC_DIR_B)->text().toStdString(), other);

  // Text is no folder drop, and the counter boxes take no drops at all.
  QMimeData text;
  text.setText("/typed/path");
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_FALSE(dialog_->Control(IDC_FILES_A)->acceptDrops());
}

// Each URL yields one entry, with an empty string for one that is not local. The list therefore
// keeps its length of three, and a caller can tell a lone folder from a folder dropped together
// with something else.
TEST(DirBoxPaths, EveryDroppedItemCountsAndOnlyLocalOnesHaveAPath) {
  const auto paths =
      DirBox::DroppedPaths({QUrl::fromLocalFile("/home/u/Docs"), QUrl("sftp://host/dir"),
                            QUrl::fromLocalFile("/tmp/a b")});
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/Docs", "", "/tmp/a b"}));
}

}  // namespace
}  // namespace sondmark
