// Test seam of the catalogue: closing the connection and forgetting the folder, and how
// long a sealed file must have been left alone for its close to keep its seal unread. Only
// the tests' include root holds this header.
#pragma once

#include <chrono>

namespace sondmark {

// Closes the current catalogue's connection and forgets its looked-up folder, so that a
// test can point HOME elsewhere and start afresh (Catalogue::ResetForTesting).
void ResetCatalogueForTesting();

// How long before a look at the catalogue's file it must last have been modified for a
// later write to count as showing in its times: for the close that gives a sealed file its
// seal again, unread, and for a seal read ahead of the open, for the current catalogue. A
// negative age restores the built-in ones. Not meant to be called while it is open.
void SetUnchangedAgeForTesting(std::chrono::milliseconds age);

}  // namespace sondmark
