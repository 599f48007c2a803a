// The commands that take one tree on the command line: --hash-all DIR, --write-manifest
// FILE DIR and --against FILE DIR_A, and --hash-all before a check of two trees.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/start.h"
#include "scan/filters.h"

namespace sondmark {

// One command on one tree, as the command line gave it.
struct TreeCommand {
  enum class Kind { kHashAll, kWriteManifest, kAgainst };
  Kind kind = Kind::kHashAll;
  std::string manifest;   // FILE of --write-manifest or --against; "-" for standard output or input
  std::string directory;  // DIR or DIR_A
  std::string commandLine;  // the words of the command line, for a manifest's header
  bool hashAll = false;     // with --against: every file of DIR_A is hashed, not only those needed
  ScanFilters filters;
  bool noWait = false;
};

// Runs the command after the command line has been read and the catalogue's file chosen,
// with the console output already set (a manifest written to standard output makes it
// the report's alone): takes the catalogue's check lock (exit 2 at once when busy and
// noWait), scans and hashes, and writes the manifest, or reads the manifest before
// anything is scanned and prints the report of the files of DIR_A that it lacks through
// framework.ShowReport (with --json, its counts line after). A manifest that cannot be
// read or does not parse gives one line on standard error ("sondmark: manifest line 12:
// ...") and status 2, with nothing scanned or listed. Returns the exit status: 0; 2 when
// something could not be read, a statement failed, the manifest could not be read or
// written or standard output failed; 141 when its reader went away; 128 + the signal's
// number when SIGINT or SIGTERM ended it.
int RunTreeCommand(const TreeCommand& command, WindowFramework& framework);

// --hash-all before a check: scans and hashes both trees whole (with the filters),
// storing the checksums. Needs the catalogue's check lock. Returns false when something
// could not be read or a statement failed.
bool HashTreesWhole(std::string_view directoryA, std::string_view directoryB,
                    const ScanFilters& filters);

// The object that ends a JSON report: the files listed, the items that could not be read,
// whether the answer is complete, and the mode. Ends with LF.
std::string JsonCountsLine(std::size_t found, std::size_t unreadable, bool complete, bool full);

}  // namespace sondmark
