// Tests of Transaction and Savepoint on a connection of their own (an in-memory
// database): commit, rollback on the way out, joining an open transaction, and a commit
// that fails and must leave no transaction open.
#include "catalogue/transaction.h"

#include <gtest/gtest.h>

namespace sondmark {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("CREATE TABLE t ( v )");
  }
  void TearDown() override { sqlite3_close(db_); }

  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  int Rows() {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*) FROM t", -1, &count, nullptr);
    sqlite3_step(count);
    const int n = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    return n;
  }
  bool InTransaction() { return sqlite3_get_autocommit(db_) == 0; }

  sqlite3* db_ = nullptr;
};

TEST_F(TransactionTest, CommitKeepsTheWritesAndLeavingWithoutCommitRollsBack) {
  {
    Transaction transaction(db_);
    ASSERT_TRUE(transaction.Open());
    EXPECT_EQ(transaction.BeginCode(), SQLITE_OK);
    Exec("INSERT INTO t VALUES ( 1 )");
    EXPECT_EQ(transaction.Commit(), SQLITE_OK);
    EXPECT_FALSE(transaction.Open());
  }
  EXPECT_EQ(Rows(), 1);
  {
    Transaction transaction(db_);
    Exec("INSERT INTO t VALUES ( 2 )");
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Rows(), 1);
}

TEST_F(TransactionTest, JoinsAnOpenTransactionAndEndsNothing) {
  ASSERT_EQ(Exec("BEGIN"), SQLITE_OK);
  {
    Transaction inner(db_);
    EXPECT_FALSE(inner.Open());
    EXPECT_EQ(inner.BeginCode(), SQLITE_OK);
    Exec("INSERT INTO t VALUES ( 1 )");
    EXPECT_EQ(inner.Commit(), SQLITE_OK);
    EXPECT_TRUE(InTransaction());
  }
  EXPECT_TRUE(InTransaction());
  ASSERT_EQ(Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(Rows(), 1);
  Transaction none(nullptr);
  EXPECT_FALSE(none.Open());
  EXPECT_EQ(none.Commit(), SQLITE_OK);
}

TEST_F(TransactionTest, FailedCommitRollsBackAndSaysWhy) {
  // A deferred foreign key is checked at COMMIT, which then fails and leaves the
  // transaction open unless it is rolled back.
  ASSERT_EQ(Exec("PRAGMA foreign_keys = ON; CREATE TABLE p ( id INTEGER PRIMARY KEY ); "
                 "CREATE TABLE c ( pid REFERENCES p ( id ) DEFERRABLE INITIALLY DEFERRED )"),
            SQLITE_OK);
  Transaction transaction(db_);
  Exec("INSERT INTO t VALUES ( 1 )");
  Exec("INSERT INTO c VALUES ( 5 )");
  EXPECT_EQ(transaction.Commit() & 0xff, SQLITE_CONSTRAINT);
  EXPECT_FALSE(transaction.ErrorText().empty());
  EXPECT_FALSE(transaction.Open());
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Rows(), 0);
}

TEST_F(TransactionTest, SavepointKeepsOnReleaseAndRollsBackOtherwise) {
  {
    Savepoint savepoint(db_, "work");
    ASSERT_EQ(savepoint.BeginCode(), SQLITE_OK);
    Exec("INSERT INTO t VALUES ( 1 )");
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Rows(), 0);
  {
    Savepoint savepoint(db_, "work");
    Exec("INSERT INTO t VALUES ( 1 )");
    EXPECT_EQ(savepoint.Release(), SQLITE_OK);
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Rows(), 1);
}

}  // namespace
}  // namespace sondmark
