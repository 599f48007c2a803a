// The default reports of a check: log lines to the program's log, nothing else.
#include "scan/check_events.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/log.h"

namespace sondmark {

void CheckEvents::CounterChanged(int, SideCounter, const std::string&) {}

void CheckEvents::LogLine(std::string_view line, bool progress) {
  const std::string text(line);
  // The log target is the one the face of the program set for its runs (the window's log
  // pane, or none).
  if (progress) {
    WriteProgressLog(LogWindow().load(), "%s", text.c_str());
  } else {
    WriteLog(LogWindow().load(), "%s", text.c_str());
  }
}

void CheckEvents::Started() {}

void CheckEvents::ResultReady() {}

CheckEvents& CheckEvents::LogOnly() {
  // Stateless: one instance serves every check that reports nothing else.
  static CheckEvents events;
  return events;
}

void LogTo(CheckEvents& events, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(args);
  events.Log(text);
}

}  // namespace sondmark
