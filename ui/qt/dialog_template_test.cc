// Tests of the dialog template and of the dialog built from it: the controls, their
// kinds, ids and tab order, and the conversion of dialog units to pixels.
#include "ui/qt/dialog_template.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeView>
#include <algorithm>
#include <set>

#include "ui/controls.h"
#include "ui/qt/dialog_widgets.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/qt_test_support.h"

namespace sondmark {
namespace {

using testing::QtTest;

TEST(DialogTemplate, HoldsEveryControlOnceWithoutAnOkButton) {
  const auto controls = MainDialogControls();
  ASSERT_EQ(controls.size(), 33u);
  std::set<int> ids;
  int labels = 0;
  for (const ControlTemplate& control : controls) {
    if (control.id == IDC_STATIC) {
      ++labels;
      EXPECT_EQ(control.kind, ControlKind::kStatic);
      continue;
    }
    EXPECT_TRUE(ids.insert(control.id).second) << control.name;
    EXPECT_NE(control.id, IDOK);
  }
  EXPECT_EQ(labels, 8);
  const std::set<int> expected{
      IDC_RESULTS,     IDC_LOG,           IDC_LABEL_A,        IDC_LABEL_B,      IDC_PICK_A,
      IDC_PICK_B,      IDC_DIRS_A,        IDC_DIRS_B,         IDC_FILES_A,      IDC_FILES_B,
      IDC_DIRS2_A,     IDC_DIRS2_B,       IDC_DIR_A,          IDC_DIR_B,        IDC_CHECKSUMS_A,
      IDC_CHECKSUMS_B, IDC_SWAP,          IDC_FULL_CHECKSUMS, IDC_GO,           IDC_BANNER,
      IDC_CLEAR_DB,    IDC_COPY_SELECTED, IDC_COPY_ALL,       IDC_FAILURE_LINE, IDC_COPY_NOTE};
  EXPECT_EQ(ids, expected);
  // The template order begins with the results list and the log pane.
  EXPECT_EQ(controls[0].id, IDC_RESULTS);
  EXPECT_EQ(controls[1].id, IDC_LOG);
  // The two lines the window adds come after the template's own controls.
  EXPECT_EQ(controls[controls.size() - 3].id, IDC_COPY_ALL);
  EXPECT_EQ(controls.back().id, IDC_COPY_NOTE);
  EXPECT_STREQ(FindControlTemplate(IDC_LABEL_B)->text, " Directory B");
  EXPECT_STREQ(FindControlTemplate(IDC_SWAP)->text, "<----->");
  EXPECT_EQ(FindControlTemplate(IDC_STATIC), nullptr);
  const DialogFrameTemplate& frame = MainDialogFrame();
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.height, 231);
}

TEST(DialogTemplate, DialogUnitsBecomePixelsRoundedToTheNearest) {
  const DialogUnits units{6, 13};
  // x * 6 / 4 and y * 13 / 8, halves rounded up.
  EXPECT_EQ(DialogUnitsToPixels(0, 126, 1006, 88, units), QRect(0, 205, 1509, 143));
  EXPECT_EQ(DialogUnitsToPixels(5, 4, 1, 3, units), QRect(8, 7, 2, 5));
  EXPECT_EQ(HorizontalUnitsToPixels(800, units), 1200);
  EXPECT_EQ(VerticalUnitsToPixels(231, units), 375);
  const DialogUnits other{7, 15};
  EXPECT_EQ(DialogUnitsToPixels(732, 15, 50, 37, other), QRect(1281, 28, 88, 69));
}

class DialogBuildTest : public QtTest {
 protected:
  std::vector<std::pair<int, QWidget*>> counterRow_;  // template x, widget
};

TEST_F(DialogBuildTest, ControlsSitAtTheirTemplatePlacesWithTheirKinds) {
  MainDialog dialog(*ops_);
  const DialogUnits units = dialog.Units();
  ASSERT_GT(units.avgCharWidth, 0);
  ASSERT_GT(units.charHeight, 0);
  EXPECT_EQ(dialog.size(),
            QSize(HorizontalUnitsToPixels(800, units), VerticalUnitsToPixels(231, units)));
  EXPECT_TRUE(QFontInfo(dialog.font()).bold());

  const auto controls = MainDialogControls();
  const auto& widgets = dialog.ControlsInTemplateOrder();
  ASSERT_EQ(widgets.size(), controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlTemplate& control = controls[i];
    QWidget* widget = widgets[i];
    // The counter row (template row 38-40) is placed by the dialog from the left with
    // each label as wide as its text; the banner ends at the window's right margin.
    const bool counterRow =
        (control.y == 38 || control.y == 40) && control.kind != ControlKind::kButton;
    if (counterRow) {
      counterRow_.push_back({control.x, widget});
    } else if (control.id != IDC_BANNER) {
      EXPECT_EQ(widget->geometry(),
                DialogUnitsToPixels(control.x, control.y, control.width, control.height, units))
          << control.name << " " << control.text;
    }
    if (control.id != IDC_STATIC) {
      EXPECT_EQ(dialog.Control(control.id), widget);
    }
    switch (control.kind) {
      case ControlKind::kStatic: {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(control.text));
        // Only the failure line may be selected (to copy its text).
        EXPECT_EQ(label->textInteractionFlags(), control.id == IDC_FAILURE_LINE
                                                     ? Qt::TextSelectableByMouse
                                                     : Qt::NoTextInteraction);
        break;
      }
      case ControlKind::kEdit:
        if ((control.style & kMultiLine) != 0) {
          auto* log = qobject_cast<QPlainTextEdit*>(widget);
          ASSERT_NE(log, nullptr);
          EXPECT_TRUE(log->isReadOnly());
          EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
          EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
          EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
          EXPECT_TRUE(QFontInfo(log->font()).fixedPitch());
        } else {
          auto* edit = qobject_cast<QLineEdit*>(widget);
          ASSERT_NE(edit, nullptr);
          EXPECT_EQ(edit->isReadOnly(), (control.style & kReadOnly) != 0) << control.name;
          EXPECT_EQ((edit->alignment() & Qt::AlignRight) != 0, (control.style & kRightAlign) != 0);
          EXPECT_EQ(edit->acceptDrops(), (control.style & kAcceptFiles) != 0) << control.name;
        }
        break;
      case ControlKind::kButton: {
        auto* button = qobject_cast<OwnerDrawnButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(control.text));
        EXPECT_FALSE(button->autoDefault());
        EXPECT_FALSE(button->isDefault());
        break;
      }
      case ControlKind::kCheckBox: {
        auto* box = qobject_cast<QCheckBox*>(widget);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Full Checksums");
        // The box is at the right: checking it changes pixels in the right part only.
        QImage off(box->size(), QImage::Format_RGB32), on(box->size(), QImage::Format_RGB32);
        box->setChecked(false);
        box->render(&off);
        box->setChecked(true);
        box->render(&on);
        box->setChecked(false);
        int leftmostChange = box->width();
        for (int y = 0; y < off.height(); ++y) {
          for (int x = 0; x < off.width(); ++x) {
            if (off.pixel(x, y) != on.pixel(x, y)) leftmostChange = std::min(leftmostChange, x);
          }
        }
        EXPECT_LT(leftmostChange, box->width());
        EXPECT_GT(leftmostChange, box->width() / 2);
        break;
      }
      case ControlKind::kListView: {
        auto* view = qobject_cast<QTreeView*>(widget);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->model()->columnCount(), 4);
        const QStringList titles{"Directory Path", "File Name", "Size", "Date Modified"};
        for (int column = 0; column < 4; ++column) {
          EXPECT_EQ(view->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
        }
        // Directory Path takes what the other two, sized to their contents, leave.
        EXPECT_EQ(view->header()->sectionResizeMode(0), QHeaderView::Stretch);
        EXPECT_EQ(view->textElideMode(), Qt::ElideMiddle);
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_FALSE(view->isSortingEnabled());
        EXPECT_TRUE(view->header()->sectionsClickable());
        break;
      }
    }
  }
  // The counter row runs from the left in template order, side A then side B, every
  // label showing its whole text and nothing overlapping.
  ASSERT_EQ(counterRow_.size(), 16u);
  std::sort(counterRow_.begin(), counterRow_.end());
  for (std::size_t i = 0; i < counterRow_.size(); ++i) {
    QWidget* widget = counterRow_[i].second;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
          << label->text().toStdString();
    }
    if (i > 0) {
      EXPECT_GT(widget->x(), counterRow_[i - 1].second->geometry().right());
    }
  }
  // The banner and the two labels have their own fonts, 16 and 14 pixels, bold.
  EXPECT_EQ(dialog.Control(IDC_BANNER)->font().pixelSize(), 16);
  EXPECT_TRUE(QFontInfo(dialog.Control(IDC_BANNER)->font()).bold());
  EXPECT_EQ(dialog.Control(IDC_LABEL_A)->font().pixelSize(), 14);
  EXPECT_EQ(dialog.Control(IDC_LABEL_B)->font().pixelSize(), 14);
}

