// The batch check of the command line on the engine: the steps of the dialog's batch start
// (the probe file, the GO's log lines, the close that keeps the directories), without the
// dialog.
#include "ui/batch_check.h"

#include "app/jobs.h"
#include "app/progress.h"
#include "platform/log.h"
#include "ui/dialog_proc.h"
#include "ui/results.h"

namespace sondmark {

void BatchCheckEvents::CounterChanged(int side, SideCounter counter, const std::string& text) {
  if (progress_ != nullptr) progress_->NoteCounter(side, counter, text);
}

void BatchCheckEvents::Started() { WriteLog(kNoWindow, "%s", "OUT IDC_GO\n"); }

void BatchCheckEvents::ResultReady() { ShowResults(-1); }

bool BatchCheckFramework::Initialise(int&, char**, bool) { return true; }

void BatchCheckFramework::RunMainDialog() {
  Jobs& jobs = DialogJobs();
  jobs.SetBatchMode(true);
  // GO's first steps, as the dialog takes them; the probe's line names the dialog, so
  // that the log file's place is announced where it always was.
  WriteProbe(kDialogHandle);
  WriteLog(kNoWindow, "%s", "INN IDC_GO\n");
  CheckOptions options;
  static_cast<CheckStart&>(options) = jobs.CommandLine();
  BatchCheckEvents events(Progress());
  // On the framework's jobs, whose outcome the program's exit status reads.
  RunCheck(options, events, stop_.get_token(), jobs);
  // The close, as the dialog's close after a batch run's comparison: nothing is logged
  // from here on, and the directories are kept in the settings file.
  DialogClosing() = true;
  WriteDirectorySettings(options.directoryA, options.directoryB, false);
}

void BatchCheckFramework::ShowReport() { ShowResults(-1); }

void BatchCheckFramework::Close() {
  DialogClosing() = true;
  stop_.request_stop();
}

}  // namespace sondmark
