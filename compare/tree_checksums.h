// Every file of one tree with its checksum: the scan of the tree, the checksums that the
// catalogue keeps and that still serve, and the others hashed and stored. Behind
// --hash-all, the writing of a manifest and the comparison of a tree against one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/compare.h"
#include "compare/manifest.h"

namespace sondmark {

// One file of a tree: its row of `files`, where it is, its size, its checksum (40
// upper-case hex digits), empty when it could not be taken, and its device and inode as
// the scan recorded them (identityKnown false when the row holds none).
struct TreeFile {
  std::int64_t key = 0;
  std::string dirpath;
  std::string filename;
  std::int64_t size = 0;
  std::string checksum;
  bool identityKnown = false;
  std::int64_t device = 0;
  std::int64_t inode = 0;
};

// Scans directory (as typed) as side side (0 or 1) of run, with the run's filters, and
// hashes each of its files (size above 0, outside every directory the scan could not read)
// that has no stored checksum which still serves (the scan's change-detection rule, and on
// a file system that keeps no change times none does, said once as who's) and for which
// wanted(size) holds (every one when wanted is empty); the checksums are stored. Returns
// the files in the order of their paths, a file whose checksum was not taken (unreadable,
// changed while read, not wanted) with an empty one; nullopt when the top of the tree
// could not be read, a statement failed or the run was stopped (the trouble is noted in
// run.status, and "cannot read directory" has named an unreadable top). Needs the
// catalogue's check lock; runs on the calling thread. HashTree does the same without
// reading the files back: false where ChecksumTree gives nullopt.
bool HashTree(RunContext& run, int side, std::string_view directory, std::string_view who,
              const std::function<bool(std::int64_t size)>& wanted = {});
std::optional<std::vector<TreeFile>> ChecksumTree(
    RunContext& run, int side, std::string_view directory, std::string_view who,
    const std::function<bool(std::int64_t size)>& wanted = {});

// The comparison of directory A against a manifest's sums in full mode: a file of A
// (size above 0) has a copy when sums has a file of its size and checksum. Only files of
// a size that sums holds are hashed (every file of A with hashAll, so that the catalogue
// has them all). The files of A without one are stored in
// ResultTable (columns key, dirpath, filename, size, in the order of their paths) and
// reported (ResultReady of run's events); a file whose checksum could not be taken is
// among them.
// Returns their number, or -1 when ChecksumTree failed (nothing is stored then).
int FindFilesMissingFromManifest(RunContext& run, std::string_view directoryA,
                                 const ManifestSums& sums, bool hashAll = false);

}  // namespace sondmark
