// The checked writer of standard output, the writer of standard error beside the status
// line, the batch output modes, the escaped form of names and their JSON form.
#include "platform/console.h"

#include "platform/console_testing.h"
#include "platform/system.h"

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace sondmark {

namespace {

// "\r" goes back to the start of the line and "\x1b[K" erases it to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// A byte that the escaped form does not write as itself.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

// The process's standard output and standard error, and what batch mode puts on the
// first. Both streams belong to the whole process, so one object stands for them; every
// part of the program writes through it.
class Console {
 public:
  void SetOutput(ConsoleOutput output) { output_.store(output); }
  ConsoleOutput Output() const { return output_.load(); }

  void HoldStandardOutput() { outputLock_.lock(); }
  void ReleaseStandardOutput() { outputLock_.unlock(); }

  bool WriteStandardOutput(std::string_view text) {
    std::lock_guard lock(outputLock_);
    if (failure_ != 0) return false;
    if (text.empty()) return true;
    // Standard output on a terminal shares the screen with the status line of standard
    // error: the status line is erased first and drawn again once the text ends a line, as
    // for a line of standard error. errorLock_ is taken after outputLock_, never the other
    // way round.
    static const bool onTerminal = isatty(STDOUT_FILENO) == 1;
    std::unique_lock<std::mutex> aside;
    if (onTerminal) {
      aside = std::unique_lock(errorLock_);
      if (!statusLine_.empty() && !midLine_) PutStandardError(aside, kEraseLine);
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
      failure_ = errno != 0 ? errno : EIO;
      return false;
    }
    if (aside.owns_lock()) {
      midLine_ = text.back() != '\n';
      if (!statusLine_.empty() && !midLine_) {
        std::fflush(stdout);
        PutStandardError(aside, statusLine_);
      }
    }
    return true;
  }

  bool FlushStandardOutput() {
    std::lock_guard lock(outputLock_);
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && failure_ == 0) {
      failure_ = errno != 0 ? errno : EIO;
    }
    return failure_ == 0;
  }

  // The errno of the first failed write or flush; 0 while none failed.
  int Failure() {
    std::lock_guard lock(outputLock_);
    return failure_;
  }

  // Records failure as the first failure unless one is recorded already.
  void NoteFailure(int failure) {
    std::lock_guard lock(outputLock_);
    if (failure_ == 0) failure_ = failure;
  }

  void ResetOutput() {
    std::lock_guard lock(outputLock_);
    failure_ = 0;
    std::clearerr(stdout);
  }

  void WriteStandardError(std::string_view text) {
    if (text.empty()) return;
    std::unique_lock lock(errorLock_);
    std::string out;
    if (!statusLine_.empty() && !midLine_) out.append(kEraseLine);
    out.append(text);
    midLine_ = text.back() != '\n';
    if (!statusLine_.empty() && !midLine_) out.append(statusLine_);
    PutStandardError(lock, out);
  }

  void ShowStatusLine(std::string_view line) {
    std::unique_lock lock(errorLock_);
    std::string out;
    if (line.empty()) {
      if (!statusLine_.empty() && !midLine_) out.append(kEraseLine);
    } else {
      // After the start of a line that is not ended the status line goes below it.
      if (midLine_) out.push_back('\n');
      midLine_ = false;
      out.append("\r").append(line).append("\x1b[K");
    }
    statusLine_ = line;
    PutStandardError(lock, out);
  }

  // The handler of message boxes: a copy, so that no lock is held while a box is up.
  MessageBoxHandler BoxHandler() {
    std::lock_guard lock(boxLock_);
    return boxHandler_;
  }
  void SetBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(boxLock_);
    boxHandler_ = std::move(handler);
  }
  bool HasBoxHandler() {
    std::lock_guard lock(boxLock_);
    return static_cast<bool>(boxHandler_);
  }

  void SetErrorSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(errorLock_);
    errorSink_ = std::move(sink);
    statusLine_.clear();
    midLine_ = false;
  }

 private:
  // Writes text as it is; held is the caller's hold of errorLock_.
  void PutStandardError(const std::unique_lock<std::mutex>& held, std::string_view text) {
    assert(held.owns_lock() && held.mutex() == &errorLock_);
    static_cast<void>(held);
    if (text.empty()) return;
    if (errorSink_) {
      errorSink_(text);
      return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  std::atomic<ConsoleOutput> output_{ConsoleOutput::kEverything};

  // outputLock_ guards the writes to stdout and failure_. Recursive: a thread that holds
  // it for a whole report writes through the same functions.
  std::recursive_mutex outputLock_;
  int failure_ = 0;  // errno of the first failed write or flush; 0 while none failed

  // errorLock_ guards the writes to stderr, statusLine_, midLine_ and errorSink_.
  std::mutex errorLock_;
  std::string statusLine_;  // the status line on the screen; empty while none is
  bool midLine_ = false;    // the last text written did not end its line
  std::function<void(std::string_view)> errorSink_;  // set by the tests only

  // boxLock_ guards boxHandler_: where message boxes go in place of a line on stderr.
  std::mutex boxLock_;
  MessageBoxHandler boxHandler_;
};

// The one console of the process: standard output and standard error are process-wide
// by nature, and the log, the report and the message boxes' fallback all write to them.
// The message boxes' handler sits with them because a box stands in for a line of
// standard error.
Console TheConsole;

}  // namespace

