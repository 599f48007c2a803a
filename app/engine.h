// The check engine's one entry: RunCheck runs a whole check (both trees scanned at once,
// then the comparison) with the options given, reports through CheckEvents and returns
// what it found. It uses no window: the command line and the window both run on it.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>

#include "scan/check_events.h"
#include "scan/filters.h"

namespace sondmark {

// A check started without the dialog's boxes: its two directories (as typed) and its
// mode, fixed for the whole check.
struct CheckStart {
  std::string directoryA;
  std::string directoryB;
  bool full = false;
  ScanFilters filters;      // what the check leaves out
  bool offline = false;     // B's rows as the catalogue keeps them, B not read
  bool verify = false;      // the files with stored checksums read again
  bool listCopies = false;  // the comparison lists the files of A with a copy instead
};

// What a check does: the trees as typed (made absolute and normal by the scans), the
// mode, the filters, where B's rows come from (a walk, or offline the rows that earlier
// scans stored: B is not read and may be absent, nothing of its rows is changed), whether
// the stored checksums are read again first (verify; of A only offline) and whether the
// files of A with a copy are listed instead (CheckStart); and the catalogue.
struct CheckOptions : CheckStart {
  std::string catalogue;  // the catalogue file; empty: the one chosen already
};

// What a check found.
struct CheckResult {
  // The unmatched files of A (listCopies: the files of A with a copy) stored in
  // ResultTable (catalogue/catalogue.h); -1 when the comparison did not complete.
  int found = -1;
  // The comparison ran to its end, unstopped, with no failed statement.
  bool completed = false;
  // Something could not be read, or a statement failed: the answer is incomplete.
  bool trouble = false;
  // How many different items of either tree could not be read.
  std::size_t unreadable = 0;
};

class Jobs;  // app/jobs.h

// Runs one check on the calling thread's behalf: logs "DoScanDir()", starts the scan job
// of each side (Jobs::ScanThreadProc, both at once, app/jobs.h), tells events that the
// check has started, and waits until the one comparison job (Jobs::CompareThreadProc,
// started by the scan that ends last) has ended. A stop requested on stop asks the jobs
// to end and waits for them; the result then says the comparison did not complete. The
// check runs on a set of jobs of its own, so that checks of different callers share no
// job state. events must outlive the call.
CheckResult RunCheck(const CheckOptions& options, CheckEvents& events, const std::stop_token& stop);
// The same on jobs (which must not be running; they keep the outcome of the check, and
// their BatchMode says whether the comparison keeps the catalogue's check lock and logs
// the batch run's end). Call it from one thread at a time per set of jobs.
CheckResult RunCheck(const CheckOptions& options, CheckEvents& events, const std::stop_token& stop,
                     Jobs& jobs);

}  // namespace sondmark
