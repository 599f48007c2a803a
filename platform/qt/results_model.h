// The item model behind the results list: text columns over a plain vector of ListRow,
// so that a list of 100,000 rows is filled, emptied and shown without one Qt item object
// per cell, and a filter that shows only the rows whose path holds a text. Used only on
// the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <vector>

#include "platform/window.h"

namespace sondmark {

class ResultsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  // headers: the column titles, one per column (at most four are used: the directory,
  // the file name, the size and the modification time).
  explicit ResultsModel(QStringList headers, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Removes every row (the filter stays).
  void DeleteAll();
  // Appends rows at the end, in order; those the filter passes are shown.
  void AppendRows(std::vector<ListRow> rows);

  // Shows only the rows whose full path (directory, "/", name) holds text, compared
  // without regard to case; an empty text shows every row. Resets the view.
  void SetFilter(const QString& text);
  const QString& Filter() const { return filter_; }
  bool Filtering() const { return !filter_.isEmpty(); }
  // Every row handed over, shown or not.
  int TotalRows() const { return static_cast<int>(rows_.size()); }
  // The position among the rows handed over (their order, which is the result table's)
  // of a shown row; -1 when out of range.
  int SourceRow(int shown) const;
  // The shown row at a position; nullptr when out of range.
  const ListRow* Row(int shown) const;

 private:
  bool Passes(const ListRow& row) const;

  QStringList headers_;
  std::vector<ListRow> rows_;
  QString filter_;
  // With a filter: the positions in rows_ of the shown rows, ascending.
  std::vector<int> shown_;
};

// A row's full path as the list's tooltip, the filter and the opener read it.
QString ListRowPath(const ListRow& row);

}  // namespace sondmark
