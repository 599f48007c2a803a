// Standard output of batch mode: what it carries (everything, the report only, the
// unmatched paths ended by NUL bytes, or JSON Lines), one checked writer that every part
// of the program uses for it, and the escaping that keeps every name on one line of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondmark {

enum class ConsoleOutput {
  kEverything,  // log lines and the report
  kReportOnly,  // the "Found" header and the FILEFOUND lines (--quiet)
  kNullPaths,   // only the unmatched paths, each ended by a NUL byte (--null)
  kJson,        // one JSON object per unmatched file, then one with the counts (--json)
};

// Chosen once by the command line before any job starts; kEverything by default.
void SetConsoleOutput(ConsoleOutput output);
ConsoleOutput GetConsoleOutput();
// True when log lines may go to standard output (kEverything).
bool LogLinesToStandardOutput();

// Writes text to standard output under the console's standard-output lock, so that
// lines of different threads never interleave. Once a write has failed nothing more is
// written (the failure is kept for StandardOutputFailure). When standard output is a
// terminal, a status line shown (ShowStatusLine) is erased first and drawn again once text
// ends a line, as WriteStandardError does. Returns false on failure.
bool WriteStandardOutput(std::string_view text);
// Holds the standard-output lock while it lives, so that the writes of this thread in that time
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
// Records standard output as failed with EBADF: the process was started with it closed,
// and the /dev/null put in its place takes whatever is written there, so no report can
// reach a reader.
void NoteStandardOutputClosed();

// Writes text (whole lines, or the start of one) to standard error under the process-wide
// standard-error lock and flushes it. While a status line is shown (ShowStatusLine), it is
// erased first, so that text starts on a line of its own, and drawn again after text
// once text ends a line. Write errors are ignored: standard error has no one to tell.
void WriteStandardError(std::string_view text);
// Shows line (one line of text, no line end) as the status line at the bottom of standard
// error, in place of the one shown before, with the terminal controls "\r" and "\x1b[K";
// an empty line erases the status line. Only for a standard error that is a terminal.
void ShowStatusLine(std::string_view line);

// The escaped form of a name or a message, which decodes to exactly the bytes it came
// from: a backslash is written \\, a control character (a byte below 0x20, or 0x7F) as
// \n, \r, \t, or \xHH (two lower-case hex digits) for the others. Every other byte,
// quotes and bytes that are not UTF-8 included, stays as it is, so text without
// backslashes or control characters is unchanged.
std::string EscapeText(std::string_view text);
// True when EscapeText would change text.
bool NeedsEscaping(std::string_view text);
// The same for a text of one or more lines' worth (a log line, a message box's text): the
// line ends that begin and end it stay line ends, each written as "\n" (a "\r\n" too, so
// that no line reaches a Linux reader with a carriage return), and everything between
// them is escaped.
std::string EscapeInsideLineEnds(std::string_view text);
// True when EscapeInsideLineEnds would change text.
bool NeedsEscapingInside(std::string_view text);

// The JSON string literal of text, quotes included: '"' and '\\' are escaped, control
// characters (below 0x20, and 0x7F) are written \b, \f, \n, \r, \t or \u00XX, and every
// ill-formed UTF-8 sequence becomes U+FFFD (one per maximal ill-formed subpart, as
// Unicode recommends and Python's "replace" decoding does). Other bytes stay as they are.
std::string JsonString(std::string_view text);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF), so that JsonString keeps every one of its characters.
bool IsValidUtf8(std::string_view text);
// A time as a JSON number of seconds since 1970 with its fraction: "1704067200.123456789",
// trailing zeros of the fraction dropped but one digit kept ("1704067200.5", "0.0"),
// negative before 1970 ("-0.25" for seconds -1 and nanoseconds 750000000). nanoseconds
// outside 0 to 999,999,999 carry into the seconds.
std::string JsonSeconds(std::int64_t seconds, std::int64_t nanoseconds);
// The standard base64 form of bytes (RFC 4648 alphabet, '=' padding, no line breaks).
std::string Base64(std::string_view bytes);

}  // namespace sondmark
