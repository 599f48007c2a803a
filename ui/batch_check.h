// The command line's batch check: the check of the two directories of the command line
// run on the engine (app/engine.h) with no window at all, its report printed on standard
// output and its directories kept in the settings file, as the dialog's batch start does.
#pragma once

#include <stop_token>
#include <string>

#include "app/engine.h"
#include "app/start.h"

namespace sondmark {

// What a batch check shows of its run: log lines as every check logs them, the counters on
// the progress line (when there is one), the report once the result is ready.
class BatchCheckEvents final : public CheckEvents {
 public:
  // progress: the run's progress line, or null (not owned; must outlive the events).
  explicit BatchCheckEvents(TerminalProgress* progress) : progress_(progress) {}
  void CounterChanged(int side, SideCounter counter, const std::string& text) override;
  // Logs "OUT IDC_GO", the end of the start of a GO.
  void Started() override;
  // Prints the report of ResultTable (ShowResults).
  void ResultReady() override;

 private:
  TerminalProgress* const progress_;
};

// The window framework of the command line: Initialise always succeeds, and
// RunMainDialog runs the batch check of the command line (DialogJobs().CommandLine()) on
// the engine, on DialogJobs(), until it has ended or Close stopped it. Message boxes keep
// their default: a line on standard error that waits for nobody.
class BatchCheckFramework final : public WindowFramework {
 public:
  bool Initialise(int& argc, char** argv, bool windowNeeded) override;
  void RunMainDialog() override;
  // Stops the check; from then on nothing more is logged (as when a dialog closes).
  void Close() override;
  // Prints the report of ResultTable (ShowResults), for --against.
  void ShowReport() override;

 private:
  std::stop_source stop_;
};

}  // namespace sondmark
