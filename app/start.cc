// The program's entry: the command line and batch mode's console, running the main
// dialog through the window framework, stopping the jobs and closing the catalogue at
// the end, and the exit status.
#include "app/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "app/jobs.h"
#include "app/log.h"
#include "catalogue/catalogue.h"
#include "platform/system.h"

namespace sondmark {

std::string DirBufferA;
std::string DirBufferB;
std::atomic<bool> FullChecksumsArg{false};

namespace {

// A directory argument is taken with at most this many bytes.
constexpr std::size_t kMaxDirectoryBytes = 32766;

constexpr const char* kUsage =
    "Usage: sondmark [DIR_A DIR_B [FULL]]\n"
    "\n"
    "Without arguments the window opens with the directories of the last run.\n"
    "With DIR_A and DIR_B it compares once and exits: every file under DIR_A that has\n"
    "no copy (same size and content) anywhere under DIR_B is printed as a FILEFOUND\n"
    "line. FULL (any letter case) compares by checksums only.\n"
    "Exit status: 0 when the comparison completed, 2 when something could not be read\n"
    "or the comparison did not complete, 255 when the window system cannot start.\n";

// Cuts an argument to kMaxDirectoryBytes, never inside a UTF-8 sequence, the way a
// conversion into a buffer of that size stops before a character that does not fit.
std::string TakeDirectoryArgument(std::string_view argument) {
  return std::string(Utf8Prefix(argument, kMaxDirectoryBytes));
}

// "FULL" compared with ASCII letters folded.
bool IsFullArgument(std::string_view word) {
  constexpr std::string_view kFull = "FULL";
  if (word.size() != kFull.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kFull[i]) return false;
  }
  return true;
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Puts a terminal, or failing that /dev/null, on a closed standard descriptor, so that
// no file opened later takes its number. Returns true when the terminal was bound.
bool BindStandardDescriptor(int fd, int flags) {
  int opened = open("/dev/tty", flags | O_CLOEXEC);
  const bool terminal = opened >= 0;
  if (!terminal) opened = open("/dev/null", flags | O_CLOEXEC);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
  return terminal;
}

}  // namespace

void AttachBatchConsole() {
  // The process inherited its parent's terminal or pipes. Only a process started without
  // standard output has nothing to attach to; it gets the controlling terminal if there
  // is one, and its printed lines go nowhere otherwise.
  if (!DescriptorOpen(STDOUT_FILENO)) {
    ShowMessageBox("Error", "Could not attach to parent console - allocating console");
    const bool out = BindStandardDescriptor(STDOUT_FILENO, O_WRONLY);
    if (!DescriptorOpen(STDIN_FILENO)) BindStandardDescriptor(STDIN_FILENO, O_RDONLY);
    if (!DescriptorOpen(STDERR_FILENO)) BindStandardDescriptor(STDERR_FILENO, O_WRONLY);
    if (!out) {
      ShowMessageBox("Error", "Could not alloc a console");
      return;
    }
  }
  // The start line may already be buffered: it goes out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

int ShutdownCatalogue() {
  {
    std::lock_guard lock(ResultTableLock);
    FreeResultTable(ResultTable);
  }
  CloseCatalogue();
  sqlite3_shutdown();
  return 0;
}

int WinMain(int argc, char** argv, WindowFramework& framework) {
  // The conventional informational options come before anything is logged, so that
  // their output is exactly the text asked for.
  if (argc == 2 && argv[1] != nullptr) {
    const std::string_view word = argv[1];
    if (word == "--help") {
      std::fputs(kUsage, stdout);
      std::fflush(stdout);
      return 0;
    }
    if (word == "--version") {
      std::fputs("Sondmark " SONDMARK_VERSION_TEXT "\n", stdout);
      std::fflush(stdout);
      return 0;
    }
  }

  DirBufferA.clear();
  DirBufferB.clear();
  FullChecksumsArg = false;
  BatchMode = false;

  WriteLog(kNoWindow, "%s", "INN WinMain() Sondmark started !\n");

  if (argc >= 3 && argv != nullptr) {
    AttachBatchConsole();
    DirBufferA = TakeDirectoryArgument(argv[1] ? argv[1] : "");
    DirBufferB = TakeDirectoryArgument(argv[2] ? argv[2] : "");
    if (argc == 4 && argv[3] != nullptr && IsFullArgument(argv[3])) FullChecksumsArg = true;
  }

  if (!framework.Initialise(argc, argv)) {
    std::fputs("Fatal Error: MFC initialization failed", stdout);
    std::fflush(stdout);
    WriteLog(kNoWindow, "%s",
             "\nERR WinMain() Sondmark Fatal Error: MFC initialization failed !\n");
    return -1;
  }

  framework.RunMainDialog();

  // Jobs may still run when the dialog has ended (closed during a scan); they are asked
  // to end and waited for before the catalogue and ResultTable go away.
  StopAllJobs();
  ShutdownCatalogue();
  std::fflush(stdout);

  // A batch run's answer is complete only when its comparison ran to the end and
  // nothing of either tree was left unread.
  if (BatchMode && (!LastComparisonCompleted() || LastRunHadTrouble())) return 2;
  return 0;
}

}  // namespace sondmark
