// Test seam of the comparison: how much of A's working table the check of kept tables
// may hold in memory. Only the tests' include root holds this header.
#pragma once

#include <cstddef>

namespace sondmark {

// The most bytes that the check of kept working tables holds of A's rows before it lets
// them go and reads the table again; 0 restores the built-in limit. Not meant to be called
// while a comparison runs.
void SetHeldRowsLimitForTesting(std::size_t bytes);

}  // namespace sondmark
