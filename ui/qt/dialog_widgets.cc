// The directory boxes' drops, the owner-drawn buttons' painting and the results list's
// settings.
#include "ui/qt/dialog_widgets.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <iterator>

namespace sondmark {

// ---- DirBox -------------------------------------------------------------------------

DirBox::DirBox(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

std::vector<std::string> DirBox::DroppedPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(urls.size()));
  for (const QUrl& url : urls) {
    // A URL that is no local file leaves an empty string instead of being skipped, so entry i of
    // the result belongs to URL i. A local file /a followed by a web link gives {"/a", ""}. Local
    // names become bytes in the file system's encoding.
    paths.push_back(url.isLocalFile() ? QFile::encodeName(url.toLocalFile()).toStdString()
                                      : std::string{});
  }
  return paths;
}

void DirBox::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) {
    // Qt delivers the later moves and the drop only to a widget that accepted the enter event.
    // QLineEdit's own handler is not called, so dragged plain text is refused.
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DirBox::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DirBox::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The drop does not change the box's text here; the paths go to the handler, and without one the
  // accepted drop has no effect.
  if (dropHandler_) dropHandler_(DroppedPaths(event->mimeData()->urls()));
}

// ---- OwnerDrawnButton ---------------------------------------------------------------

OwnerDrawnButton::OwnerDrawnButton(int controlId, Look look, DialogGdiObjects& objects,
                                   QWidget* parent)
    : QPushButton(parent), controlId_(controlId), look_(look), objects_(objects) {
  // In a QDialog push buttons are auto-default unless told otherwise, and Enter in an edit box
  // would then press one of them.
  setAutoDefault(false);
  setDefault(false);
  setFlat(true);
}

void OwnerDrawnButton::SetStopLook(bool stop) {
  // An unchanged look asks for no repaint, so repeated calls cost nothing.
  if (stopLook_ == stop) return;
  stopLook_ = stop;
  update();
}

// Replaces QPushButton's painting entirely. Each branch leaves the face colour it used in face,
// and the focus frame comes last so that it lies on top of the button and suits that colour.
void OwnerDrawnButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor face;
  if (look_ == Look::kGreen) {
    const ButtonColours colours = stopLook_ ? StopButtonColours() : GreenButtonColours();
    DrawHeavyButton(painter, rect(), isDown(), text(), colours);
    face = isDown() ? colours.pressedFace : colours.face;
  } else {
    face = ColourFlatButton(objects_, painter, controlId_, rect(), isDown()).color();
  }
  if (hasFocus()) DrawFocusFrame(painter, rect(), face);
}

// ---- LeftTextCheckBox ---------------------------------------------------------------

LeftTextCheckBox::LeftTextCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {}

void LeftTextCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
  const int boxHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
  const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);

  QStyleOptionButton box = option;
  // The box sits at the right edge, centred in height. In a check box of 100 x 20 pixels with a 13
  // x 13 indicator it starts at x 87, y 3.
  box.rect = QRect(width() - boxWidth, (height() - boxHeight) / 2, boxWidth, boxHeight);
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

  // The text gets what the box and the spacing leave: with 100 pixels, a box of 13 and a spacing
  // of 6 that is 81. A very narrow widget gives 0, not a negative width. The clip keeps long text
  // from running under the box.
  const QRect textRect(0, 0, std::max(0, width() - boxWidth - spacing), height());
  painter.setClipRect(textRect);
  painter.drawItemText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, palette(),
                       isEnabled(), text(), QPalette::WindowText);
}

// The whole widget takes clicks, since the base class works out its click area from the style's
// usual layout, which is not the one painted here.
bool LeftTextCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// ---- ResultsView --------------------------------------------------------------------

