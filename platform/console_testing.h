// Test seams of the console: forgetting a recorded failure of standard output between
// tests, and catching what goes to standard error.
// Only the tests' include root holds this header.
#pragma once

#include <functional>
#include <string_view>

namespace sondmark {

// Forgets a recorded failure of standard output and clears the stream's error flag.
void ResetStandardOutputForTesting();

// Sends what WriteStandardError and ShowStatusLine write to sink instead of standard
// error (an empty function puts standard error back) and forgets the status line shown.
void SetStandardErrorSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace sondmark
