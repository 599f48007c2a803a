// Test seams of the jobs: the work that the jobs run, the exit codes of the jobs that have
// ended, and a reset between tests. Only the tests' include root holds this header.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "platform/run_status.h"

namespace sondmark {

// The work that the jobs run: ScanTree for a side and FindUnmatchedFiles. Tests replace
// it to control when a scan or comparison ends; empty members restore the real work.
struct JobWork {
  // the run's trouble record, side, directory text
  std::function<void(RunStatus&, int, std::string_view)> scan;
  // directory A, directory B, full checksums; returns FindUnmatchedFiles's result
  std::function<int(std::string_view, std::string_view, bool)> compare;
};
void SetJobWorkForTesting(JobWork work);

// The exit codes of the jobs that have ended since the last ResetJobsForTesting, in the
// order they ended, each with its kind ("A", "B" or "compare").
struct EndedJob {
  std::string kind;
  int exitCode = 0;
};
std::vector<EndedJob> EndedJobsForTesting();
// Stops every job and forgets the ended jobs, BatchMode, the run and the work set for
// testing.
void ResetJobsForTesting();

}  // namespace sondmark