TEST_F(DialogBuildTest, TabVisitsTheControlsInTheOrderOfUseAndPassesTheCountersBy) {
  MainDialog dialog(*ops_);
  const std::vector<QWidget*> expected = [&] {
    std::vector<QWidget*> widgets;
    for (const int id :
         {IDC_DIR_A, IDC_PICK_A, IDC_DIR_B, IDC_PICK_B, IDC_SWAP, IDC_FULL_CHECKSUMS, IDC_GO,
          IDC_CLEAR_DB, IDC_FILTER, IDC_RESULTS, IDC_COPY_SELECTED, IDC_COPY_ALL, IDC_LOG})
      widgets.push_back(dialog.Control(id));
    return widgets;
  }();
  // Walk the focus chain from the first directory box; what Tab stops at is what takes
  // the focus by the Tab key.
  std::vector<QWidget*> chain;
  QWidget* widget = expected.front();
  do {
    if (widget->parentWidget() == &dialog && (widget->focusPolicy() & Qt::TabFocus) != 0) {
      chain.push_back(widget);
    }
    widget = widget->nextInFocusChain();
  } while (widget != expected.front() && chain.size() <= expected.size());
  EXPECT_EQ(chain, expected);
  for (const int id : {IDC_DIRS_A, IDC_DIRS2_A, IDC_FILES_A, IDC_CHECKSUMS_A, IDC_DIRS_B,
                       IDC_DIRS2_B, IDC_FILES_B, IDC_CHECKSUMS_B}) {
    EXPECT_EQ(dialog.Control(id)->focusPolicy(), Qt::ClickFocus) << id;
  }
  for (QWidget* control : dialog.ControlsInTemplateOrder()) {
    if (qobject_cast<QLabel*>(control) != nullptr) {
      EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
    }
  }
}

}  // namespace
}  // namespace sondmark
