// The program's entry: the command line and batch mode's console, running the main
// dialog through the window framework, stopping the jobs and closing the catalogue at
// the end, and the exit status.
#include "app/start.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/interrupts.h"
#include "app/jobs.h"
#include "app/progress.h"
#include "app/tree_commands.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_guard.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/system.h"
#include "scan/filters.h"

namespace sondmark {

namespace {

// A directory argument is taken with at most this many bytes.
constexpr std::size_t kMaxDirectoryBytes = 32766;

constexpr const char* kUsageLine = "Usage: sondmark [OPTION]... [DIR_A DIR_B [FULL]]\n"
                                   "  or:  sondmark [OPTION]... --hash-all DIR\n"
                                   "  or:  sondmark [OPTION]... --write-manifest FILE DIR\n"
                                   "  or:  sondmark [OPTION]... --against FILE DIR_A [FULL]\n";

constexpr const char* kHelpText =
    "Usage: sondmark [OPTION]... [DIR_A DIR_B [FULL]]\n"
    "  or:  sondmark [OPTION]... --hash-all DIR\n"
    "  or:  sondmark [OPTION]... --write-manifest FILE DIR\n"
    "  or:  sondmark [OPTION]... --against FILE DIR_A [FULL]\n"
    "\n"
    "Without directories the window opens with the directories of the last run.\n"
    "With DIR_A and DIR_B it compares once and exits: every file under DIR_A that has\n"
    "no copy (same size and content) anywhere under DIR_B is printed as a line\n"
    "FILEFOUND n: \"path\" (in names a backslash is written as \\\\ and a control\n"
    "character as \\n, \\r, \\t or \\xHH, such as \\x1b; -0 gives the bytes unchanged).\n"
    "\n"
    "  FULL, --full         compare by size and checksum only (FULL in any letter case)\n"
    "  -q, --quiet          standard output holds only the report; the log goes to the\n"
    "                       log file only; progress on standard error on a terminal\n"
    "  -0, --null           standard output holds only the unmatched paths, each ended\n"
    "                       by a NUL byte, unescaped (like find -print0)\n"
    "      --json           standard output holds JSON Lines: one object per unmatched\n"
    "                       file (path, size, mtime; path_base64 for a name that is not\n"
    "                       UTF-8), then one with the counts (found, unreadable,\n"
    "                       complete, mode); implies -q, cannot go with -0\n"
    "      --copies         list instead the files under DIR_A that do have a copy\n"
    "                       under DIR_B, each with one copy (the shortest path, then\n"
    "                       the first by name): COPYFOUND n: \"path\" \"copy\" (a \" in\n"
    "                       them written as \\x22); -0 gives path NUL copy NUL, --json\n"
    "                       adds copy (and copy_base64); a file is never its own copy;\n"
    "                       needs DIR_A and DIR_B\n"
    "      --catalogue FILE use FILE as the catalogue; the log goes beside it\n"
    "      --no-wait        exit at once when another check uses the catalogue\n"
    "      --check-catalogue  check the catalogue's integrity and say what was found\n"
    "      --exclude PATTERN  leave out, in both trees, every entry whose name matches\n"
    "                       the shell glob PATTERN, or whose path below its tree's top\n"
    "                       does when PATTERN holds a /; a trailing / matches\n"
    "                       directories only (repeatable)\n"
    "      --min-size SIZE  leave out files smaller than SIZE bytes (suffix K, M or G\n"
    "                       for 1024, 1024^2, 1024^3)\n"
    "      --max-size SIZE  leave out files larger than SIZE bytes (suffixes as above)\n"
    "      --one-file-system  do not enter directories on another file system than\n"
    "                       their tree's top\n"
    "      --offline        compare against B's files as the catalogue keeps them,\n"
    "                       without reading B (B may be absent); a file that they\n"
    "                       cannot decide is listed and counted, and the exit status\n"
    "                       is 2\n"
    "      --verify         read again every file of A and B with a stored checksum\n"
    "                       and compare it; a file that changed without a trace is\n"
    "                       named on standard error, and the exit status is 2\n"
    "      --hash-all       hash every file of the tree(s) that has no stored checksum\n"
    "                       (alone with one DIR, or before a check of DIR_A DIR_B)\n"
    "      --write-manifest FILE  write every file of DIR with its size and SHA-1 to\n"
    "                       FILE (- for standard output) as hashdeep -c sha1 does\n"
    "      --against FILE   compare DIR_A against the manifest FILE (- for standard\n"
    "                       input; written by --write-manifest or hashdeep -c sha1 -r)\n"
    "                       instead of DIR_B, by size and SHA-1\n"
    "      --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "\n"
    "Files named Thumbs.db (exactly so) are skipped: neither counted nor compared.\n"
    "Empty files are never listed. What is left out is neither listed nor taken as a\n"
    "copy; its catalogue rows are kept. The four filter options apply to batch runs.\n"
    "The catalogue is $XDG_DATA_HOME/Sondmark.sqlite or ~/.local/share/Sondmark.sqlite.\n"
    "\n"
    "Exit status: 0 when the comparison completed, 2 when something could not be read,\n"
    "the comparison did not complete, the report could not be written or the command\n"
    "line was wrong, 130 or 143 when stopped by SIGINT or SIGTERM, 141 when the reader\n"
    "of standard output went away, 255 when the window system cannot start.\n";

// What the command line asks for.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kCheckCatalogue, kTreeCommand, kWrong };
  Action action = Action::kRun;
  std::vector<std::string> words;  // the words that are not options, in order
  bool full = false;
  bool noWait = false;
  bool copies = false;  // --copies
  ConsoleOutput output = ConsoleOutput::kEverything;
  std::optional<std::string> catalogue;
  ScanFilters filters;   // --exclude, --min-size, --max-size, --one-file-system
  bool offline = false;  // --offline
  bool verify = false;   // --verify
  bool hashAll = false;
  std::optional<std::string> writeManifest;  // FILE of --write-manifest
  std::optional<std::string> against;        // FILE of --against
  std::string wrong;                         // the error line of a wrong command line
};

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

// The words after the two directories that the command line does not allow (a third
// other than FULL, and every word from the fourth on), each quoted and escaped.
std::vector<std::string> UnexpectedWords(const std::vector<std::string>& words) {
  std::vector<std::string> unexpected;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (i == 2 && IsFullArgument(words[i])) continue;
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a
    // temporary string.
    std::string quoted(1, '\'');
    quoted += EscapeText(words[i]);
    quoted += '\'';
    unexpected.push_back(std::move(quoted));
  }
  return unexpected;
}

