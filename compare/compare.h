// The comparison: the files of directory A (any depth, size above 0) that have no copy
// (same size and SHA-1) anywhere under directory B, in quick or full mode.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/window.h"

namespace sondmark {

// Runs the comparison on the catalogue rows of the two trees (directories as typed in
// the boxes), hashes the candidates that need it, stores the unmatched files of A in
// ResultTable and shows them (ShowResults(-1)). Returns the number of rows stored, or
// -1 when a statement of the comparison failed or it was stopped (the log's last line
// then says the comparison failed; NoteTrouble is called).
int FindUnmatchedFiles(WindowHandle dialog, std::string_view directoryA,
                       std::string_view directoryB, bool fullChecksums);

// A pass that writes at least this many checksums (20000 unless changed here) drops the
// catalogue's index of sizes and checksums and makes it again when the passes are over.
// For tests; not thread-safe.
void SetIndexPauseFromForTesting(std::size_t checksums);
// Tests only: whether the matching rules may run in memory (true, the default) or always
// as statements over the working tables.
void SetMatchInMemoryForTesting(bool inMemory);

}  // namespace sondmark
