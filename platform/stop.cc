// The per-thread stop token of worker jobs.
#include "platform/stop.h"

namespace sondmark {

namespace {
thread_local std::stop_token ThreadStopToken;
}  // namespace

bool StopRequested() { return ThreadStopToken.stop_requested(); }

std::stop_token CurrentStopToken() { return ThreadStopToken; }

ScopedStopToken::ScopedStopToken(std::stop_token token) : previous_(ThreadStopToken) {
  ThreadStopToken = std::move(token);
}
ScopedStopToken::~ScopedStopToken() { ThreadStopToken = std::move(previous_); }

}  // namespace sondmark