// The error line of a command line whose --hash-all, --write-manifest or --against does
// not fit its words; nullopt when they fit or none is given.
std::optional<std::string> TreeCommandProblem(const CommandLine& line) {
  if (line.writeManifest && line.against) {
    return "sondmark: --write-manifest and --against cannot be used together";
  }
  if (line.writeManifest) {
    if (line.words.size() != 1 || line.words[0].empty()) {
      return "sondmark: --write-manifest FILE needs one directory, DIR";
    }
    return std::nullopt;
  }
  if (line.against) {
    if (line.words.empty() || line.words.size() > 2 || line.words[0].empty() ||
        (line.words.size() == 2 && !IsFullArgument(line.words[1]))) {
      return "sondmark: --against FILE needs one directory, DIR_A (only FULL may follow it)";
    }
    return std::nullopt;
  }
  if (line.hashAll && (line.words.empty() || line.words[0].empty())) {
    return "sondmark: --hash-all needs a directory, or DIR_A and DIR_B";
  }
  return std::nullopt;
}

enum OptionCode {
  kOptFull = 256,
  kOptCatalogue,
  kOptNoWait,
  kOptCheck,
  kOptHelp,
  kOptVersion,
  kOptExclude,
  kOptMinSize,
  kOptMaxSize,
  kOptOneFileSystem,
  kOptJson,
  kOptOffline,
  kOptVerify,
  kOptCopies,
  kOptHashAll,
  kOptWriteManifest,
  kOptAgainst
};

