// The statements of one comparison, run on the catalogue connection with their failures
// logged and remembered.
#include "compare/statements.h"

#include <string>

#include "catalogue/catalogue_health.h"
#include "platform/log.h"

namespace sondmark {

namespace {

void LogFailedStatement(CheckEvents& events, sqlite3* db, const char* what) {
  // sqlite3_errmsg describes the connection's most recent call, so log before another statement
  // runs on db.
  LogTo(events, "SQL Error in query'%s': %s\n", what,
        db != nullptr ? sqlite3_errmsg(db) : "no catalogue");
}

}  // namespace

ResultTablePtr ComparisonStatements::Query(std::string_view sql) {
  ResultTablePtr table = catalogue_.RunQuery(sql);
  if (!table->Complete()) failed_ = true;
  return table;
}

void ComparisonStatements::Execute(const char* sql) {
  sqlite3* db = catalogue_.Connection();
  Statement statement(db, sql);
  // A statement that could not be prepared is not stepped; its prepare code then stands as the
  // result. Only SQLITE_DONE passes, so a statement that yields a row (SQLITE_ROW) counts as
  // failed.
  const int rc = statement.Prepared() ? statement.Step() : statement.PrepareCode();
  if (rc != SQLITE_DONE) {
    failed_ = true;
    catalogue_.Health().NoteFailure(db, rc, statement.Prepared());
    LogFailedStatement(events_, db, sql);
  }
}

bool ComparisonStatements::Exists(const char* sql) {
  // The keys are views of the caller's text, not copies: sql must stay alive and unchanged as long
  // as this object, as a string literal does.
  const auto known = probed_.find(sql);
  if (known != probed_.end()) return known->second;
  const bool exists = Query(sql)->GetSize() != 0;
  // A failed query can look like one without rows, so once any statement has failed no new answer
  // is kept.
  if (!failed_) probed_.emplace(sql, exists);
  return exists;
}

void ComparisonStatements::Fail(const char* what) {
  failed_ = true;
  LogFailedStatement(events_, catalogue_.Connection(), what);
}

void RunIgnoringResult(Catalogue& catalogue, const char* sql) {
  Statement statement(catalogue.Connection(), sql);
  if (statement.Prepared()) statement.Step();
}

std::optional<std::int64_t> QueryInteger(Catalogue& catalogue, std::string_view sql) {
  Statement statement(catalogue.Connection(), std::string(sql));
  // The type is tested before any conversion: max() over no rows gives one row holding NULL, hence
  // nullopt and not 0.
  if (!statement.Prepared() || statement.Step() != SQLITE_ROW ||
      sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace sondmark
