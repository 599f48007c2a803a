// Start-up and shutdown: the command line, batch mode's console, running the main
// dialog through the window framework, and releasing the catalogue at the end.
#pragma once

#include <string>

#include "app/jobs.h"

namespace sondmark {

class Catalogue;
class TerminalProgress;  // app/progress.h

// What WinMain needs of the window framework. The Qt layer implements it; tests may use
// an in-memory one.
class WindowFramework {
 public:
  virtual ~WindowFramework() = default;
  // Prepares the framework before the first window; false when it cannot start.
  // windowNeeded is set when a user is to work in the window (no batch run): a display
  // that is named but cannot be opened then keeps the framework from starting, while a
  // batch run goes on without one.
  virtual bool Initialise(int& argc, char** argv, bool windowNeeded) = 0;
  // After a failed Initialise: why, as one line without its end, or empty when the
  // framework cannot tell.
  virtual std::string FailureText() const { return {}; }
  // Runs the main dialog modally on this thread until it has ended.
  virtual void RunMainDialog() = 0;
  // Asks the running dialog to close as its close button does (a signal, or the reader of
  // a batch report gone); from the signal watcher's thread. The default sends the jobs'
  // close command to the dialog.
  virtual void Close();
  // The progress line of the run, or null; set by WinMain before RunMainDialog (not
  // owned; it outlives RunMainDialog).
  void SetProgress(TerminalProgress* progress) { progress_ = progress; }
  // The jobs of the framework's dialog. WinMain hands them the command line's check
  // (DirBufferA, DirBufferB, FullChecksumsArg, BatchFilters: Jobs::CommandLine) before
  // RunMainDialog and reads their outcome after it.
  virtual Jobs& DialogJobs() { return jobs_; }
  // Prints the report of the unmatched files held in ResultTable, as the dialog does after
  // its comparison, for a comparison run without the dialog (--against). Nothing by default.
  virtual void ShowReport() {}

 protected:
  TerminalProgress* Progress() const { return progress_; }

 private:
  TerminalProgress* progress_ = nullptr;
  Jobs jobs_;
};

// The program's entry. First puts /dev/null on each standard descriptor (0-2) it was
// started without, so that no file opened later takes its number; standard output then
// counts as failed (nothing written there reaches anyone). Reads the command line the
// GNU way (DIR_A DIR_B [FULL] and the options of --help; a wrong one, a third word other
// than FULL or a fourth word included, prints one line and the usage on standard error
// and returns 2 with nothing run; --help and --version print and return 0), refuses to
// start a window that nobody could close (fewer than two directories and no display:
// usage, 2) or a batch run without a folder for its catalogue (one line, 2), logs its
// start, binds the console for batch mode, takes the catalogue's lock, initialises the
// framework (-1, with the framework's reason as one line on standard error, when that
// fails), runs the dialog, stops the jobs and shuts the catalogue down.
// Returns the process's exit status: 0; 2 when a batch comparison completed with
// trouble (something could not be read, a statement failed) or its report could not be
// written (standard output closed at start included); 128 + the signal's number when
// SIGINT or SIGTERM stopped it; 141 when the reader of a batch report went away.
int WinMain(int argc, char** argv, WindowFramework& framework);
// The same on catalogue, which the run puts in use (CatalogueInUse) and which must outlive
// the call; the form above owns a catalogue of its own for the call.
int WinMain(int argc, char** argv, WindowFramework& framework, Catalogue& catalogue);

// What a start with this command line needs of a window: none (an informational option,
// a wrong command line, a check of the catalogue, or no display), the dialog of a batch
// run, shown while its check runs, or the interactive window (no directories).
enum class WindowNeed { kNone, kBatchWindow, kWindow };
WindowNeed WindowNeedOf(int argc, char** argv);

// Binds the process to its console for batch mode: standard streams unbuffered.
void AttachBatchConsole();

// Releases ResultTable, closes the catalogue connection and shuts SQLite down. Returns 0.
int ShutdownCatalogue();

}  // namespace sondmark
