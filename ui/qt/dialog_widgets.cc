// The directory boxes' drops, the owner-drawn buttons' painting and the results list's
// settings.
#include "ui/qt/dialog_widgets.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QUrl>

namespace sondmark {

// ---- DirBox -------------------------------------------------------------------------

DirBox::DirBox(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

std::vector<std::string> DirBox::DroppedPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(urls.size()));
  for (const QUrl& url : urls) {
    paths.push_back(url.isLocalFile() ? QFile::encodeName(url.toLocalFile()).toStdString()
                                      : std::string{});
  }
  return paths;
}

void DirBox::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) {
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
  if (dropHandler_) dropHandler_(DroppedPaths(event->mimeData()->urls()));
}

// ---- OwnerDrawnButton ---------------------------------------------------------------

OwnerDrawnButton::OwnerDrawnButton(int controlId, Look look, DialogGdiObjects& objects,
                                   QWidget* parent)
    : QPushButton(parent), controlId_(controlId), look_(look), objects_(objects) {
  setAutoDefault(false);
  setDefault(false);
  setFlat(true);
}

void OwnerDrawnButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (look_ == Look::kGreen) {
    DrawGreenButton(painter, rect(), isDown(), text());
  } else {
    ColourFlatButton(objects_, painter, controlId_, rect(), isDown());
  }
}

// ---- LeftTextCheckBox ---------------------------------------------------------------

LeftTextCheckBox::LeftTextCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void LeftTextCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
  const int boxHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
  const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);

  QStyleOptionButton box = option;
  box.rect = QRect(width() - boxWidth, (height() - boxHeight) / 2, boxWidth, boxHeight);
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);

  const QRect textRect(0, 0, std::max(0, width() - boxWidth - spacing), height());
  painter.setClipRect(textRect);
  painter.drawItemText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, palette(),
                       isEnabled(), text(), QPalette::WindowText);
}

bool LeftTextCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// ---- ResultsView --------------------------------------------------------------------

ResultsView::ResultsView(QWidget* parent) : QTreeView(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTextElideMode(Qt::ElideRight);
  QHeaderView* top = header();
  top->setSectionsClickable(true);
  top->setSortIndicatorShown(false);
  top->setStretchLastSection(false);
  top->setSectionsMovable(false);
  top->setDefaultSectionSize(120);
  top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace sondmark
