// Transactions held by a scope: BEGIN/COMMIT with a rollback on the way out, and named
// savepoints (transaction.h).
#include "catalogue/transaction.h"

namespace sondmark {

Transaction::Transaction(sqlite3* db) : db_(db) {
  if (db_ == nullptr || sqlite3_get_autocommit(db_) == 0) return;
  beginCode_ = Run("BEGIN");
  open_ = beginCode_ == SQLITE_OK;
}

Transaction::~Transaction() { Rollback(); }

int Transaction::Run(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) error_ = sqlite3_errmsg(db_);
  return rc;
}

int Transaction::Commit() {
  if (!open_) return SQLITE_OK;
  const int rc = Run("COMMIT");
  if (rc == SQLITE_OK) {
    open_ = false;
    return rc;
  }
  // A failed COMMIT (a busy lock, a full disk) leaves the transaction open.
  const std::string why = error_;
  Rollback();
  error_ = why;
  return rc;
}

int Transaction::Rollback() {
  if (!open_) return SQLITE_OK;
  open_ = false;
  // SQLite may have rolled back by itself after an error (then there is nothing to end).
  if (sqlite3_get_autocommit(db_) != 0) return SQLITE_OK;
  return Run("ROLLBACK");
}

Savepoint::Savepoint(sqlite3* db, std::string_view name) : db_(db), name_(name) {
  if (db_ == nullptr) {
    beginCode_ = SQLITE_MISUSE;
    return;
  }
  beginCode_ = sqlite3_exec(db_, ("SAVEPOINT " + name_).c_str(), nullptr, nullptr, nullptr);
  open_ = beginCode_ == SQLITE_OK;
}

Savepoint::~Savepoint() {
  if (!open_) return;
  sqlite3_exec(db_, ("ROLLBACK TO " + name_).c_str(), nullptr, nullptr, nullptr);
  Release();
}

int Savepoint::Release() {
  if (!open_) return SQLITE_OK;
  open_ = false;
  return sqlite3_exec(db_, ("RELEASE " + name_).c_str(), nullptr, nullptr, nullptr);
}

}  // namespace sondmark
