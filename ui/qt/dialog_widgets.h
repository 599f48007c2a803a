// The widgets of the main dialog that need more than a stock Qt widget: the directory
// boxes that take a dropped folder, the owner-drawn buttons, the log pane and the
// results list.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

#include "ui/qt/drawing.h"

namespace sondmark {

// A directory box: a one-line edit that accepts drops of URLs (files dragged from a file
// manager) and hands every dropped item to the drop handler as a local path; an item
// that is not a local file is handed over as an empty path, so that the count of items
// stays that of the drop. Text drops are refused.
class DirBox final : public QLineEdit {
  Q_OBJECT

 public:
  using DropHandler = std::function<void(const std::vector<std::string>& paths)>;
  explicit DirBox(QWidget* parent = nullptr);
  void SetDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }
  // The paths of a drop's URLs, as described above (also used by tests).
  static std::vector<std::string> DroppedPaths(const QList<QUrl>& urls);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  DropHandler dropHandler_;
};

// A push button painted by the dialog's drawing functions: the flat-coloured kind
// ("Pick...", swap, "Clear DB") or the green kind (GO, "Copy Selected", "Copy All").
// It never acts as a default button, so the Enter key never presses it.
class OwnerDrawnButton final : public QPushButton {
  Q_OBJECT

 public:
  enum class Look { kFlat, kGreen };
  OwnerDrawnButton(int controlId, Look look, DialogGdiObjects& objects, QWidget* parent = nullptr);
  int controlId() const { return controlId_; }
  // The green kind in red, for GO while it stops a check; repaints when it changes.
  void SetStopLook(bool stop);
  bool HasStopLook() const { return stopLook_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int controlId_;
  Look look_;
  bool stopLook_ = false;
  DialogGdiObjects& objects_;
};

// A check box with its text left of the box: the text starts at the left edge and is
// cut at the right when the control is too narrow for it, the box sits at the right edge.
class LeftTextCheckBox final : public QCheckBox {
  Q_OBJECT

 public:
  explicit LeftTextCheckBox(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

// The results list: a report-style list over a ResultsModel, with clickable headers that
// do not sort by themselves (the dialog refills the list in the new order), rows
// selected whole, several at a time, and no editing. The Directory Path column takes
// the width the others leave, which are sized to their contents as rows arrive;
// long texts are elided in the middle. The copy key (Ctrl+C) asks for the selected
// rows' paths through copyRequested instead of copying one cell.
class ResultsView final : public QTreeView {
  Q_OBJECT

 public:
  explicit ResultsView(QWidget* parent = nullptr);
  void setModel(QAbstractItemModel* model) override;
  // Shows the sort arrow on a column (-1: none), pointing down when descending.
  void ShowSortArrow(int column, bool descending);

 signals:
  void copyRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Widens the File Name, Size and Date Modified columns to what rows [first, last] show
  // (a sample of at most a few thousand rows), never the File Name column past a third
  // of the list.
  void FitColumnsToRows(int first, int last);
  // Rows arrived: they are measured once the event loop runs again, together with every
  // row that arrives before then, so that a fill one row at a time costs one fit.
  void FitColumnsLater(int first, int last);
  // The widths fitted so far of the columns after the first.
  int fitted_[3] = {};
  int pendingFirst_ = -1;
  int pendingLast_ = -1;
};

}  // namespace sondmark
