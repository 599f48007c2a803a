// The per-thread stop token of worker jobs.
#include "platform/stop.h"

namespace sondmark {

namespace {
// One per thread, not per process: each job's thread holds its own job's token, and the
// scan, the sweep and the checksum pass below the job look for a stop between entries
// without a token being handed down through every call.
thread_local std::stop_token ThreadStopToken;
}  // namespace

bool StopRequested() { return ThreadStopToken.stop_requested(); }

std::stop_token CurrentStopToken() { return ThreadStopToken; }

ScopedStopToken::ScopedStopToken(std::stop_token token) : previous_(ThreadStopToken) {
  ThreadStopToken = std::move(token);
}
ScopedStopToken::~ScopedStopToken() { ThreadStopToken = std::move(previous_); }

}  // namespace sondmark
