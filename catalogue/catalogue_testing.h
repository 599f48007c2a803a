// Test seam of the catalogue: closing the connection and forgetting the folder, and how
// long a sealed file must have been left alone for its close to keep its seal unread. Only
// the tests' include root holds this header.
#pragma once

#include <chrono>

namespace sondmark {

// Closes the connection and forgets the looked-up folder, so that a test can point
// HOME elsewhere and start afresh.
void ResetCatalogueForTesting();

// How long before its open a sealed catalogue must last have been modified for the close
// to give it its seal again, unread, when it is still in the state the open found it in.
// A negative age restores the built-in one. Not meant to be called while the catalogue is
// open.
void SetUnchangedAgeForTesting(std::chrono::seconds age);

}  // namespace sondmark
