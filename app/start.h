// Start-up and shutdown: the command line, batch mode's console, running the main
// dialog through the window framework, and releasing the catalogue at the end.
#pragma once

#include <atomic>
#include <string>

namespace sondmark {

// Directory A and B from the command line (empty when none was given; at most 32,766
// bytes each) and whether the command line asked for full checksums ("FULL").
extern std::string DirBufferA;
extern std::string DirBufferB;
extern std::atomic<bool> FullChecksumsArg;

// What WinMain needs of the window framework. The Qt layer implements it; tests may use
// an in-memory one.
class WindowFramework {
 public:
  virtual ~WindowFramework() = default;
  // Prepares the framework before the first window; false when it cannot start.
  virtual bool Initialise(int& argc, char** argv) = 0;
  // Runs the main dialog modally on this thread until it has ended.
  virtual void RunMainDialog() = 0;
};

// The program's entry: logs its start, reads the command line (DIR_A DIR_B [FULL];
// "--help" and "--version" alone print and return 0), binds the console for batch mode,
// initialises the framework (-1 when that fails), runs the dialog, stops the jobs and
// shuts the catalogue down. Returns the process's exit status: 0, or 2 when a batch
// comparison completed with trouble (something could not be read, a statement failed).
int WinMain(int argc, char** argv, WindowFramework& framework);

// Binds the process to its console for batch mode: standard streams unbuffered.
void AttachBatchConsole();

// Releases ResultTable, closes the catalogue connection and shuts SQLite down. Returns 0.
int ShutdownCatalogue();

}  // namespace sondmark
