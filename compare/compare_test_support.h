// Test support for the comparison tests: a fixture with an open catalogue, rows of
// `files` made by hand, an independent SHA-1 (sha1sum) and the reported paths.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "platform/log.h"
#include "testing/test_env.h"
#include "ui/controls.h"
#include "ui/results.h"

namespace sondmark::testing {

// A path quoted for the shell.
inline std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The checksum text of a file as sha1sum gives it, in upper case.
inline std::string Sha1sumOf(const std::string& path) {
  std::string out = RunCommand("sha1sum < " + ShellQuote(path) + " 2>/dev/null");
  out.resize(std::min<std::size_t>(out.size(), 40));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class CatalogueTest : public SondmarkTest {
 protected:
  void SetUp() override {
    SondmarkTest::SetUp();
    LogWindow() = IDC_LOG;
    ResultsListWindow = IDC_RESULTS;
    ASSERT_EQ(OpenCatalogue(), 0);
  }
  void TearDown() override {
    ResultsListWindow = kNoWindow;
    SondmarkTest::TearDown();
  }

  // Adds a row of `files` for an existing or made-up file; checksum nullopt is NULL. Each
  // row stands for a file of its own (device 0, an inode no other row has). Returns its key.
  std::int64_t AddRow(std::string_view dirpath, std::string_view filename, std::int64_t size,
                      std::int64_t mtime, std::optional<std::string> checksum = std::nullopt) {
    Statement insert(
        CatalogueConnection(),
        "INSERT INTO files ( dirpathtoplevel, dirpath, filename, filenameorig, "
        "filetype, size, mtime, checksum, device, inode ) VALUES ( ?1, ?1, ?2, ?2, '', ?3, ?4, "
        "?5, 0, ?6 )");
    EXPECT_TRUE(insert.Prepared()) << sqlite3_errmsg(CatalogueConnection());
    sqlite3_bind_text(insert.get(), 1, dirpath.data(), static_cast<int>(dirpath.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, filename.data(), static_cast<int>(filename.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 3, size);
    sqlite3_bind_int64(insert.get(), 4, mtime);
    if (checksum) {
      sqlite3_bind_text(insert.get(), 5, checksum->data(), static_cast<int>(checksum->size()),
                        SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(insert.get(), 6, ++madeUpInodes_);
    EXPECT_EQ(insert.Step(), SQLITE_DONE);
    return sqlite3_last_insert_rowid(CatalogueConnection());
  }

  // Writes a file and adds its row (dirpath with its closing "/"), with the file's real
  // size and the given mtime (also set on the file).
  std::int64_t AddFile(const std::string& dir, const std::string& name, std::string_view content,
                       std::int64_t mtime, std::optional<std::string> checksum = std::nullopt) {
    WriteFile(dir + "/" + name, content, mtime);
    return AddRow(dir + "/", name, static_cast<std::int64_t>(content.size()), mtime, checksum);
  }

  // One column of a row of `files` (or a working table) as text; "NULL" for NULL.
  std::string Column(std::string_view table, std::int64_t key, std::string_view column) {
    const std::string sql = "SELECT " + std::string(column) + " FROM " + std::string(table) +
                            " WHERE key = " + std::to_string(key);
    Statement select(CatalogueConnection(), sql);
    if (!select.Prepared() || select.Step() != SQLITE_ROW) return "<no row>";
    const auto* text = sqlite3_column_text(select.get(), 0);
    return text ? reinterpret_cast<const char*>(text) : "NULL";
  }

  // The full paths of ResultTable's rows.
  std::set<std::string> Reported() {
    std::set<std::string> paths;
    std::lock_guard lock(ResultTableLock());
    if (!ResultTable()) return paths;
    for (std::size_t i = 0; i < ResultTable()->GetSize(); ++i) {
      paths.insert(std::string(ResultTable()->Cell(i, 1)) + std::string(ResultTable()->Cell(i, 2)));
    }
    return paths;
  }

  bool HasResultTable() {
    std::lock_guard lock(ResultTableLock());
    return ResultTable() != nullptr;
  }

 private:
  std::int64_t madeUpInodes_ = 0;
};

}  // namespace sondmark::testing
