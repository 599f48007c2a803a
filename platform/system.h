// The Linux side of the system services that the program uses: the tick count, the
// debugger output, error codes and their texts, the local application-data and
// configuration folders, absolute paths and message boxes. Every OS error crosses into
// the program here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sondmark {

// Milliseconds of the monotonic clock, wrapping at 2^32 like the tick count it stands for.
std::uint32_t TickCount();

// The calling thread's last error code (errno). Read it right after the failed call.
int LastErrorCode();
// Sets the calling thread's last error code, so that a later ReportLastError names it.
void SetLastErrorCode(int code);

// The system's text for an error code, ending with "\n" like the system message texts
// the log relies on; std::nullopt when the system has no text for the code.
std::optional<std::string> SystemErrorText(int code);

// True while a debugger (ptrace tracer) is attached to this process.
bool DebuggerAttached();
// Writes text to standard error while a debugger is attached; otherwise does nothing.
void DebugOutput(std::string_view text);

// The local application-data folder: the folder given to SetLocalAppDataFolder, else
// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share when HOME is an
// absolute path (a relative value of either is ignored, as the XDG base-directory rules
// say); created (with its parents) when missing. On failure returns std::nullopt and
// sets *errorCode to the errno of the failure (ENOENT when there is no usable HOME).
std::optional<std::string> LocalAppDataFolder(int* errorCode = nullptr);
// The program's configuration folder, which holds the settings file:
// $XDG_CONFIG_HOME/sondmark when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/sondmark when HOME is one (a relative value of either is ignored).
// create: make it (with its parents) when missing. On failure returns std::nullopt and
// sets *errorCode to the errno of the failure (ENOENT when there is no usable HOME).
std::optional<std::string> ConfigFolder(bool create, int* errorCode = nullptr);
// Puts folder in place of the local application-data folder for the rest of the run
// (the folder of a catalogue named on the command line, so that the log and the write
// test go beside it); the folder is not created. An empty folder restores the default.
void SetLocalAppDataFolder(std::string folder);

// The longest beginning of text of at most maxBytes bytes that does not end inside a
// UTF-8 sequence (cut before a character that does not fit whole).
std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes);

// Joins a directory and a name with "/" unless the directory already ends with one.
std::string JoinPath(std::string_view dir, std::string_view name);

// The absolute, lexically normal form of a path: made absolute against the current
// directory, "." and ".." parts resolved lexically, doubled separators removed. A trailing
// separator of the input is kept. An empty input gives an empty result.
std::string AbsolutePath(std::string_view path);

// True when path names an existing directory (links followed).
bool IsDirectory(const std::string& path);

// A modal message box with an OK button and no owner. The handler installed by the window
// layer shows a real box; the default (and the one used without a display) writes
// "caption: text" to standard error, escaped and with "\n" line ends, and answers OK at
// once. Safe from any thread. The handler is kept with the console (platform/console.cc),
// since a box stands in for a line of standard error.
void ShowMessageBox(std::string_view caption, std::string_view text);
using MessageBoxHandler = std::function<void(std::string_view caption, std::string_view text)>;
// Installs the handler; an empty handler restores the default.
void SetMessageBoxHandler(MessageBoxHandler handler);
// True while a handler is installed, so that a box reaches someone other than standard
// error. A report whose line on standard error is written elsewhere asks for a box only
// then, so that standard error names it once.
bool MessageBoxesHaveAHandler();

}  // namespace sondmark
