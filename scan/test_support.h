// Test support for the scan tests: the scans write every log line to standard output, so
// the tests capture it and show only the test's own failure messages when one fails.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <sstream>
#include <string>

namespace sondmark::testing {

// Ends the capture begun with ::testing::internal::CaptureStdout(). When the test failed,
// prints the captured lines that are not log lines (those begin with the tick prefix).
inline void PrintFailuresFromCapturedStdout(bool failed) {
  const std::string captured = ::testing::internal::GetCapturedStdout();
  if (!failed) return;
  std::istringstream lines(captured);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) {
      ++digits;
    }
    if (digits > 0 && digits < line.size() && line[digits] == ':') continue;
    if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
    std::cout << line << "\n";
  }
}

}  // namespace sondmark::testing
