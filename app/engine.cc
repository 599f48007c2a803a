// RunCheck: a check on a set of jobs of app/jobs.h, without a window, waited for to its
// end.
#include "app/engine.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/jobs.h"
#include "catalogue/catalogue.h"

namespace sondmark {

CheckResult RunCheck(const CheckOptions& options, CheckEvents& events,
                     const std::stop_token& stop) {
  Jobs jobs;
  return RunCheck(options, events, stop, jobs);
}

CheckResult RunCheck(const CheckOptions& options, CheckEvents& events, const std::stop_token& stop,
                     Jobs& jobs) {
  if (!options.catalogue.empty()) SetCatalogueFile(options.catalogue);
  jobs.DoScanDir(std::make_shared<CheckStart>(options), events);
  events.Started();
  // The jobs end on their own; a stop asks them to end first. Polled: a check lasts long
  // against a millisecond.
  while (jobs.JobsRunning()) {
    if (stop.stop_requested()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  jobs.StopAllJobs();

  CheckResult result;
  result.completed = jobs.LastComparisonCompleted();
  result.trouble = jobs.LastRunHadTrouble();
  result.unreadable = jobs.LastRunUnreadableItemCount();
  if (result.completed) {
    std::lock_guard lock(ResultTableLock());
    const ResultTablePtr& table = ResultTable();
    result.found = table ? static_cast<int>(table->GetSize()) : 0;
  }
  return result;
}

}  // namespace sondmark
