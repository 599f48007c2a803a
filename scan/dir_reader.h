// The directory reader of the scan: ReadDirectory walks one tree, counting its files and
// subdirectories (dir pass) or storing every file through RecordFoundFile (file pass),
// and reports progress as the run's side counters and log lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/run_status.h"
#include "scan/catalogue_rows.h"
#include "scan/filters.h"
#include "scan/scan_context.h"

namespace sondmark {

// The side letter of the log lines: 'A' for side 0, 'B' for any other side.
char SideLetter(int side);

// One file as the walk found it.
struct FoundFile {
  std::string_view name;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970 (negative before)
  FileStamp stamp;         // the rest of the file's state
};

// Walks dirPath and every directory below it, in the file system's order, each
// subdirectory read completely before the next entry. The dir pass (catalogueFiles
// false, rows unused) adds files found to fileCount; the file pass (catalogueFiles true,
// rows required) stores each file and adds new ones to fileCount, catalogued ones to
// seenCount. dirCount grows by one for every subdirectory (the top is not counted).
// Only regular files (and links to them) are files; entries that run.filters exclude,
// and files named "Thumbs.db" always, are skipped without being examined (links are
// resolved first), and with run.filters.oneFileSystem a directory on another device
// than the top is not entered (the dir pass logs it); the file pass records each in rows
// (TreeRows::LeaveOutDirectory, LeaveOutFile), so that their rows stay. Links to
// directories are followed, except a link back to a directory on the current path, which
// is skipped (and logged by the dir pass). A directory that cannot be opened (or read to
// its end) is reported through ReportLastError("FindFirstFileW"; a box only where a
// window shows boxes) and noted as trouble (standard error names it once, as "cannot read
// directory <path>: <reason>"), and the walk goes on; the file pass also records it in
// rows (TreeRows::NoteUnreadable), so that its rows are neither swept nor compared.
// Counters and log lines go to run's events (the side's kDirsRead and kFiles counters
// after each directory and every tenth file of the run's file passes), trouble to
// run.status. Looks for a stop request before every entry and then returns at once.
// Returns 0, or the errno of the top directory when it could not be opened, or what the
// last subdirectory read returned (the rule applies at every level).
int ReadDirectory(ScanContext& run, bool catalogueFiles, int side, std::string_view topPath,
                  std::string_view dirPath, std::uint32_t& fileCount, std::uint32_t& seenCount,
                  std::uint32_t& dirCount, TreeRows* rows);

// Stores one file of the file pass (dirPath ends with "/"): the row's values are taken
// from the entry, its file type is the name's extension from its last dot ("" without
// one). Returns StoreFileRow's result; on -1 shows the "SQL Error" box and notes trouble.
int RecordFoundFile(TreeRows& rows, DirectoryRows* directory, std::string_view topPath,
                    std::string_view dirPath, const FoundFile& file);

// The name's extension from its last dot to its end, or "" when it has no dot.
std::string_view FileTypeOf(std::string_view name);

}  // namespace sondmark
