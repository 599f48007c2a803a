// The scan of one directory tree: ScanTree brings the tree's rows of the catalogue up to
// date (dir pass, marking, file pass in one transaction, sweep), with ReadDirectory
// walking the tree and the row writes of catalogue_rows.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/window.h"

namespace sondmark {

// Scans one side (0 for A, 1 for B) of directory path (as typed; made absolute and
// lexically normal here), writing progress to the side's counter boxes and the log.
// An empty path is refused before any catalogue step. Looks for a stop request
// (platform/stop.h) between entries and then ends its transaction early.
void ScanTree(int side, std::string_view path, WindowHandle dialog, WindowHandle logBox,
              WindowHandle resultsList, WindowHandle dirsBox, WindowHandle dirsTotalBox,
              WindowHandle filesBox);

// The tree path of a directory as typed: its absolute, lexically normal form, a trailing
// separator kept. The rows of the tree are those whose dirpath begins with it and "/".
std::string TreePathOf(std::string_view directory);

// An SQL condition on the column dirpath, true exactly for the rows of the tree of
// treePath (byte-exact; no character acts as a wildcard; quotes doubled).
std::string TreeCondition(std::string_view treePath);

}  // namespace sondmark
