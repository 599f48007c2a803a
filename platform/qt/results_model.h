// The item model behind the results list: three text columns over a plain vector of
// ListRow, so that a list of 100,000 rows is filled, emptied and shown without one Qt
// item object per cell. Used only on the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "platform/window.h"

namespace sondmark {

class ResultsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  // headers: the column titles, one per column (at most three are used).
  explicit ResultsModel(QStringList headers, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Removes every row.
  void DeleteAll();
  // Appends rows at the end, in order.
  void AppendRows(std::vector<ListRow> rows);
  // The row at a position; nullptr when out of range.
  const ListRow* Row(int row) const;

 private:
  QStringList headers_;
  std::vector<ListRow> rows_;
};

}  // namespace sondmark
