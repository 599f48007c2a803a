// Test seam of the catalogue: closing the connection and forgetting the folder. Only the
// tests' include root holds this header.
#pragma once

namespace sondmark {

// Closes the connection and forgets the looked-up folder, so that a test can point
// HOME elsewhere and start afresh.
void ResetCatalogueForTesting();

}  // namespace sondmark
