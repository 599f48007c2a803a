// Test seam of the log: forgetting what the log has looked up and announced. Only the
// tests' include root holds this header.
#pragma once

namespace sondmark {

// Forgets the looked-up folder, the announcement and DialogClosing, and closes the
// cached log file, so that a test can point HOME elsewhere and start afresh.
void ResetLogForTesting();

}  // namespace sondmark
