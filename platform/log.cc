// WriteLog and ReportLastError: one formatted line to the log file, a window, the
// debugger output and standard output, with the one-time announcement of the file; and
// WriteProgressLog, whose lines reach the file in batches.
#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/log_testing.h"
#include "platform/system.h"

namespace sondmark {

namespace {

constexpr const char* kLogFileName = "Sondmark-DEBUG.log";
constexpr const char* kOldLogFileName = "Sondmark-DEBUG.log.1";
// Past this size the log file is renamed to kOldLogFileName and a new one begun.
constexpr std::uint64_t kLogFileLimit = 64ull << 20;
constexpr std::size_t kProgressBatchBytes = std::size_t{32} << 10;
constexpr std::chrono::milliseconds kProgressBatchAge{50};

// The log of the process: its window, whether it is closed, the log file with its
// folder, size and pending progress lines, and the one-time reports about it.
class ProcessLog {
 public:
  // The window that lines go to, and whether the dialog has begun to close; read without
  // a lock by every line.
  std::atomic<WindowHandle> window{kNoWindow};
  std::atomic<bool> closing{false};

  // Looks the folder up once per run. Returns the folder, or nullopt with *error set.
  std::optional<std::string> FindFolder(int* error) {
    std::lock_guard lock(fileLock_);
    if (!folder_) folder_ = LocalAppDataFolder(error);
    return folder_;
  }

  // True the first time it is asked: a folder that cannot be found is said once per run.
  bool FirstFolderFailure() {
    std::lock_guard lock(fileLock_);
    return !std::exchange(folderFailureShown_, true);
  }

  // True the first time it is asked: where the log file lies is announced once.
  bool FirstAnnouncement() { return !locationShown_.exchange(true); }

  // Sends a line to the log file: a progress line joins pendingProgress_, which is
  // written once it is large or old enough; any other line is written at once, after the
  // progress lines before it. Returns what WriteToFile returns.
  std::optional<std::string> Append(const std::string& folder, std::string_view line,
                                    bool progress) {
    std::unique_lock lock(fileLock_);
    const auto now = std::chrono::steady_clock::now();
    if (progress) {
      if (pendingProgress_.empty()) pendingSince_ = now;
      pendingProgress_.append(line);
      if (pendingProgress_.size() < kProgressBatchBytes &&
          now - pendingSince_ < kProgressBatchAge) {
        return std::nullopt;
      }
    } else if (pendingProgress_.empty()) {
      return WriteToFile(lock, folder, line);
    } else {
      pendingProgress_.append(line);
    }
    return WritePendingProgress(lock, folder);
  }

  // Writes the progress lines still waiting.
  void Flush() {
    std::unique_lock lock(fileLock_);
    // Only a folder already found has pending lines; a failure to open was said already.
    if (!pendingProgress_.empty() && folder_) WritePendingProgress(lock, *folder_);
  }

  // Flushes, closes the file and forgets everything looked up and announced.
  void Reset() {
    Flush();
    std::lock_guard lock(fileLock_);
    folder_.reset();
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
    size_ = 0;
    openFailureShown_ = false;
    folderFailureShown_ = false;
    locationShown_ = false;
    closing = false;
    window = kNoWindow;
  }

 private:
  // Checks that the caller holds fileLock_ through held.
  void Holds(const std::unique_lock<std::mutex>& held) const {
    assert(held.owns_lock() && held.mutex() == &fileLock_);
    static_cast<void>(held);
  }

  // Opens the log file for appending and learns its size. Returns the errno of a failed
  // open, or 0.
  int OpenFile(const std::unique_lock<std::mutex>& held, const std::string& path) {
    Holds(held);
    descriptor_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ < 0) return errno;
    struct stat info {};
    size_ = fstat(descriptor_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return 0;
  }

  // Closes the log file and renames it to kOldLogFileName (replacing an older one).
  void Rotate(const std::unique_lock<std::mutex>& held, const std::string& folder,
              const std::string& path) {
    Holds(held);
    close(descriptor_);
    descriptor_ = -1;
    std::rename(path.c_str(), JoinPath(folder, kOldLogFileName).c_str());
  }

