// The checked writer of standard output, the batch output modes and control-character
// escaping.
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace sondmark {

namespace {

std::atomic<ConsoleOutput> Output{ConsoleOutput::kEverything};

// StandardOutputLock guards the writes to stdout and Failure. Recursive: a thread that
// holds it for a whole report writes through the same functions.
std::recursive_mutex StandardOutputLock;
int Failure = 0;  // errno of the first failed write or flush; 0 while none failed

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

StandardOutputHold::StandardOutputHold() { StandardOutputLock.lock(); }
StandardOutputHold::~StandardOutputHold() { StandardOutputLock.unlock(); }

void SetConsoleOutput(ConsoleOutput output) { Output.store(output); }
ConsoleOutput GetConsoleOutput() { return Output.load(); }
bool LogLinesToStandardOutput() { return Output.load() == ConsoleOutput::kEverything; }

bool WriteStandardOutput(std::string_view text) {
  std::lock_guard lock(StandardOutputLock);
  if (Failure != 0) return false;
  if (text.empty()) return true;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
    Failure = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool FlushStandardOutput() {
  std::lock_guard lock(StandardOutputLock);
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && Failure == 0) {
    Failure = errno != 0 ? errno : EIO;
  }
  return Failure == 0;
}

std::optional<int> StandardOutputFailure() {
  std::lock_guard lock(StandardOutputLock);
  if (Failure == 0) return std::nullopt;
  return Failure;
}

bool StandardOutputBrokenPipe() {
  std::lock_guard lock(StandardOutputLock);
  return Failure == EPIPE;
}

void ResetStandardOutputForTesting() {
  std::lock_guard lock(StandardOutputLock);
  Failure = 0;
  std::clearerr(stdout);
}

bool HasControlCharacters(std::string_view text) {
  for (const char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeControlCharacters(std::string_view text) {
  if (!HasControlCharacters(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!IsControl(byte)) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else {
      out.append("\\x");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace sondmark
