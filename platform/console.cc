// The checked writer of standard output, the batch output modes and the escaped form of
// names.
#include "platform/console.h"

#include "platform/console_testing.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace sondmark {

namespace {

std::atomic<ConsoleOutput> Output{ConsoleOutput::kEverything};

// StandardOutputLock guards the writes to stdout and Failure. Recursive: a thread that
// holds it for a whole report writes through the same functions.
std::recursive_mutex StandardOutputLock;
int Failure = 0;  // errno of the first failed write or flush; 0 while none failed

// A byte that the escaped form does not write as itself.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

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

void NoteStandardOutputClosed() {
  std::lock_guard lock(StandardOutputLock);
  if (Failure == 0) Failure = EBADF;
}

void ResetStandardOutputForTesting() {
  std::lock_guard lock(StandardOutputLock);
  Failure = 0;
  std::clearerr(stdout);
}

bool NeedsEscaping(std::string_view text) {
  for (const char c : text) {
    if (NeedsEscape(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeText(std::string_view text) {
  if (!NeedsEscaping(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!NeedsEscape(byte)) {
      out.push_back(c);
    } else if (c == '\\') {
      out.append("\\\\");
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

namespace {

// Length of the run of line ends ("\r\n" or "\n") at the start of text.
std::size_t LeadingLineEnds(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    if (text.substr(at).starts_with("\r\n")) {
      at += 2;
    } else if (text.substr(at).starts_with("\n")) {
      at += 1;
    } else {
      return at;
    }
  }
}

// Length of the run of line ends at the end of text.
std::size_t TrailingLineEnds(std::string_view text) {
  std::size_t length = 0;
  for (;;) {
    const std::string_view rest = text.substr(0, text.size() - length);
    if (rest.ends_with("\r\n")) {
      length += 2;
    } else if (rest.ends_with("\n")) {
      length += 1;
    } else {
      return length;
    }
  }
}

// The part of text between its leading and trailing line ends, and where it begins.
std::pair<std::size_t, std::string_view> Inside(std::string_view text) {
  const std::size_t lead = LeadingLineEnds(text);
  const std::size_t trail = lead == text.size() ? 0 : TrailingLineEnds(text.substr(lead));
  return {lead, text.substr(lead, text.size() - lead - trail)};
}

}  // namespace

bool NeedsEscapingInside(std::string_view text) {
  const auto [lead, inside] = Inside(text);
  // A "\r" outside the inside part can only belong to a "\r\n" line end.
  return NeedsEscaping(inside) || text.substr(0, lead).find('\r') != std::string_view::npos ||
         text.substr(lead + inside.size()).find('\r') != std::string_view::npos;
}

std::string EscapeInsideLineEnds(std::string_view text) {
  const auto [lead, inside] = Inside(text);
  const std::string_view trail = text.substr(lead + inside.size());
  std::string out;
  out.reserve(text.size() + 8);
  const auto appendLineEnds = [&out](std::string_view ends) {
    for (const char c : ends) {
      if (c == '\n') out.push_back('\n');
    }
  };
  appendLineEnds(text.substr(0, lead));
  out += EscapeText(inside);
  appendLineEnds(trail);
  return out;
}

}  // namespace sondmark
