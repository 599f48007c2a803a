// The statements of one comparison, run on the catalogue connection with their failures
// logged and remembered.
#include "compare/statements.h"

#include <string>

#include "catalogue/catalogue_health.h"
#include "platform/log.h"

namespace sondmark {

namespace {

void LogFailedStatement(const char* what) {
  WriteLog(LogWindow.load(), "SQL Error in query'%s': %s\n", what,
           CatalogueConnection() ? sqlite3_errmsg(CatalogueConnection()) : "no catalogue");
}

}  // namespace

ResultTablePtr ComparisonStatements::Query(std::string_view sql) {
  ResultTablePtr table = RunQueryWide(sql);
  if (!table->Complete()) failed_ = true;
  return table;
}

void ComparisonStatements::Execute(const char* sql) {
  Statement statement(CatalogueConnection(), sql);
  const int rc = statement.Prepared() ? statement.Step() : statement.PrepareCode();
  if (rc != SQLITE_DONE) {
    failed_ = true;
    NoteCatalogueFailure(CatalogueConnection(), rc, statement.Prepared());
    LogFailedStatement(sql);
  }
}

bool ComparisonStatements::Exists(const char* sql) {
  const auto known = probed_.find(sql);
  if (known != probed_.end()) return known->second;
  const bool exists = Query(sql)->GetSize() != 0;
  if (!failed_) probed_.emplace(sql, exists);
  return exists;
}

void ComparisonStatements::Fail(const char* what) {
  failed_ = true;
  LogFailedStatement(what);
}

void RunIgnoringResult(const char* sql) {
  Statement statement(CatalogueConnection(), sql);
  if (statement.Prepared()) statement.Step();
}

std::optional<std::int64_t> QueryInteger(std::string_view sql) {
  Statement statement(CatalogueConnection(), std::string(sql));
  if (!statement.Prepared() || statement.Step() != SQLITE_ROW ||
      sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace sondmark