  // Appends whole lines to the log file. The descriptor is opened once, in append mode, so
  // every write lands at the end whatever else appended. A file past kLogFileLimit is
  // rotated before the lines and a new one is begun, so no line is ever cut. Returns a
  // text for the one report of a log file that cannot be opened, else nothing.
  std::optional<std::string> WriteToFile(const std::unique_lock<std::mutex>& held,
                                         const std::string& folder, std::string_view lines) {
    Holds(held);
    const std::string path = JoinPath(folder, kLogFileName);
    if (descriptor_ >= 0 && size_ > kLogFileLimit) Rotate(held, folder, path);
    if (descriptor_ < 0) {
      const int error = OpenFile(held, path);
      if (error != 0) {
        if (openFailureShown_) return std::nullopt;
        openFailureShown_ = true;
        return "ERROR could not open log file " + path + ": " + std::strerror(error) +
               "; the log goes on without it\n";
      }
      if (size_ > kLogFileLimit) {
        // Found past the limit (a run that ended there): begin a new one first.
        Rotate(held, folder, path);
        if (OpenFile(held, path) != 0) return std::nullopt;
      }
    }
    const char* data = lines.data();
    std::size_t left = lines.size();
    while (left > 0) {
      const ssize_t written = write(descriptor_, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        // The descriptor went bad (the disk is full, the file system went away): the next
        // line tries again with a fresh open.
        close(descriptor_);
        descriptor_ = -1;
        return std::nullopt;
      }
      data += written;
      left -= static_cast<std::size_t>(written);
      size_ += static_cast<std::uint64_t>(written);
    }
    return std::nullopt;
  }

  // Writes pendingProgress_ to the log file and empties it. Returns what WriteToFile
  // returns.
  std::optional<std::string> WritePendingProgress(const std::unique_lock<std::mutex>& held,
                                                  const std::string& folder) {
    std::optional<std::string> failure = WriteToFile(held, folder, pendingProgress_);
    pendingProgress_.clear();
    return failure;
  }

