// Linux implementations of the system services of system.h.
#include "platform/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/console.h"

namespace sondmark {

// Wraps the clock, errno, /proc, the file system and standard error in small functions for the
// rest of the program. LocalAppDataFolder picks a folder, builds it with JoinPath where needed and
// creates it through MakeDirectories. Two values are shared by the whole process, the folder put
// in place and the message box handler; each has its own mutex, held only while the value is
// copied or replaced.
std::uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Both fields are widened to 64 bits before the arithmetic; 3 s and 250,999,999 ns give 3000 +
  // 250 = 3250, the rest of the millisecond being dropped.
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4,294,967,301 ms becomes 5. The count starts over after about 49.7
  // days, so compare two counts by their unsigned difference.
  return static_cast<std::uint32_t>(ms);
}

int LastErrorCode() { return errno; }
void SetLastErrorCode(int code) { errno = code; }

std::optional<std::string> SystemErrorText(int code) {
  char buffer[512];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (text == nullptr || *text == '\0') return std::nullopt;
  if (std::strncmp(text, "Unknown error", 13) == 0) return std::nullopt;
  return std::string(text) + "\n";
}

bool DebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 10 characters long, so the number is read from offset 10; strtol skips the
    // blank before it. A value of 0 means no tracer.
    if (line.rfind("TracerPid:", 0) == 0) {
      return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
  }
  return false;
}

void DebugOutput(std::string_view text) {
  // Looking the tracer up costs a file read; it is done once per process, which misses
  // a debugger attached later but keeps every log line cheap.
  static const bool attached = DebuggerAttached();
  if (!attached) return;
  WriteStandardError(text);
}

namespace {

// Creates path and its missing parents. Returns 0 or the errno of the failure.
int MakeDirectories(const std::string& path) {
  struct stat st {};
  // An existing path ends the recursion; a plain file in the place of a directory is reported as
  // ENOTDIR.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const auto slash = path.find_last_of('/');
  // A slash at position 0 is the root, which needs no creating, so "/a" goes straight to mkdir.
  if (slash != std::string::npos && slash > 0) {
    const int parent = MakeDirectories(path.substr(0, slash));
    if (parent != 0) return parent;
  }
  // EEXIST counts as success because another thread or process may create the directory between
  // the stat and this call.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// The folder put in place of the local application-data folder (SetLocalAppDataFolder);
// empty for the default. It is the process's own: the command line names it once, and
// the log, the catalogue and the write test of that process all go there.
struct FolderInPlace {
  std::mutex lock;     // guards folder
  std::string folder;  // empty: the default folder
};
FolderInPlace TheFolderInPlace;

// The base folder of the XDG rules: $variable when it holds an absolute path, else
// $HOME/homeRelative when HOME is absolute (a relative value of either is ignored);
// without trailing slashes. std::nullopt when neither is usable.
std::optional<std::string> XdgBaseFolder(const char* variable, std::string_view homeRelative) {
  std::string folder;
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    folder = JoinPath(home, homeRelative);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Creates folder (with its parents) when it is missing. Returns it, or std::nullopt with
// *errorCode set to the errno of the failure (ENOENT for no folder at all).
std::optional<std::string> MadeFolder(std::optional<std::string> folder, int* errorCode) {
  const int err = folder ? MakeDirectories(*folder) : ENOENT;
  if (errorCode) *errorCode = err;
  if (err != 0) return std::nullopt;
  return folder;
}

}  // namespace

void SetLocalAppDataFolder(std::string folder) {
  std::lock_guard lock(TheFolderInPlace.lock);
  TheFolderInPlace.folder = std::move(folder);
}

std::optional<std::string> LocalAppDataFolder(int* errorCode) {
  {
    std::lock_guard lock(TheFolderInPlace.lock);
    if (!TheFolderInPlace.folder.empty()) {
      if (errorCode) *errorCode = 0;
      return TheFolderInPlace.folder;
    }
  }
  return MadeFolder(XdgBaseFolder("XDG_DATA_HOME", ".local/share"), errorCode);
}

std::optional<std::string> ConfigFolder(bool create, int* errorCode) {
  std::optional<std::string> base = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
  if (!base) return MadeFolder(std::nullopt, errorCode);
  std::string folder = JoinPath(*base, "sondmark");
  if (create) return MadeFolder(std::move(folder), errorCode);
  if (errorCode) *errorCode = 0;
  return folder;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte left out, and exists because text is longer than maxBytes. With
  // "aé" (61 C3 A9) and a limit of 2, A9 is a continuation byte, so end steps back to 1 and the
  // result is "a".
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // An empty dir also gets the separator, so joining "" and "b" gives "/b".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string AbsolutePath(std::string_view path) {
  if (path.empty()) return {};
  std::string full;
  if (path.front() != '/') {
    std::vector<char> cwd(4096);
    // ERANGE means that the buffer is too small for the current directory; it doubles until the
    // name fits.
    while (getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) {
      cwd.resize(cwd.size() * 2);
    }
    full = cwd.data();
    full.push_back('/');
  }
  full.append(path);
  // Noted before the split, which drops empty parts and with them the final separator.
  const bool trailing = full.size() > 1 && full.back() == '/';

  std::vector<std::string_view> parts;
  // The parts are views into full, which must stay unchanged until out has been built.
  std::string_view rest(full);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../.." stays "/". Links are not looked up:
      // "/a/link/.." gives "/a" wherever link points.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return "/";
  if (trailing) out.push_back('/');
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace sondmark
