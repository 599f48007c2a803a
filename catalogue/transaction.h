// Transactions held by a scope: Transaction begins one on a connection unless the
// connection is in one already, and Savepoint nests one inside whatever is open. Both
// roll back what they began when they go out of scope without being committed.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace sondmark {

// A transaction on db. The constructor runs "BEGIN" when db is in autocommit mode;
// when db is null or in a transaction already, nothing is begun and the work joins the
// open transaction (Commit and the destructor then end nothing). Not thread-safe: one
// owner at a time, under the owner's lock.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  // Rolls back the transaction this object began when it is still open.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // True while this object holds a transaction it began.
  bool Open() const { return open_; }
  // The result code of BEGIN; SQLITE_OK when nothing needed beginning.
  int BeginCode() const { return beginCode_; }
  // Commits the transaction this object began; SQLITE_OK when it began none. When the
  // commit fails, the transaction is rolled back, so that none stays open to take in
  // later writes, and the commit's code is returned (ErrorText() says why).
  int Commit();
  // Rolls back the transaction this object began; SQLITE_OK when it began none.
  int Rollback();
  // Forgets the transaction without ending it: for a connection closed meanwhile
  // (closing ended the transaction and freed the connection).
  void Disown() { open_ = false; }
  sqlite3* Connection() const { return db_; }
  // SQLite's message of the last failed BEGIN, COMMIT or ROLLBACK; empty when none failed.
  const std::string& ErrorText() const { return error_; }

 private:
  int Run(const char* sql);

  sqlite3* db_;
  bool open_ = false;
  int beginCode_ = SQLITE_OK;
  std::string error_;
};

// A savepoint of the given name on db: "SAVEPOINT name" on construction (which begins a
// transaction when none is open). Release() keeps its work; going out of scope without
// Release() rolls its work back and releases it. The name is put into the statements as
// it is: a fixed name of the program's, never outside text.
class Savepoint {
 public:
  Savepoint(sqlite3* db, std::string_view name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  // The result code of SAVEPOINT.
  int BeginCode() const { return beginCode_; }
  // "RELEASE name": keeps the work (and commits it when the savepoint began the
  // transaction). Returns the statement's code; the savepoint counts as ended either way.
  int Release();

 private:
  sqlite3* db_;
  std::string name_;
  bool open_ = false;
  int beginCode_ = SQLITE_OK;
};

}  // namespace sondmark
