// Test seam of the SHA-1 engine: choosing the compression function. Only the tests'
// include root holds this header.
#pragma once

#include "compare/sha1_internal.h"

namespace sondmark::sha1_internal {

// Makes every engine use the given path from its next block on (kAuto: the one chosen
// for this CPU). Returns false, changing nothing, when kShaNi is asked for on a CPU
// without it. Not meant to be called while other threads hash.
bool ForcePathForTesting(Path path);

}  // namespace sondmark::sha1_internal
