// The trouble record of one run (one GO): anything that makes a comparison's answer
// incomplete (a directory or file of either side that could not be read, a statement of
// the comparison that failed). Batch mode turns it into its exit status. Each run has
// its own record, which travels in the run's context (scan/scan_context.h).
#pragma once

#include <atomic>

namespace sondmark {

class RunStatus {
 public:
  // Records that the answer of the run is incomplete. Safe from any thread.
  void NoteTrouble() { trouble_.store(true); }
  // True when NoteTrouble was called since the record was made or last reset.
  bool HadTrouble() const { return trouble_.load(); }
  void ResetTrouble() { trouble_.store(false); }

 private:
  std::atomic<bool> trouble_{false};
};

}  // namespace sondmark
