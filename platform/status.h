// The one error type of the program's layers: a Status (ok, or a code with its message)
// and Result<T> (a value or the Status of why there is none). A system call's errno is
// turned into a Status here, once, with the text the program prints for it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sondmark {

// Where a Status's code comes from, so that an errno value and a database code of the
// same number are never taken for each other.
enum class StatusDomain { kNone, kSystem, kSqlite };

class Status {
 public:
  // Ok.
  Status() = default;

  // A failure of a system call: code is the errno value, the message is what the program
  // prints for it: what, ": " and the system's text, or the system's text alone when what
  // is empty (e.g. "Permission denied").
  static Status FromErrno(int error, std::string_view what = {}) {
    std::string message(what);
    if (!message.empty()) message += ": ";
    message += std::strerror(error);
    return Status(StatusDomain::kSystem, error, std::move(message));
  }
  // A failure of the database library: code is SQLite's (extended) result code, message
  // its text as the caller has it (the connection's message, or sqlite3_errstr).
  static Status FromSqlite(int code, std::string message) {
    return Status(StatusDomain::kSqlite, code, std::move(message));
  }

  // No conversion to bool: whether true means ok or failed is never left to the reader.
  bool ok() const { return domain_ == StatusDomain::kNone; }
  StatusDomain domain() const { return domain_; }
  // The errno value or SQLite code; 0 when ok.
  int code() const { return code_; }
  // The failure's text; empty when ok.
  const std::string& message() const { return message_; }

 private:
  Status(StatusDomain domain, int code, std::string message)
      : domain_(domain), code_(code), message_(std::move(message)) {}

  StatusDomain domain_ = StatusDomain::kNone;
  int code_ = 0;
  std::string message_;
};

// A value, or the Status of the failure that left none. Built from either implicitly;
// value() must only be called when ok().
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}           // NOLINT(google-explicit-constructor)
  Result(Status failure) : value_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(value_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(value_); }
  T& value() { return std::get<T>(value_); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  // The failure; an ok Status when there is a value.
  Status status() const { return ok() ? Status() : std::get<Status>(value_); }

 private:
  std::variant<T, Status> value_;
};

}  // namespace sondmark