StandardOutputHold::StandardOutputHold() { TheConsole.HoldStandardOutput(); }
StandardOutputHold::~StandardOutputHold() { TheConsole.ReleaseStandardOutput(); }

void SetConsoleOutput(ConsoleOutput output) { TheConsole.SetOutput(output); }
ConsoleOutput GetConsoleOutput() { return TheConsole.Output(); }
bool LogLinesToStandardOutput() { return TheConsole.Output() == ConsoleOutput::kEverything; }

bool WriteStandardOutput(std::string_view text) { return TheConsole.WriteStandardOutput(text); }

bool FlushStandardOutput() { return TheConsole.FlushStandardOutput(); }

std::optional<int> StandardOutputFailure() {
  const int failure = TheConsole.Failure();
  if (failure == 0) return std::nullopt;
  return failure;
}

bool StandardOutputBrokenPipe() { return TheConsole.Failure() == EPIPE; }

void NoteStandardOutputClosed() { TheConsole.NoteFailure(EBADF); }

void ResetStandardOutputForTesting() { TheConsole.ResetOutput(); }

void WriteStandardError(std::string_view text) { TheConsole.WriteStandardError(text); }

void ShowStatusLine(std::string_view line) { TheConsole.ShowStatusLine(line); }

void SetStandardErrorSinkForTesting(std::function<void(std::string_view)> sink) {
  TheConsole.SetErrorSink(std::move(sink));
}

void ShowMessageBox(std::string_view caption, std::string_view text) {
  if (const MessageBoxHandler handler = TheConsole.BoxHandler()) {
    handler(caption, text);
    return;
  }
  // On standard error a name in the text must not forge a line or drive a terminal.
  std::string line = EscapeText(caption) + ": " + EscapeInsideLineEnds(std::string(text));
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  WriteStandardError(line);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
  TheConsole.SetBoxHandler(std::move(handler));
}

bool MessageBoxesHaveAHandler() { return TheConsole.HasBoxHandler(); }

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

namespace {

// The well-formed UTF-8 sequence that starts at text[at]: its length, or 0 when the bytes
// there are ill-formed, with *subpart set to the length of the maximal ill-formed subpart
// (at least 1), the bytes that one U+FFFD stands for.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::size_t* subpart) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *subpart = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool present = at + k < text.size();
    const auto byte = present ? static_cast<unsigned char>(text[at + k]) : 0;
    if (!present || byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) {
      *subpart = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t subpart = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Sequence(text, at, &subpart);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t subpart = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Sequence(text, at, &subpart);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");  // U+FFFD
      at += subpart;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    const char c = text[at++];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string JsonSeconds(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  // Floor division keeps the nanoseconds in range whatever their sign.
  std::int64_t carry = nanoseconds / kBillion;
  std::int64_t nanos = nanoseconds % kBillion;
  if (nanos < 0) {
    nanos += kBillion;
    --carry;
  }
  seconds += carry;
  // The magnitude: before 1970 a fraction counts back from the next whole second up.
  const bool negative = seconds < 0;
  std::uint64_t whole = static_cast<std::uint64_t>(seconds);
  if (negative) {
    whole = ~whole + (nanos == 0 ? 1 : 0);  // -seconds, or -seconds - 1 with a fraction
    if (nanos != 0) nanos = kBillion - nanos;
  }
  char fraction[10];
  std::snprintf(fraction, sizeof fraction, "%09lld", static_cast<long long>(nanos));
  std::size_t digits = 9;
  while (digits > 1 && fraction[digits - 1] == '0') --digits;
  char text[48];
  const int length =
      std::snprintf(text, sizeof text, "%s%llu.%.*s", negative ? "-" : "",
                    static_cast<unsigned long long>(whole), static_cast<int>(digits), fraction);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left > 1)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return out;
}

}  // namespace sondmark
