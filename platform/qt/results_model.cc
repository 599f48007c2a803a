// The results list's model: rows are kept as the UTF-8 text the program hands over and
// turned into QString only for the cells the view asks for.
#include "platform/qt/results_model.h"

#include <iterator>
#include <utility>

namespace sondmark {

ResultsModel::ResultsModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 ||
      static_cast<std::size_t>(index.row()) >= rows_.size()) {
    return {};
  }
  if (role == Qt::ToolTipRole) {
    // Every cell's tooltip is the file's full path, however its columns are cut.
    const ListRow& row = rows_[static_cast<std::size_t>(index.row())];
    QString path = QString::fromUtf8(row.dirpath);
    if (path.isEmpty() || !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path + QString::fromUtf8(row.filename);
  }
  if (role == Qt::DisplayRole) {
    const ListRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
      case 0: return QString::fromUtf8(row.dirpath);
      case 1: return QString::fromUtf8(row.filename);
      case 2: return QString::fromUtf8(row.size);
      default: return {};
    }
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  return {};
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section >= 0 && section < headers_.size()) {
    if (role == Qt::DisplayRole) return headers_[section];
    if (role == Qt::TextAlignmentRole) {
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

void ResultsModel::DeleteAll() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  endResetModel();
}

void ResultsModel::AppendRows(std::vector<ListRow> rows) {
  if (rows.empty()) return;
  if (rows_.empty()) {
    // A whole refill: a reset is much cheaper for the view than an insertion.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  endInsertRows();
}

const ListRow* ResultsModel::Row(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}

}  // namespace sondmark
