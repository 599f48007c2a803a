// The program's one log: WriteLog sends a line with its tick prefix to the debug log file
// "Sondmark-DEBUG.log" in the local application-data folder, to a window of the dialog
// (usually the log pane), to the debugger output and to standard output.
// ReportLastError reports a failed system call with the system's text for its error.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace sondmark {

// The window that the catalogue, scan and comparison lines go to; set by every scan to
// the log pane IDC_LOG. kNoWindow until the first scan of the run. This and DialogClosing
// are the process log's own flags (platform/log.cc), reached under the names its callers
// use.
std::atomic<WindowHandle>& LogWindow();
// Set when the dialog starts to close; from then on WriteLog writes nothing anywhere.
std::atomic<bool>& DialogClosing();

// Size of one line's buffer, prefix and terminating zero included. A longer line is cut
// to fit and keeps its line end.
inline constexpr std::size_t kLogLineBufferSize = 32512;

// Formats one line ("%u:" tick prefix, then the message) and sends it to the log file,
// the target window (kNoWindow for none; the dialog gets no text), the debugger output
// and standard output (only while LogLinesToStandardOutput()). A caller holding finished
// text passes it as the value of "%s". Backslashes and control characters inside the
// message (not the line ends that begin or end it) are escaped as EscapeText does, so
// that no name can forge a line; each line end is written as "\n" (one given as "\r\n"
// too). The
// first call that names a window also announces where the log file lies. The log file
// is renamed to "Sondmark-DEBUG.log.1" once it passes 64 MiB, between two lines. Safe
// from any thread; takes no lock across a window request. Returns nothing; a log file
// that cannot be opened, or a folder look-up that fails, shows the "here" box once per
// run, and the line still reaches the other places.
void WriteLog(WindowHandle target, const char* format, ...) __attribute__((format(printf, 2, 3)));

// WriteLog for a progress line (a scan's running counts), which the log file may receive
// a little later than the other places: progress lines are written to the file in
// batches, up to 32 KiB of them or those of 50 ms, and always before the next line that
// is not one, so that the file keeps the order of all lines. FlushLog writes those still
// waiting; the program calls it before it ends.
void WriteProgressLog(WindowHandle target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void FlushLog();

// Reports the calling thread's last error (errno, read first): logs
// "\nError from <caption> <detail>:<system text>\n" to LogWindow and, when showBox
// is set, shows a message box with caption as title and the same text with a blank
// after the colon. Without a detail the blank and the detail are left out. A code
// without a system text reads "(null)".
void ReportLastError(const std::string& caption, bool showBox,
                     std::optional<std::string_view> detail = std::nullopt);

// The full path of the log file, or empty when the folder cannot be found.
std::string LogFilePath();

}  // namespace sondmark