// Reads the options the GNU way (getopt_long: options anywhere, "--" ends them, long
// options may be shortened while unambiguous).
CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  // getopt_long reorders the array it is given: it gets a copy.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  static const option kOptions[] = {
      {"full", no_argument, nullptr, kOptFull},
      {"quiet", no_argument, nullptr, 'q'},
      {"null", no_argument, nullptr, '0'},
      {"json", no_argument, nullptr, kOptJson},
      {"copies", no_argument, nullptr, kOptCopies},
      {"catalogue", required_argument, nullptr, kOptCatalogue},
      {"no-wait", no_argument, nullptr, kOptNoWait},
      {"check-catalogue", no_argument, nullptr, kOptCheck},
      {"help", no_argument, nullptr, kOptHelp},
      {"version", no_argument, nullptr, kOptVersion},
      {"exclude", required_argument, nullptr, kOptExclude},
      {"min-size", required_argument, nullptr, kOptMinSize},
      {"max-size", required_argument, nullptr, kOptMaxSize},
      {"one-file-system", no_argument, nullptr, kOptOneFileSystem},
      {"offline", no_argument, nullptr, kOptOffline},
      {"verify", no_argument, nullptr, kOptVerify},
      {"hash-all", no_argument, nullptr, kOptHashAll},
      {"write-manifest", required_argument, nullptr, kOptWriteManifest},
      {"against", required_argument, nullptr, kOptAgainst},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 0;  // 0 makes GNU getopt start afresh, so a second call reads anew
  bool help = false, version = false, check = false, json = false;
  int code;
  while ((code = getopt_long(argc, args.data(), ":q0", kOptions, nullptr)) != -1) {
    switch (code) {
      case kOptFull: line.full = true; break;
      case 'q':
        if (line.output == ConsoleOutput::kEverything) line.output = ConsoleOutput::kReportOnly;
        break;
      case '0': line.output = ConsoleOutput::kNullPaths; break;
      case kOptJson: json = true; break;
      case kOptCopies: line.copies = true; break;
      case kOptCatalogue: line.catalogue = optarg; break;
      case kOptNoWait: line.noWait = true; break;
      case kOptCheck: check = true; break;
      case kOptHelp: help = true; break;
      case kOptVersion: version = true; break;
      case kOptExclude: line.filters.Exclude(optarg); break;
      case kOptMinSize:
      case kOptMaxSize: {
        const std::optional<std::uint64_t> size = ParseSize(optarg);
        if (!size) {
          line.action = CommandLine::Action::kWrong;
          line.wrong = std::string("sondmark: invalid size '") + EscapeText(optarg) + "' for --" +
                       (code == kOptMinSize ? "min-size" : "max-size") +
                       " (bytes, or with a suffix K, M or G)";
          return line;
        }
        (code == kOptMinSize ? line.filters.minSize : line.filters.maxSize) = *size;
        break;
      }
      case kOptOneFileSystem: line.filters.oneFileSystem = true; break;
      case kOptOffline: line.offline = true; break;
      case kOptVerify: line.verify = true; break;
      case kOptHashAll: line.hashAll = true; break;
      case kOptWriteManifest: line.writeManifest = optarg; break;
      case kOptAgainst: line.against = optarg; break;
      case ':':
        line.action = CommandLine::Action::kWrong;
        line.wrong =
            std::string("sondmark: option '") + EscapeText(args[optind - 1]) + "' needs a value";
        return line;
      default: {
        line.action = CommandLine::Action::kWrong;
        const std::string word = (optopt == 'q' || optopt == '0' || optopt <= 0 || optopt > 127)
                                     ? std::string(args[optind - 1])
                                     : std::string("-") + static_cast<char>(optopt);
        line.wrong = "sondmark: unknown option '" + EscapeText(word) + "'";
        return line;
      }
    }
  }
  for (int i = optind; i < argc; ++i) line.words.emplace_back(args[i] ? args[i] : "");
  if (line.filters.minSize > line.filters.maxSize) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = "sondmark: --min-size is above --max-size";
    return line;
  }
  // What a walk leaves out of B cannot be told from its stored rows: the filters that work
  // on the walk would take effect on A only, and B's rows of what they leave out would
  // still stand for copies.
  if (line.offline && (!line.filters.excludes.empty() || line.filters.oneFileSystem)) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = "sondmark: --offline cannot go with --exclude or --one-file-system";
    return line;
  }
  // Both work on a check of two trees; --offline reads nothing of B, which --hash-all
  // would hash.
  if ((line.offline || line.verify) && (line.writeManifest || line.against)) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = std::string("sondmark: ") + (line.offline ? "--offline" : "--verify") +
                 " cannot go with --write-manifest or --against";
    return line;
  }
  if (line.offline && line.hashAll) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = "sondmark: --offline cannot go with --hash-all (which reads B)";
    return line;
  }
  if (help) {
    line.action = CommandLine::Action::kHelp;
  } else if (version) {
    line.action = CommandLine::Action::kVersion;
  } else if (check) {
    line.action = CommandLine::Action::kCheckCatalogue;
  } else if (const std::optional<std::string> wrong = TreeCommandProblem(line)) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = *wrong;
    return line;
  } else if (line.writeManifest || line.against || (line.hashAll && line.words.size() == 1)) {
    line.action = CommandLine::Action::kTreeCommand;
  }
  // The JSON report is that of a comparison (of two directories, or of one against a
  // manifest), and a form of its own: it takes the place of -q's, but a script that also
  // asks for -0 wants two different ones.
  const bool against = line.action == CommandLine::Action::kTreeCommand && line.against;
  if (json && (line.action == CommandLine::Action::kRun ||
               line.action == CommandLine::Action::kCheckCatalogue ||
               line.action == CommandLine::Action::kTreeCommand)) {
    if (line.output == ConsoleOutput::kNullPaths) {
      line.action = CommandLine::Action::kWrong;
      line.wrong = "sondmark: --json and -0 cannot be used together";
      return line;
    }
    if (!against && (line.action != CommandLine::Action::kRun || line.words.size() < 2 ||
                     line.words[0].empty())) {
      line.action = CommandLine::Action::kWrong;
      line.wrong = "sondmark: --json needs DIR_A and DIR_B, or --against FILE DIR_A";
      return line;
    }
    line.output = ConsoleOutput::kJson;
  }
  // The list of copies is the answer of a comparison of two directories. Anything else
  // given --copies (a manifest, the window, a check of the catalogue) would print or show
  // another list in its place, and a script that removes what it lists must never get the
  // files that have no copy.
  if (line.copies && (line.action == CommandLine::Action::kTreeCommand ||
                      line.action == CommandLine::Action::kCheckCatalogue ||
                      (line.action == CommandLine::Action::kRun &&
                       (line.words.size() < 2 || line.words[0].empty())))) {
    line.action = CommandLine::Action::kWrong;
    line.wrong = "sondmark: --copies needs DIR_A and DIR_B";
    return line;
  }
  // A mistyped FULL must not turn the check into a quick one: a wrong word stops the run.
  if (line.action == CommandLine::Action::kRun ||
      line.action == CommandLine::Action::kCheckCatalogue) {
    const std::vector<std::string> unexpected = UnexpectedWords(line.words);
    if (!unexpected.empty()) {
      line.action = CommandLine::Action::kWrong;
      line.wrong =
          unexpected.size() == 1 ? "sondmark: unexpected word " : "sondmark: unexpected words ";
      for (std::size_t i = 0; i < unexpected.size(); ++i) {
        line.wrong.append(i == 0 ? "" : " ").append(unexpected[i]);
      }
      line.wrong.append(": only FULL may follow the two directories");
    }
  }
  return line;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