ResultsView::ResultsView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Lets the view take one row's height for all rows instead of measuring each, which matters for
  // long lists; it holds only while rows are equally high.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  // The view does not sort by itself when a heading is clicked; the arrow is set through
  // ShowSortArrow.
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Both the start and the end of a long path stay readable; the tooltip has it whole.
  setTextElideMode(Qt::ElideMiddle);
  QHeaderView* top = header();
  top->setSectionsClickable(true);
  top->setSortIndicatorShown(false);
  top->setStretchLastSection(false);
  top->setSectionsMovable(false);
  top->setDefaultSectionSize(120);
  top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ResultsView::setModel(QAbstractItemModel* model) {
  // The base class goes first, because the header has its sections only once the model is set.
  QTreeView::setModel(model);
  if (model == nullptr) return;
  QHeaderView* top = header();
  if (top->count() >= 3) {
    top->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < top->count(); ++column)
      top->setSectionResizeMode(column, QHeaderView::Interactive);
  }
  std::fill(std::begin(fitted_), std::end(fitted_), 0);
  // An empty range measures the headings alone.
  FitColumnsToRows(0, -1);
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    // A new fill: the rows are in table order, so no column shows an arrow.
    ShowSortArrow(-1, false);
    // FitColumnsToRows only ever widens these widths, so they must go back to 0 for a new fill to
    // get narrower columns.
    std::fill(std::begin(fitted_), std::end(fitted_), 0);
    pendingFirst_ = pendingLast_ = -1;
    FitColumnsLater(0, this->model()->rowCount() - 1);
  });
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { FitColumnsLater(first, last); });
}

// Collects row ranges and measures them once, when control is back in the event loop.
// pendingFirst_ >= 0 means a timer is already waiting. Rows 0-99 and then 100-149 inserted in one
// go become a single measurement of 0-149.
void ResultsView::FitColumnsLater(int first, int last) {
  const bool scheduled = pendingFirst_ >= 0;
  if (last >= first) {
    pendingFirst_ = scheduled ? std::min(pendingFirst_, first) : first;
    pendingLast_ = scheduled ? std::max(pendingLast_, last) : last;
  } else if (!scheduled) {
    // An empty range, as after a reset to no rows, is still scheduled so that the columns shrink
    // to their headings.
    pendingFirst_ = 0;
    pendingLast_ = -1;
  }
  if (scheduled) return;
  QTimer::singleShot(0, this, [this] {
    // The rows may have become fewer since the range was noted, so its end is held to the last row
    // there is now.
    const int from = pendingFirst_,
              to = std::min(pendingLast_, model() != nullptr ? model()->rowCount() - 1 : -1);
    // Cleared before measuring, so that the next insertion starts a new timer.
    pendingFirst_ = pendingLast_ = -1;
    FitColumnsToRows(from, to);
  });
}

void ResultsView::ShowSortArrow(int column, bool descending) {
  QHeaderView* top = header();
  if (column < 0) {
    top->setSortIndicatorShown(false);
    return;
  }
  top->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  top->setSortIndicatorShown(true);
}

void ResultsView::FitColumnsToRows(int first, int last) {
  QAbstractItemModel* rows = model();
  if (rows == nullptr || rows->columnCount() < 3) return;
  // fitted_[i] holds the width of column i + 1, as column 0 stretches and needs none; columns
  // beyond the array are left alone.
  const int columns = std::min(rows->columnCount(), 1 + static_cast<int>(std::size(fitted_)));
  const QFontMetrics text(font());
  const QFontMetrics title(header()->font());
  // Room for the cell's margins, and in the header for the sort arrow.
  const int margin = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12;
  const int arrow = 2 * style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this) + 8;
  for (int column = 1; column < columns; ++column) {
    int& width = fitted_[column - 1];
    width = std::max(
        width,
        title.horizontalAdvance(rows->headerData(column, Qt::Horizontal).toString()) + arrow);
  }
  if (last >= first) {
    constexpr int kSample = 2000;
    const int count = last - first + 1;
    // Long ranges are sampled to keep the interface responsive: 10000 rows give a step of 5 and
    // 2000 measured rows, while below 4000 every row is measured. A wide text in a skipped row
    // does not count.
    const int step = std::max(1, count / kSample);
    for (int row = first; row <= last; row += step) {
      for (int column = 1; column < columns; ++column) {
        int& width = fitted_[column - 1];
        width = std::max(
            width, text.horizontalAdvance(rows->index(row, column).data().toString()) + margin);
      }
    }
  }
  // Column 1 may take at most a third of the view, but 120 pixels are always allowed, so that
  // column 0 keeps room. In a view 900 pixels wide a needed 450 becomes 300; fitted_[0] keeps the
  // 450 for a later fit in a wider window.
  const int most = std::max(120, viewport()->width() / 3);
  header()->resizeSection(1, std::min(fitted_[0], most));
  for (int column = 2; column < columns; ++column)
    header()->resizeSection(column, fitted_[column - 1]);
}

void ResultsView::keyPressEvent(QKeyEvent* event) {
  // Caught before the base class, which would itself put the current cell's text on the clipboard.
  if (event == QKeySequence::Copy) {
    event->accept();
    emit copyRequested();
    return;
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace sondmark
