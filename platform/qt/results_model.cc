// The results list's model: rows are kept as the UTF-8 text the program hands over and
// turned into QString only for the cells the view asks for (and, while a filter is on,
// for the filter's test).
#include "platform/qt/results_model.h"

#include <QDateTime>
#include <QLocale>
#include <iterator>
#include <utility>

namespace sondmark {

QString ListRowPath(const ListRow& row) {
  QString path = QString::fromUtf8(row.dirpath);
  // An empty directory yields "/name", "/a" with "b" yields "/a/b", and the root "/" keeps its
  // single slash.
  if (path.isEmpty() || !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path + QString::fromUtf8(row.filename);
}

ResultsModel::ResultsModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  if (parent.isValid()) return 0;
  return static_cast<int>(Filtering() ? shown_.size() : rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

int ResultsModel::SourceRow(int shown) const {
  if (shown < 0) return -1;
  const auto at = static_cast<std::size_t>(shown);
  // With a filter, shown_ translates the position: if it holds {0, 4}, shown row 1 is source row
  // 4. Without one, shown_ stays empty and positions map to themselves.
  if (Filtering()) return at < shown_.size() ? shown_[at] : -1;
  return at < rows_.size() ? shown : -1;
}

const ListRow* ResultsModel::Row(int shown) const {
  const int source = SourceRow(shown);
  // The pointer goes into rows_, so it is good only until AppendRows or DeleteAll changes that
  // vector.
  return source < 0 ? nullptr : &rows_[static_cast<std::size_t>(source)];
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  const ListRow* row = index.isValid() ? Row(index.row()) : nullptr;
  if (row == nullptr) return {};
  // Every cell's tooltip is the file's full path, however its columns are cut.
  if (role == Qt::ToolTipRole) return ListRowPath(*row);
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0: return QString::fromUtf8(row->dirpath);
      case 1: return QString::fromUtf8(row->filename);
      case 2: return QString::fromUtf8(row->size);
      case 3:
        // A row without a time shows an empty cell rather than a date made from zero.
        if (!row->mtime) return QString();
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(*row->mtime), QLocale::ShortFormat);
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

bool ResultsModel::Passes(const ListRow& row) const {
  return ListRowPath(row).contains(filter_, Qt::CaseInsensitive);
}

void ResultsModel::DeleteAll() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  // clear() alone keeps the capacity; this asks for the memory of a large list back.
  rows_.shrink_to_fit();
  shown_.clear();
  endResetModel();
}

void ResultsModel::AppendRows(std::vector<ListRow> rows) {
  if (rows.empty()) return;
  // Taken before the insertion, so that with 5 rows held, a passing rows[2] is recorded as
  // position 7.
  const int firstSource = static_cast<int>(rows_.size());
  std::vector<int> passing;
  if (Filtering()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (Passes(rows[i])) passing.push_back(firstSource + static_cast<int>(i));
    }
  }
  // This also holds when the filter hides every row held so far, so rows_ may not be empty here
  // and the new rows still go at its end.
  if (rowCount() == 0) {
    // A whole refill (or the first shown rows): a reset is much cheaper for the view
    // than an insertion.
    beginResetModel();
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    shown_.insert(shown_.end(), passing.begin(), passing.end());
    endResetModel();
    return;
  }
  const int shownBefore = rowCount();
  const int added = Filtering() ? static_cast<int>(passing.size()) : static_cast<int>(rows.size());
  // Qt wants the inclusive range before the data changes: 10 shown and 3 added gives 10 to 12.
  // With none added the range would end before it starts, so no signal is sent.
  if (added > 0) beginInsertRows(QModelIndex(), shownBefore, shownBefore + added - 1);
  // Rows the filter hides are stored too, so that a later SetFilter can show them.
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  shown_.insert(shown_.end(), passing.begin(), passing.end());
  if (added > 0) endInsertRows();
}

void ResultsModel::SetFilter(const QString& text) {
  if (text == filter_) return;
  beginResetModel();
  // Set inside the reset, because it changes what rowCount() returns, and before the loop, because
  // Passes() reads it.
  filter_ = text;
  shown_.clear();
  if (Filtering()) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (Passes(rows_[i])) shown_.push_back(static_cast<int>(i));
    }
  }
  endResetModel();
}

}  // namespace sondmark