void SayOnStandardError(std::string_view text) { WriteStandardError(text); }

// Prints text as the whole answer of an informational option. Returns the exit status.
int PrintAndEnd(std::string_view text) {
  WriteStandardOutput(text);
  if (FlushStandardOutput()) return 0;
  SayOnStandardError(std::string("sondmark: could not write to standard output: ") +
                     std::strerror(*StandardOutputFailure()) + "\n");
  return 2;
}

// Points the catalogue, the log and the write test at a catalogue file named on the
// command line. Returns the error line when its folder is no directory.
std::optional<std::string> UseCatalogueFile(const std::string& file) {
  const std::string path = AbsolutePath(file);
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (path.empty() || path.back() == '/' || !IsDirectory(folder)) {
    return "sondmark: no folder for the catalogue: " + EscapeText(folder) + " is not a directory";
  }
  SetCatalogueFile(path);
  SetLocalAppDataFolder(folder);
  return std::nullopt;
}

// The error line when the default folder of the catalogue cannot be had, naming the cause.
std::optional<std::string> DefaultFolderProblem() {
  int error = 0;
  if (LocalAppDataFolder(&error)) return std::nullopt;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string cause;
  if (xdg == nullptr || xdg[0] != '/') {
    if (home == nullptr || home[0] == '\0') {
      cause = "HOME is not set";
    } else if (home[0] != '/') {
      cause = "HOME is not an absolute path";
    }
  }
  if (cause.empty()) cause = std::string("it cannot be made: ") + std::strerror(error);
  return "sondmark: no folder for the catalogue: " + cause +
         "; set HOME or XDG_DATA_HOME, or give --catalogue";
}

