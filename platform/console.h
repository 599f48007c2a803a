// Standard output of batch mode: what it carries (everything, the report only, or the
// unmatched paths ended by NUL bytes), one checked writer that every part of the program
// uses for it, and the escaping that keeps control characters of names off a line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondmark {

enum class ConsoleOutput {
  kEverything,  // log lines and the report
  kReportOnly,  // the "Found" header and the FILEFOUND lines (--quiet)
  kNullPaths,   // only the unmatched paths, each ended by a NUL byte (--null)
};

// Chosen once by the command line before any job starts; kEverything by default.
void SetConsoleOutput(ConsoleOutput output);
ConsoleOutput GetConsoleOutput();
// True when log lines may go to standard output (kEverything).
bool LogLinesToStandardOutput();

// Writes text to standard output under the process-wide StandardOutputLock, so that
// lines of different threads never interleave. Once a write has failed nothing more is
// written (the failure is kept for StandardOutputFailure). Returns false on failure.
bool WriteStandardOutput(std::string_view text);
// Holds StandardOutputLock while it lives, so that the writes of this thread in that time
// (a whole report) are not interleaved with lines of other threads.
class StandardOutputHold {
 public:
  StandardOutputHold();
  ~StandardOutputHold();
  StandardOutputHold(const StandardOutputHold&) = delete;
  StandardOutputHold& operator=(const StandardOutputHold&) = delete;
};
// Flushes standard output and records a failure of the flush. Returns false when any
// write or the flush failed.
bool FlushStandardOutput();
// The errno of the first failed write or flush of standard output, if any.
std::optional<int> StandardOutputFailure();
// True when that failure is a broken pipe (the reader went away).
bool StandardOutputBrokenPipe();

// The text with every control character (bytes below 0x20, and 0x7F) written as an
// escape: \n, \r, \t, and \xHH for the others. Every other byte, the backslash and
// quotes included, stays as it is, so text without control characters is unchanged.
std::string EscapeControlCharacters(std::string_view text);
// True when text holds a byte that EscapeControlCharacters would change.
bool HasControlCharacters(std::string_view text);
// The same for a text of one or more lines' worth (a log line, a message box's text): the
// line ends ("\r\n" or "\n") that begin and end it stay as they are, every control
// character between them is escaped.
std::string EscapeInsideLineEnds(std::string_view text);
// True when EscapeInsideLineEnds would change text.
bool HasControlCharactersInside(std::string_view text);

}  // namespace sondmark
