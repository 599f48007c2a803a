// The comparison: the files of directory A (any depth, size above 0) that have no copy
// (same size and SHA-1) anywhere under directory B, in quick or full mode; and the
// context of a run, which the jobs make for each GO.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "scan/scan_context.h"

namespace sondmark {

// Everything one run (one GO) carries: what its scans share (the trouble record, the
// file passes, the unreadable directories, where they report), and its comparison's
// settings. Made by whoever starts the run (the jobs, a test, a bench); it must outlive
// the run's scans and comparison.
struct RunContext : ScanContext {
  using ScanContext::ScanContext;

  // A checksum pass that writes at least this many checksums drops the catalogue's index
  // of sizes and checksums and makes it again when the passes are over.
  std::size_t indexPauseFrom = 20000;
  // Both sides' candidates are hashed at once, each side's taken from its working table
  // in slices of at most this many rows, so that the memory of the pass stays bounded
  // however many there are.
  std::size_t candidatesPerSlice = 65536;
  // The check of kept working tables holds A's rows in memory while they take at most this
  // many bytes (64 MiB: about 700,000 rows with checksums); above it they are read again.
  std::size_t heldRowsLimit = std::size_t{64} << 20;
  // B away: B's rows are taken as the catalogue keeps them, and no file of B is read (its
  // scan is left out, none of its rows is changed or swept). A file of A that those rows
  // cannot decide is listed and counted, and the answer is incomplete.
  bool offline = false;
  // Before the comparison, the files of the pair that have a stored checksum are read
  // again (offline: those of A only) and compared with it.
  bool verify = false;
  // List instead the files of A that have a copy in B, each with the path of one copy
  // (compare/copies.h): the result table then has the columns of a table of copies.
  bool listCopies = false;
};

// Runs the comparison of the run run on the catalogue rows of the two trees
// (directories as typed in the boxes), hashes the candidates that need it, stores the
// unmatched files of A (run.listCopies: the files of A with a copy, each with its copy) in
// ResultTable and reports them (ResultReady of run's events). Returns the number of rows
// stored, or -1 when a statement of the comparison failed or it was stopped (the log's
// last line then says the comparison failed, and the trouble is noted in run.status).
int FindUnmatchedFiles(RunContext& run, std::string_view directoryA, std::string_view directoryB,
                       bool fullChecksums);

}  // namespace sondmark
