// Stop requests for worker jobs: a job's thread installs its std::stop_token, and the
// walks and the checksum pass ask StopRequested() between two entries, so that a job
// that is asked to end finishes its transaction and statements and returns early.
#pragma once

#include <stop_token>

namespace sondmark {

// True when the calling thread's job has been asked to end.
bool StopRequested();
// The calling thread's token (a default token, never stopped, when none is installed), so
// that a job's helper threads can install it too.
std::stop_token CurrentStopToken();

// Installs a token for the lifetime of the object and restores the previous one after.
class ScopedStopToken {
 public:
  explicit ScopedStopToken(std::stop_token token);
  ~ScopedStopToken();
  ScopedStopToken(const ScopedStopToken&) = delete;
  ScopedStopToken& operator=(const ScopedStopToken&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace sondmark
