// The check of what the catalogue believes: every file of a working table that has a
// stored checksum is read again and its content compared with that checksum, which finds
// the files that changed without a trace (bit rot, a write below the file system, another
// disk with the same numbers and times mounted in place of the one read).
#pragma once

#include <cstddef>
#include <optional>

#include "compare/compare.h"
#include "compare/statements.h"

namespace sondmark {

// What VerifyStoredChecksums found: the files read again and those whose content no longer
// matched the checksum stored while their state was what it still is.
struct Verified {
  std::size_t read = 0;
  std::size_t changed = 0;
};

// Reads again the file of every row of the working table of side (0 filesA, 1 filesB)
// that holds a checksum, with the checksum pass (which first makes sure that the file is
// still in the state that the scan recorded, and stores what it reads). Each file whose
// new checksum differs from the one stored is named on standard error and in the log
// ("changed without a trace: PATH") and noted as trouble in run.status; its checksum is
// the new one, in the working table and in `files` (or none in `files`, where the read was
// too recent to keep). A file that cannot be read again keeps no checksum in the working
// table, so that nothing is decided on the old one. nullopt when a statement failed
// (noted in statements) or a stop was asked for (stopped set).
std::optional<Verified> VerifyStoredChecksums(RunContext& run, ComparisonStatements& statements,
                                              int side, bool& stopped);

}  // namespace sondmark
