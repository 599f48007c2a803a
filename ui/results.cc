// ShowResults: the report of the unmatched files on standard output and the results
// list, both in the order of ResultTable, which a header click first sorts in place.
#include "ui/results.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "compare/copies.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/window.h"
#include "ui/controls.h"

namespace sondmark {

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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char Folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Two runs of digits: without their leading zeros, the longer is the larger, and
      // of two as long the first digit that differs decides.
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      std::size_t startA = i;
      std::size_t startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      const std::size_t lengthA = endA - startA;
      const std::size_t lengthB = endB - startB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      const int digits = a.substr(startA, lengthA).compare(b.substr(startB, lengthB));
      if (digits != 0) return digits < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    const unsigned char x = Folded(a[i]);
    const unsigned char y = Folded(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Equal but for case and leading zeros: the bytes decide.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int CompareResultRows(const CArrayArraysStrings& table, const ResultSortKey& key, std::size_t rowA,
                      std::size_t rowB) {
  if (key.descending) std::swap(rowA, rowB);
  const std::string_view a = table.Cell(rowA, key.column);
  const std::string_view b = table.Cell(rowB, key.column);
  if (key.numeric) {
    const std::int64_t x = ResultNumber(a), y = ResultNumber(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return NaturalCompare(a, b);
}

namespace {

void AppendCsvField(std::string& text, std::string_view field) {
  text.push_back('"');
  for (const char c : field) {
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  text.push_back('"');
}

}  // namespace

std::string ResultsExportText(bool csv, std::optional<std::span<const std::size_t>> only) {
  std::string text;
  if (csv) text = "\"Directory Path\",\"File Name\",\"Size\",\"Full Path\"\n";
  std::lock_guard lock(ResultTableLock());
  if (!ResultTable()) return text;
  const std::size_t size = ResultTable()->GetSize();
  const std::size_t count = only ? only->size() : size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t row = only ? (*only)[i] : i;
    if (row >= size) continue;
    const std::string_view dir = ResultTable()->Cell(row, 1);
    const std::string_view name = ResultTable()->Cell(row, 2);
    const std::string path = JoinPath(dir, name);
    if (csv) {
      AppendCsvField(text, dir);
      text.push_back(',');
      AppendCsvField(text, name);
      text.push_back(',');
      AppendCsvField(text, ResultTable()->Cell(row, 3));
      text.push_back(',');
      AppendCsvField(text, path);
    } else {
      text += path;
    }
    text.push_back('\n');
  }
  return text;
}

int WriteResultsFile(const std::string& path, bool csv,
                     std::optional<std::span<const std::size_t>> only) {
  const std::string text = ResultsExportText(csv, only);
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return errno != 0 ? errno : EIO;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = written ? 0 : (errno != 0 ? errno : EIO);
  if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

void SortResultTable(const std::unique_lock<std::mutex>& held, const ResultSortKey& key) {
  assert(held.owns_lock() && held.mutex() == &ResultTableLock());
  static_cast<void>(held);
  if (!ResultTable()) return;
  CArrayArraysStrings& table = *ResultTable();
  table.SortRows([&table, &key](std::uint32_t a, std::uint32_t b) {
    return CompareResultRows(table, key, a, b) < 0;
  });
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

// Reads the modification times of listed files from their catalogue rows, on the one
// connection, which is open while the report is made.
class FileTimes {
 public:
  FileTimes()
      : statement_(CatalogueConnection(), "SELECT mtime, mtimensec FROM files WHERE key = ?1") {}

  // The time of the row with key as a JSON number, or "null" when the row or its time
  // cannot be read.
  std::string Of(std::int64_t key) {
    if (!Read(key)) return "null";
    sqlite3_stmt* row = statement_.get();
    return JsonSeconds(sqlite3_column_int64(row, 0), sqlite3_column_int64(row, 1));
  }
  // The whole seconds of the row's time, or none when they cannot be read.
  std::optional<std::int64_t> Seconds(std::int64_t key) {
    if (!Read(key)) return std::nullopt;
    return sqlite3_column_int64(statement_.get(), 0);
  }

 private:
  // Steps the statement to the row of key; false without a row or a time.
  bool Read(std::int64_t key) {
    sqlite3_stmt* row = statement_.get();
    if (row == nullptr) return false;
    sqlite3_reset(row);
    return sqlite3_bind_int64(row, 1, key) == SQLITE_OK && statement_.Step() == SQLITE_ROW &&
           sqlite3_column_type(row, 0) != SQLITE_NULL;
  }

  Statement statement_;
};

// A path as a field of a JSON object: "name":"text", and with its bytes in base64 as
// "name_base64" when they are not UTF-8, so that the name survives the replacement
// characters.
std::string JsonPathFields(std::string_view field, std::string_view path) {
  std::string fields = "\"" + std::string(field) + "\":" + JsonString(path);
  if (!IsValidUtf8(path)) {
    fields += ",\"" + std::string(field) + "_base64\":\"" + Base64(path) + "\"";
  }
  return fields;
}

// One line of the JSON report: path, copy (in a list of copies: the path of the copy in
// B; nullptr otherwise), size and mtime.
std::string JsonFileLine(const std::string& path, const std::string_view* copy, std::int64_t size,
                         const std::string& mtime) {
  std::string line = "{" + JsonPathFields("path", path);
  if (copy != nullptr) line += "," + JsonPathFields("copy", *copy);
  line += ",\"size\":" + std::to_string(size) + ",\"mtime\":" + mtime + "}\n";
  return line;
}

// The modification times of the listed files by catalogue key, as last read: a sort by
// time or a refill finds them here when the catalogue cannot be read at that moment.
// Guarded by ResultTableLock.
std::unordered_map<std::int64_t, std::int64_t>& KnownTimes() {
  static std::unordered_map<std::int64_t, std::int64_t> times;
  return times;
}

// The time of every row of the table in its present order, read from the catalogue (or,
// failing that, from KnownTimes, which keeps what was read); with read unset taken from
// KnownTimes alone, as a call that has just read them all left them. held is the caller's
// hold of ResultTableLock.
std::vector<std::optional<std::int64_t>> RowTimes(const std::unique_lock<std::mutex>& held,
                                                  const CArrayArraysStrings& table,
                                                  bool read = true) {
  assert(held.owns_lock());
  static_cast<void>(held);
  std::optional<FileTimes> reader;
  if (read) reader.emplace();
  auto& known = KnownTimes();
  std::vector<std::optional<std::int64_t>> times(table.GetSize());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::int64_t key = ResultNumber(table.Cell(i, 0));
    if (reader) times[i] = reader->Seconds(key);
    if (times[i]) {
      known[key] = *times[i];
    } else if (const auto it = known.find(key); it != known.end()) {
      times[i] = it->second;
    }
  }
  return times;
}

// A path in a COPYFOUND line, which holds two quoted paths: escaped as in the FILEFOUND
// lines, and a double quote written \x22 too, so that no name can move the point where
// one path ends and the other begins.
std::string QuotedPathText(std::string_view path) {
  std::string text = EscapeText(path);
  for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at)) {
    text.replace(at, 1, "\\x22");
  }
  return text;
}

}  // namespace

void ShowResults(int column, ResultsSort* sort, bool listTimes) {
  // The table, the sort and the list requests stay under the lock, so that a sort on
  // the window thread and a refill from the compare thread reach the list in the order
  // of the table they read. The list requests do not wait for the window thread.
  std::unique_lock lock(ResultTableLock());
  if (!ResultTable() || ResultTable()->GetSize() == 0) return;
  const std::size_t n = ResultTable()->GetSize();
  const WindowHandle list = ResultsListWindow.load();
  std::vector<std::optional<std::int64_t>> times;
  bool timesJustRead = false;  // KnownTimes holds every row's time as just read
  if (column >= 0 && column <= 3 && n > 1) {
    ResultsSort next{column, false};
    if (sort != nullptr && column == sort->column) next.descending = !sort->descending;
    if (sort != nullptr) *sort = next;
    if (column == 3) {
      // By modification time; a file without one sorts before every time.
      times = RowTimes(lock, *ResultTable());
      const bool descending = next.descending;
      ResultTable()->SortRows([&times, descending](std::uint32_t a, std::uint32_t b) {
        return descending ? times[b] < times[a] : times[a] < times[b];
      });
      times.clear();
      timesJustRead = true;
    } else {
      SortResultTable(
          lock, ResultSortKey{static_cast<std::size_t>(column) + 1, column == 2, next.descending});
    }
  }
  const CArrayArraysStrings& table = *ResultTable();

  std::vector<ListRow> rows;
  if (list != kNoWindow) {
    rows.reserve(n);
    // A batch run's list is shown to nobody: its rows go without the times, which cost a
    // catalogue read each.
    if (listTimes) times = RowTimes(lock, table, !timesJustRead);
  }
  {
    // The FILEFOUND form escapes backslashes and control characters in names, so that a
    // name holding a line break cannot add a line and every line decodes to one name; the
    // NUL-ended form gives the paths' bytes unchanged; the JSON form writes one object
    // per file and leaves the closing counts to the end of the run.
    // A list of copies (a table with the copy's column) gives each file's copy in B after
    // its path: a second NUL-ended path, a "copy" field, or a COPYFOUND line.
    const bool nullPaths = GetConsoleOutput() == ConsoleOutput::kNullPaths;
    const bool json = GetConsoleOutput() == ConsoleOutput::kJson;
    const bool copies = table.ColumnCount() >= kCopyTableColumns;
    std::optional<FileTimes> jsonTimes;
    if (json) jsonTimes.emplace();
    ReportWriter report;
    if (!nullPaths && !json) {
      report.Append("\nFound ");
      report.AppendNumber(n);
      report.Append(copies ? " files in A with a copy in B:\n\n"
                           : " files in A not anywhere in B:\n\n");
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view dir = table.Cell(i, 1), name = table.Cell(i, 2);
      if (list != kNoWindow) {
        rows.push_back(ListRow{std::string(dir), std::string(name), std::string(table.Cell(i, 3)),
                               i < times.size() ? times[i] : std::nullopt});
      }
      const std::string_view separator = dir.empty() || dir.back() != '/' ? "/" : "";
      const std::string_view copy = copies ? table.Cell(i, kCopyColumn) : std::string_view();
      if (json) {
        report.Append(JsonFileLine(JoinPath(dir, name), copies ? &copy : nullptr,
                                   ResultNumber(table.Cell(i, 3)),
                                   jsonTimes->Of(ResultNumber(table.Cell(i, 0)))));
        continue;
      }
      if (nullPaths) {
        report.Append(dir);
        report.Append(separator);
        report.Append(name);
        report.Append(std::string_view("\0", 1));
        if (copies) {
          report.Append(copy);
          report.Append(std::string_view("\0", 1));
        }
        continue;
      }
      if (copies) {
        report.Append("COPYFOUND ");
        report.AppendNumber(i);
        report.Append(": \"");
        report.Append(QuotedPathText(JoinPath(dir, name)));
        report.Append("\" \"");
        report.Append(QuotedPathText(copy));
        report.Append("\"\n");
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
