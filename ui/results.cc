// ShowResults: the report of the unmatched files on standard output and the results
// list, both in the order of ResultTable, which a header click first sorts in place.
#include "ui/results.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/console.h"
#include "platform/window.h"
#include "ui/controls.h"

namespace sondmark {

int SortColumn = -1;
bool SortDescending = false;
ResultSortKey SortKey;

std::int64_t ResultNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate as a negative number, whose range holds the 64-bit minimum.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

int CompareResultRows(const CArrayArraysStrings& table, std::size_t rowA, std::size_t rowB) {
  if (SortKey.descending) std::swap(rowA, rowB);
  const std::string_view a = table.Cell(rowA, SortKey.column);
  const std::string_view b = table.Cell(rowB, SortKey.column);
  if (SortKey.numeric) {
    const std::int64_t x = ResultNumber(a), y = ResultNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // std::string_view compares as unsigned bytes, so UTF-8 sorts by code point.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void SortResultTable(std::size_t keyColumn, bool numeric, bool descending) {
  SortKey = ResultSortKey{keyColumn, numeric, descending};
  if (!ResultTable) return;
  CArrayArraysStrings& table = *ResultTable;
  table.SortRows(
      [&table](std::uint32_t a, std::uint32_t b) { return CompareResultRows(table, a, b) < 0; });
}

namespace {

// Writes the report to standard output in pieces, so that a million lines need no
// buffer of their own size. Every piece goes through the checked writer.
class ReportWriter {
 public:
  ReportWriter() = default;
  ~ReportWriter() {
    Flush();
    FlushStandardOutput();
  }
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void Append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= 1 << 16) Flush();
  }
  void AppendNumber(std::size_t value) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%zu", value);
    Append(std::string_view(digits, static_cast<std::size_t>(length)));
  }

 private:
  void Flush() {
    WriteStandardOutput(buffer_);
    buffer_.clear();
  }
  const StandardOutputHold hold_;  // the report is written in one piece
  std::string buffer_;
};

}  // namespace

void ShowResults(int column) {
  // The table, the sort and the list requests stay under the lock, so that a sort on
  // the window thread and a refill from the compare thread reach the list in the order
  // of the table they read. The list requests do not wait for the window thread.
  std::lock_guard lock(ResultTableLock);
  if (!ResultTable || ResultTable->GetSize() == 0) return;
  const std::size_t n = ResultTable->GetSize();
  if (column >= 0 && column <= 2 && n > 1) {
    const bool descending = column == SortColumn ? !SortDescending : false;
    SortDescending = descending;
    SortColumn = column;
    SortResultTable(static_cast<std::size_t>(column) + 1, column == 2, descending);
  }
  const CArrayArraysStrings& table = *ResultTable;

  const WindowHandle list = ResultsListWindow.load();
  std::vector<ListRow> rows;
  if (list != kNoWindow) rows.reserve(n);
  {
    // The FILEFOUND form escapes backslashes and control characters in names, so that a
    // name holding a line break cannot add a line and every line decodes to one name; the
    // NUL-ended form gives the paths' bytes unchanged.
    const bool nullPaths = GetConsoleOutput() == ConsoleOutput::kNullPaths;
    ReportWriter report;
    if (!nullPaths) {
      report.Append("\nFound ");
      report.AppendNumber(n);
      report.Append(" files in A not anywhere in B:\n\n");
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view dir = table.Cell(i, 1), name = table.Cell(i, 2);
      if (list != kNoWindow) {
        rows.push_back(ListRow{std::string(dir), std::string(name), std::string(table.Cell(i, 3))});
      }
      const std::string_view separator = dir.empty() || dir.back() != '/' ? "/" : "";
      if (nullPaths) {
        report.Append(dir);
        report.Append(separator);
        report.Append(name);
        report.Append(std::string_view("\0", 1));
        continue;
      }
      report.Append("FILEFOUND ");
      report.AppendNumber(i);
      report.Append(": \"");
      if (NeedsEscaping(dir) || NeedsEscaping(name)) {
        report.Append(EscapeText(dir));
        report.Append(separator);
        report.Append(EscapeText(name));
      } else {
        report.Append(dir);
        report.Append(separator);
        report.Append(name);
      }
      report.Append("\"\n");
    }
  }
  if (list == kNoWindow) return;
  WindowOps& windows = Windows();
  windows.ListDeleteAll(list);
  windows.ListAppendRows(list, std::move(rows));
}

}  // namespace sondmark
