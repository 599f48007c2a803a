// Test seam of the checked standard output: forgetting a recorded failure between tests.
// Only the tests' include root holds this header.
#pragma once

namespace sondmark {

// Forgets a recorded failure of standard output and clears the stream's error flag.
void ResetStandardOutputForTesting();

}  // namespace sondmark