// Cuts an argument to kMaxDirectoryBytes, never inside a UTF-8 sequence, the way a
// conversion into a buffer of that size stops before a character that does not fit.
std::string TakeDirectoryArgument(std::string_view argument) {
  return std::string(Utf8Prefix(argument, kMaxDirectoryBytes));
}

// Writes the object that ends a JSON report: how many files it listed (the rows of
// ResultTable, which ShowResults listed), how many items could not be read, whether the
// answer is complete (as for exit status 0) and the mode. Call once the jobs have ended,
// before ResultTable goes.
void WriteJsonCounts(const Jobs& jobs, bool full) {
  std::size_t found = 0;
  {
    std::lock_guard lock(ResultTableLock());
    if (ResultTable()) found = ResultTable()->GetSize();
  }
  const bool complete = jobs.LastComparisonCompleted() && !jobs.LastRunHadTrouble();
  WriteStandardOutput(JsonCountsLine(found, jobs.LastRunUnreadableItemCount(), complete, full));
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Puts /dev/null on each of the standard descriptors 0-2 that the process was started
// without, so that no file opened later (the log, the catalogue, its lock) takes the
// number and receives what is meant for a standard stream. Returns true when standard
// output was one of them.
bool OpenClosedStandardDescriptors() {
  bool outputClosed = false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (DescriptorOpen(fd)) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    // The standard descriptors are inherited like any process's: no O_CLOEXEC.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return outputClosed;
}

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

WindowNeed WindowNeedOf(int argc, char** argv) {
  const CommandLine line = ReadCommandLine(argc, argv);
  if (line.action != CommandLine::Action::kRun || !HasDisplay()) return WindowNeed::kNone;
  const bool batch = line.words.size() >= 2;
  return !batch || line.words[0].empty() ? WindowNeed::kWindow : WindowNeed::kBatchWindow;
}

void AttachBatchConsole() {
  // The process inherited its parent's terminal or pipes; WinMain has put /dev/null on
  // any standard descriptor that was closed at its start. Only standard output closed
  // since leaves nothing to attach to; it gets the controlling terminal if there is one,
  // and its printed lines go nowhere otherwise.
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
  // The start line may already be buffered: it goes out first (checked like every
  // other write to standard output).
  FlushStandardOutput();
  std::fflush(stderr);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void WindowFramework::Close() {
  if (const int close = DialogJobs().Hooks().closeCommand; close != 0) {
    Windows().SendCommand(kDialogHandle, close);
  }
}

int ShutdownCatalogue() {
  {
    std::lock_guard lock(ResultTableLock());
    FreeResultTable(ResultTable());
  }
  CloseCatalogue();
  sqlite3_shutdown();
  return 0;
}

int WinMain(int argc, char** argv, WindowFramework& framework) {
  Catalogue catalogue;
  return WinMain(argc, argv, framework, catalogue);
}

int WinMain(int argc, char** argv, WindowFramework& framework, Catalogue& catalogue) {
  const CatalogueInUse catalogueInUse(catalogue);
  // Before anything opens a file. A report written to the /dev/null put on a closed
  // standard output would go nowhere: such a run fails as one whose report could not be
  // written.
  if (OpenClosedStandardDescriptors()) NoteStandardOutputClosed();
  // The command line is read before anything is logged, so that the informational
  // options print exactly the text asked for and a wrong one ends at once.
  const CommandLine line = ReadCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kWrong:
      SayOnStandardError(line.wrong + "\n" + kUsageLine +
                         "Try 'sondmark --help' for more information.\n");
      return 2;
    case CommandLine::Action::kHelp: return PrintAndEnd(kHelpText);
    case CommandLine::Action::kVersion: return PrintAndEnd("Sondmark " SONDMARK_VERSION_TEXT "\n");
    default: break;
  }

  Jobs& jobs = framework.DialogJobs();
  jobs.SetCommandLine({});
  jobs.SetBatchMode(false);
  SetConsoleOutput(line.output);

  // Two words make a batch run; the first one empty starts the window instead.
  const bool batch = line.words.size() >= 2;
  const bool interactive = !batch || line.words[0].empty();
  const bool treeCommand = line.action == CommandLine::Action::kTreeCommand;
  if (line.action != CommandLine::Action::kCheckCatalogue && !treeCommand && interactive &&
      !HasDisplay()) {
    // Without a display nobody could close the window.
    SayOnStandardError(std::string("sondmark: two directories are needed without a display\n") +
                       kUsageLine + "Try 'sondmark --help' for more information.\n");
    return 2;
  }
  if (line.catalogue) {
    if (const auto problem = UseCatalogueFile(*line.catalogue)) {
      SayOnStandardError(*problem + "\n");
      return 2;
    }
  } else if (batch || treeCommand || line.action == CommandLine::Action::kCheckCatalogue) {
    if (const auto problem = DefaultFolderProblem()) {
      SayOnStandardError(*problem + "\n");
      return 2;
    }
  }

  if (line.action == CommandLine::Action::kCheckCatalogue) {
    // Standard output holds the check's answer alone.
    if (line.output == ConsoleOutput::kEverything) SetConsoleOutput(ConsoleOutput::kReportOnly);
    WriteLog(kNoWindow, "%s", "INN WinMain() Sondmark started !\n");
    const int status = CheckCatalogueOnDemand();
    ShutdownCatalogue();
    if (!FlushStandardOutput()) {
      SayOnStandardError(std::string("sondmark: could not write to standard output: ") +
                         std::strerror(*StandardOutputFailure()) + "\n");
      return 2;
    }
    return status;
  }

  if (treeCommand) {
    TreeCommand command;
    command.kind = line.writeManifest ? TreeCommand::Kind::kWriteManifest
                   : line.against     ? TreeCommand::Kind::kAgainst
                                      : TreeCommand::Kind::kHashAll;
    command.manifest = line.writeManifest ? *line.writeManifest : line.against.value_or("");
    command.directory = TakeDirectoryArgument(line.words[0]);
    command.hashAll = line.hashAll;
    command.filters = line.filters;
    command.noWait = line.noWait;
    for (int i = 0; i < argc; ++i) {
      command.commandLine.append(i == 0 ? "" : " ").append(argv[i] != nullptr ? argv[i] : "");
    }
    return RunTreeCommand(command, framework);
  }

  // From here on SIGINT and SIGTERM end the run in order.
  InterruptWatcher interrupts(jobs);

  WriteLog(kNoWindow, "%s", "INN WinMain() Sondmark started !\n");

  if (batch) {
    AttachBatchConsole();
    CheckStart commandLine;
    commandLine.directoryA = TakeDirectoryArgument(line.words[0]);
    commandLine.directoryB = TakeDirectoryArgument(line.words[1]);
    // The command line allows nothing but FULL after the two directories.
    commandLine.full = line.full || line.words.size() == 3;
    // The filters apply to batch runs only; the window's own runs take none.
    if (!interactive) {
      commandLine.filters = line.filters;
      commandLine.offline = line.offline;
      commandLine.verify = line.verify;
      commandLine.listCopies = line.copies;
    }
    jobs.SetCommandLine(std::move(commandLine));
    // Two checks on one catalogue would share its working tables.
    if (!interactive && LockCatalogueForCheck(!line.noWait) == CatalogueLockResult::kBusy) {
      SayOnStandardError("sondmark: another check is using this catalogue (--no-wait)\n");
      return 2;
    }
  }

  // The framework gets only the program's name: every option is the program's own.
  int frameworkArgc = argc > 0 ? 1 : 0;
  if (!framework.Initialise(frameworkArgc, argv, interactive)) {
    std::fputs("Fatal Error: MFC initialization failed", stdout);
    std::fflush(stdout);
    WriteLog(kNoWindow, "%s",
             "\nERR WinMain() Sondmark Fatal Error: MFC initialization failed !\n");
    if (const std::string why = framework.FailureText(); !why.empty()) {
      SayOnStandardError("sondmark: " + why + "\n");
    }
    return -1;
  }

  std::optional<TerminalProgress> progress;
  if (batch && line.output != ConsoleOutput::kEverything && isatty(STDERR_FILENO) == 1) {
    progress.emplace(jobs);
  }
  // --hash-all before a check: both trees hashed whole, so that the check (and a later one
  // against the catalogue alone) finds every checksum stored.
  bool hashedWhole = true;
  if (batch && !interactive && line.hashAll) {
    const CheckStart commandLine = jobs.CommandLine();
    hashedWhole = HashTreesWhole(commandLine.directoryA, commandLine.directoryB, line.filters);
  }

  framework.SetProgress(progress ? &*progress : nullptr);
  interrupts.DialogRunning([&framework] { framework.Close(); });
  framework.RunMainDialog();
  interrupts.DialogEnded();

  // Jobs may still run when the dialog has ended (closed during a scan); they are asked
  // to end and waited for before the catalogue and ResultTable go away.
  jobs.StopAllJobs();
  if (batch && line.output == ConsoleOutput::kJson) WriteJsonCounts(jobs, jobs.CommandLine().full);
  ShutdownCatalogue();
  progress.reset();
  FlushLog();
  FlushStandardOutput();

  if (const int signal = interrupts.Signal(); signal != 0) return 128 + signal;
  if (!jobs.BatchMode()) return 0;
  // The reader of the report went away: quietly, with the status of a process that a
  // broken pipe ends.
  if (interrupts.EndedByBrokenPipe() || StandardOutputBrokenPipe()) return 128 + SIGPIPE;
  if (const std::optional<int> failure = StandardOutputFailure()) {
    SayOnStandardError(std::string("sondmark: could not write the report to standard output: ") +
                       std::strerror(*failure) + "\n");
    return 2;
  }
  // A batch run's answer is complete only when its comparison ran to the end and
  // nothing of either tree was left unread.
  if (!jobs.LastComparisonCompleted() || jobs.LastRunHadTrouble() || !hashedWhole) return 2;
  return 0;
}

}  // namespace sondmark
