// Tests of the error type: an errno and a database code each carry their code and the text
// the program prints, and a Result holds either its value or the failure.
#include "platform/status.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace sondmark {
namespace {

TEST(StatusTest, FailuresKeepTheirDomainCodeAndText) {
  const struct {
    Status status;
    StatusDomain domain;
    int code;
    std::string message;
  } cases[] = {
      {Status(), StatusDomain::kNone, 0, ""},
      {Status::FromErrno(ENOENT), StatusDomain::kSystem, ENOENT, std::strerror(ENOENT)},
      {Status::FromErrno(EACCES, "opening x"), StatusDomain::kSystem, EACCES,
       std::string("opening x: ") + std::strerror(EACCES)},
      {Status::FromSqlite(SQLITE_FULL, "database or disk is full"), StatusDomain::kSqlite,
       SQLITE_FULL, "database or disk is full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.ok(), c.domain == StatusDomain::kNone) << c.message;
    EXPECT_EQ(c.status.domain(), c.domain) << c.message;
    EXPECT_EQ(c.status.code(), c.code) << c.message;
    EXPECT_EQ(c.status.message(), c.message);
  }
}

TEST(StatusTest, ResultHoldsTheValueOrTheFailure) {
  const Result<std::string> value(std::string("moved"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "moved");
  EXPECT_TRUE(value.status().ok());

  const Result<std::string> failure(Status::FromErrno(EXDEV));
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.status().code(), EXDEV);
  EXPECT_EQ(failure.status().message(), std::strerror(EXDEV));
}

}  // namespace
}  // namespace sondmark