  // fileLock_ guards every member below but locationShown_. Never held across a window
  // request, a message box or a nested WriteLog.
  std::mutex fileLock_;
  std::optional<std::string> folder_;
  int descriptor_ = -1;
  std::uint64_t size_ = 0;           // bytes in the open log file, as far as we know
  bool openFailureShown_ = false;    // a log file that cannot be opened is said once
  bool folderFailureShown_ = false;  // so is a folder that cannot be found
  // Progress lines not yet written to the log file, in the order logged, and when the
  // first of them was; written with the next other line, or once kProgressBatchBytes of
  // them or kProgressBatchAge has gathered, or by Flush. (A scan logs a progress line
  // for every directory and every tenth file: a write each cost the scans about a tenth
  // of their time.)
  std::string pendingProgress_;
  std::chrono::steady_clock::time_point pendingSince_;
  std::atomic<bool> locationShown_{false};
};

// The one log of the process. Every layer writes its lines and failures to it, the
// signal watcher its "Stopping on signal" line, and its file is one per process, so it
// cannot belong to any one of them.
ProcessLog TheLog;

}  // namespace

// The names the callers set and read the log's window and closing flag by: members of
// TheLog, not state of their own.
std::atomic<WindowHandle>& LogWindow() { return TheLog.window; }
std::atomic<bool>& DialogClosing() { return TheLog.closing; }

namespace {

void WriteStdout(std::string_view line) {
  if (LogLinesToStandardOutput()) WriteStandardOutput(line);
}

// A name holding a line break or a terminal's escape sequence must not be able to forge
// a line of the log or drive a terminal, and a name holding a backslash must not read as
// another name: backslashes and control characters inside the message are escaped; the
// line ends that begin and end it are the line's own, each written as "\n".
std::string EscapeInsideLine(std::string line) {
  const std::size_t colon = line.find(':');
  const std::size_t begin = colon == std::string::npos ? 0 : colon + 1;
  const std::string_view message = std::string_view(line).substr(begin);
  if (!NeedsEscapingInside(message)) return line;
  return line.substr(0, begin) + EscapeInsideLineEnds(message);
}

// Formats prefix and message into a line of at most kLogLineBufferSize - 1 bytes. A cut
// line keeps the line end of the full message.
std::string FormatLine(const char* format, va_list args) {
  // Most lines are short: format them on the stack, so that a line costs no zeroed
  // buffer of the full line size (the scans log one line per directory and ten files).
  char shortLine[1024];
  const int shortPrefix = std::snprintf(shortLine, sizeof shortLine, "%u:", TickCount());
  {
    va_list copy;
    va_copy(copy, args);
    const int wanted =
        std::vsnprintf(shortLine + shortPrefix, sizeof shortLine - shortPrefix, format, copy);
    va_end(copy);
    if (wanted >= 0 && static_cast<std::size_t>(shortPrefix) + static_cast<std::size_t>(wanted) <
                           sizeof shortLine) {
      return std::string(shortLine,
                         static_cast<std::size_t>(shortPrefix) + static_cast<std::size_t>(wanted));
    }
  }
  std::string line(kLogLineBufferSize, '\0');
  std::memcpy(line.data(), shortLine, static_cast<std::size_t>(shortPrefix));
  const int prefix = shortPrefix;
  va_list copy;
  va_copy(copy, args);
  const int wanted = std::vsnprintf(line.data() + prefix, line.size() - prefix, format, copy);
  va_end(copy);
  if (wanted < 0) {
    line.resize(static_cast<std::size_t>(prefix));
    return line;
  }
  const std::size_t room = line.size() - static_cast<std::size_t>(prefix) - 1;
  if (static_cast<std::size_t>(wanted) <= room) {
    line.resize(static_cast<std::size_t>(prefix) + static_cast<std::size_t>(wanted));
    return line;
  }
  // Cut: find out how the full message ends, then put that ending back.
  std::vector<char> full(static_cast<std::size_t>(wanted) + 1);
  std::vsnprintf(full.data(), full.size(), format, args);
  std::string_view ending;
  const std::string_view whole(full.data(), static_cast<std::size_t>(wanted));
  if (whole.ends_with("\r\n")) {
    ending = "\r\n";
  } else if (whole.ends_with("\n")) {
    ending = "\n";
  }
  line.resize(line.size() - 1 - ending.size());
  line.append(ending);
  return line;
}

void WriteLogLine(WindowHandle target, bool progress, std::string line);

void WriteLogFormatted(WindowHandle target, bool progress, const char* format, va_list args) {
  if (DialogClosing().load()) return;
  WriteLogLine(target, progress, FormatLine(format, args));
}

void WriteLogLine(WindowHandle target, bool progress, std::string line) {
  line = EscapeInsideLine(std::move(line));
  int error = 0;
  const std::optional<std::string> folder = TheLog.FindFolder(&error);
  if (!folder) {
    // Said once per run; each later line still tries the look-up again.
    if (TheLog.FirstFolderFailure()) {
      char text[96];
      std::snprintf(text, sizeof text, "ERROR could not open log file, Error:%d\n", error);
      ShowMessageBox("here", text);
    }
  } else {
    if (const std::optional<std::string> failure = TheLog.Append(*folder, line, progress)) {
      ShowMessageBox("here", *failure);
    }
    if (target != kNoWindow && TheLog.FirstAnnouncement()) {
      WindowOps& windows = Windows();
      windows.LimitEditText(target, 20000);
      const std::string fullPath = AbsolutePath(JoinPath(*folder, kLogFileName));
      {
        std::string said = "The full path name is:  " + EscapeText(fullPath) + "\n";
        WriteStdout(said);
      }
      line.append(" \nLOG FILE LOCATION: ").append(EscapeText(fullPath)).append("\n\n");
      WriteLog(target, "\n\nLog file Location: %s\n\n", fullPath.c_str());
    }
  }
  if (target != kNoWindow) Windows().AppendToEdit(target, line);
  DebugOutput(line);
  WriteStdout(line);
}

}  // namespace

void WriteLog(WindowHandle target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFormatted(target, false, format, args);
  va_end(args);
}

void WriteProgressLog(WindowHandle target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFormatted(target, true, format, args);
  va_end(args);
}

void FlushLog() { TheLog.Flush(); }

void ReportLastError(const std::string& caption, bool showBox,
                     std::optional<std::string_view> detail) {
  const int code = LastErrorCode();
  const std::optional<std::string> systemText = SystemErrorText(code);
  const std::string text = systemText ? *systemText : std::string("(null)");
  std::string boxText;
  if (detail) {
    const std::string detailText(*detail);
    boxText = "\nError from " + caption + " " + detailText + ": " + text + "\n";
    WriteLog(LogWindow().load(), "\nError from %s %s:%s\n", caption.c_str(), detailText.c_str(),
             text.c_str());
  } else {
    boxText = "\nError from " + caption + ": " + text + "\n";
    WriteLog(LogWindow().load(), "\nError from %s:%s\n", caption.c_str(), text.c_str());
  }
  // The box text has room for 33,280 bytes; a longer detail is cut.
  if (boxText.size() > 33279) boxText.resize(33279);
  if (showBox) ShowMessageBox(caption, boxText);
}

std::string LogFilePath() {
  const auto folder = TheLog.FindFolder(nullptr);
  return folder ? JoinPath(*folder, kLogFileName) : std::string{};
}

void ResetLogForTesting() { TheLog.Reset(); }

}  // namespace sondmark
