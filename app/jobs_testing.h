// Test seams of the jobs: the work that a set of jobs runs, the exit codes of its jobs
// that have ended, and a reset between tests. Only the tests' include root holds this
// header.
#pragma once

#include <vector>

#include "app/jobs.h"

namespace sondmark {

// Replaces the work that jobs runs (see JobWork); empty members restore the real work.
void SetJobWorkForTesting(Jobs& jobs, JobWork work);

// The exit codes of jobs's jobs that have ended since the last ResetJobsForTesting, in the
// order they ended.
std::vector<EndedJob> EndedJobsForTesting(const Jobs& jobs);
// Stops every job of jobs and forgets its ended jobs, BatchMode, the run and the work set
// for testing.
void ResetJobsForTesting(Jobs& jobs);

}  // namespace sondmark
