// The commands on one tree: hashing it whole, writing its manifest, and comparing it
// against a manifest read from a file or standard input.
#include "app/tree_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <stop_token>
#include <vector>

#include "app/interrupts.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_guard.h"
#include "compare/checksum.h"
#include "compare/manifest.h"
#include "compare/offline.h"
#include "compare/tree_checksums.h"
#include "platform/console.h"
#include "platform/file_stamp.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "platform/unique_fd.h"

namespace sondmark {

namespace {

constexpr std::string_view kStandardStream = "-";

void Say(std::string_view line) { WriteStandardError(std::string(line) + "\n"); }

// The directory the program was started in, for a manifest's header; empty when it
// cannot be had.
std::string WorkingDirectory() {
  std::vector<char> path(4096);
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
  return path.data();
}

// Reads the manifest file ("-": standard input) whole into sums. Returns the error line
// when it cannot be read or a line does not parse.
std::optional<std::string> ReadManifestSums(const std::string& file, ManifestSums& sums) {
  UniqueFd owned;
  int fd = STDIN_FILENO;
  if (file != kStandardStream) {
    owned.Reset(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned.valid()) {
      return "sondmark: cannot read manifest " + EscapeText(file) + ": " + std::strerror(errno);
    }
    fd = owned.get();
  }
  ManifestParser parser([&sums](ManifestEntry&& entry) { sums.Add(entry.size, entry.sha1); });
  std::string pending;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return "sondmark: cannot read manifest " + EscapeText(file) + ": " + std::strerror(errno);
    }
    if (got == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (!parser.Line(std::string_view(pending).substr(begin, end - begin))) {
        return "sondmark: " + parser.Error();
      }
    }
    pending.erase(0, begin);
  }
  if (!pending.empty() && !parser.Line(pending)) return "sondmark: " + parser.Error();
  if (!parser.End()) return "sondmark: " + parser.Error();
  return std::nullopt;
}

// Where a manifest goes: standard output, or a file that is made only once the manifest
// is known, and removed again when a write to it fails.
class ManifestOutput {
 public:
  explicit ManifestOutput(const std::string& file) : file_(file) {}
  ~ManifestOutput() {
    if (fd_ >= 0) close(fd_);
  }
  ManifestOutput(const ManifestOutput&) = delete;
  ManifestOutput& operator=(const ManifestOutput&) = delete;

  // Opens the file (standard output needs nothing). Returns the error line on failure.
  std::optional<std::string> Open() {
    if (file_ == kStandardStream) return std::nullopt;
    fd_ = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Failure(errno);
    return std::nullopt;
  }

  // Writes text. Returns false on failure (said once by Close).
  bool Write(std::string_view text) {
    if (file_ == kStandardStream) return WriteStandardOutput(text);
    while (!text.empty() && error_ == 0) {
      const ssize_t wrote = write(fd_, text.data(), text.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        error_ = errno;
        break;
      }
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return error_ == 0;
  }

  // The file that the manifest goes into (standard output's, when that is a regular file),
  // after Open: its stamp, whose device and inode name it; nothing for a pipe or terminal.
  std::optional<FileStamp> Target() const {
    struct stat st {};
    const int fd = file_ == kStandardStream ? STDOUT_FILENO : fd_;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return StampOf(st);
  }

  // Ends the manifest. Returns the error line when it could not be written whole (the
  // file is then removed); standard output's failures are the caller's to report.
  std::optional<std::string> Close() {
    if (file_ == kStandardStream) return std::nullopt;
    if (close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (error_ == 0) return std::nullopt;
    unlink(file_.c_str());
    return Failure(error_);
  }

 private:
  std::string Failure(int error) const {
    return "sondmark: cannot write manifest " + EscapeText(file_) + ": " + std::strerror(error);
  }

  std::string file_;
  int fd_ = -1;  // owned
  int error_ = 0;
};

// Writes the manifest of the files of directory: the header, then one line per file whose
// checksum was taken. The file the manifest is written into, when it lies in the tree (a
// manifest kept at the top of its tree and written anew), is left out: the scan saw its
// old content, which the write replaces, so its line would vouch for a file that is gone.
// A file whose name would not read back as that one name (a line in it reads as a file
// line, which could forge another file's size and checksum) is left out, named on
// standard error and counted in *leftOut. Returns false when it could not be written.
bool WriteManifest(const TreeCommand& command, const std::vector<TreeFile>& files,
                   std::size_t* leftOut) {
  ManifestOutput output(command.manifest);
  if (const std::optional<std::string> problem = output.Open()) {
    Say(*problem);
    return false;
  }
  const std::optional<FileStamp> target = output.Target();
  const auto isTarget = [&target](const TreeFile& file) {
    return target && file.identityKnown && file.device == target->device &&
           file.inode == target->inode;
  };
  std::string chunk = ManifestHeader(WorkingDirectory(), command.commandLine);
  for (const TreeFile& file : files) {
    if (file.checksum.empty() || isTarget(file)) continue;
    const std::string path = RowFullPath(file.dirpath, file.filename);
    if (!ReadsBackAsOneName(path)) {
      Say("sondmark: left out of the manifest, a line of its name reads as a line of its own: " +
          EscapeText(path));
      ++*leftOut;
      continue;
    }
    chunk += ManifestLine(file.size, file.checksum, path);
    if (chunk.size() >= (1 << 16)) {
      if (!output.Write(chunk)) break;
      chunk.clear();
    }
  }
  if (!chunk.empty()) output.Write(chunk);
  if (const std::optional<std::string> problem = output.Close()) {
    Say(*problem);
    return false;
  }
  return true;
}

// The events of a command on one tree: log lines as every check logs them, and the report
// through the framework once the result is in ResultTable.
class ReportEvents final : public CheckEvents {
 public:
  explicit ReportEvents(WindowFramework& framework) : framework_(framework) {}
  void ResultReady() override { framework_.ShowReport(); }

 private:
  WindowFramework& framework_;
};

}  // namespace

std::string JsonCountsLine(std::size_t found, std::size_t unreadable, bool complete, bool full) {
  return "{\"found\":" + std::to_string(found) + ",\"unreadable\":" + std::to_string(unreadable) +
         ",\"complete\":" + (complete ? "true" : "false") + ",\"mode\":\"" +
         (full ? "full" : "quick") + "\"}\n";
}

bool HashTreesWhole(std::string_view directoryA, std::string_view directoryB,
                    const ScanFilters& filters) {
  RunContext run(*CurrentCatalogue());
  run.filters = filters;
  const bool hashedA = HashTree(run, 0, directoryA, "A");
  const bool hashedB = HashTree(run, 1, directoryB, "B");
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (hashedA) NoteScanIfWhole(run, 0, directoryA, now);
  if (hashedB) NoteScanIfWhole(run, 1, directoryB, now);
  return hashedA && hashedB && !run.status.HadTrouble();
}

int RunTreeCommand(const TreeCommand& command, WindowFramework& framework) {
  // A manifest on standard output is all that goes there.
  if (command.kind == TreeCommand::Kind::kWriteManifest && command.manifest == kStandardStream &&
      GetConsoleOutput() != ConsoleOutput::kReportOnly) {
    SetConsoleOutput(ConsoleOutput::kReportOnly);
  }
  // The manifest is read whole before anything is scanned: one that cannot be read
  // completely lists nothing.
  ManifestSums sums;
  if (command.kind == TreeCommand::Kind::kAgainst) {
    if (const std::optional<std::string> problem = ReadManifestSums(command.manifest, sums)) {
      Say(*problem);
      return 2;
    }
  }

  InterruptWatcher interrupts(framework.DialogJobs());
  WriteLog(kNoWindow, "%s", "INN WinMain() Sondmark started !\n");
  AttachBatchConsole();
  if (LockCatalogueForCheck(!command.noWait) == CatalogueLockResult::kBusy) {
    Say("sondmark: another check is using this catalogue (--no-wait)");
    return 2;
  }
  RunContext run(*CurrentCatalogue());
  run.filters = command.filters;
  ReportEvents events(framework);
  run.events = &events;
  // SIGINT and SIGTERM (or a reader of the report that went away) stop the scan and the
  // hashing between two files: what was hashed is kept.
  std::stop_source stop;
  const ScopedStopToken stopToken(stop.get_token());
  interrupts.DialogRunning([&stop] { stop.request_stop(); });
  bool done = false;
  switch (command.kind) {
    case TreeCommand::Kind::kHashAll:
      done = HashTree(run, 0, command.directory, EscapeText(command.directory));
      // A later offline check against this tree says how old its rows are.
      if (done && !StopRequested()) {
        NoteScanIfWhole(run, 0, command.directory, static_cast<std::int64_t>(std::time(nullptr)));
      }
      break;
    case TreeCommand::Kind::kWriteManifest: {
      const std::optional<std::vector<TreeFile>> files =
          ChecksumTree(run, 0, command.directory, EscapeText(command.directory));
      // A tree whose top could not be read gives no manifest at all, rather than an
      // empty one that would stand for an empty tree.
      std::size_t leftOut = 0;
      done = files && WriteManifest(command, *files, &leftOut);
      // A manifest without every file of the tree makes the answer against it incomplete.
      if (leftOut > 0) run.status.NoteTrouble();
      break;
    }
    case TreeCommand::Kind::kAgainst: {
      const int found = FindFilesMissingFromManifest(run, command.directory, sums, command.hashAll);
      done = found >= 0;
      if (GetConsoleOutput() == ConsoleOutput::kJson) {
        WriteStandardOutput(JsonCountsLine(done ? static_cast<std::size_t>(found) : 0,
                                           run.status.UnreadableItemCount(),
                                           done && !run.status.HadTrouble(), true));
      }
      break;
    }
  }
  interrupts.DialogEnded();
  ShutdownCatalogue();
  FlushLog();
  FlushStandardOutput();

  if (const int signal = interrupts.Signal(); signal != 0) return 128 + signal;
  if (interrupts.EndedByBrokenPipe() || StandardOutputBrokenPipe()) return 128 + SIGPIPE;
  if (const std::optional<int> failure = StandardOutputFailure()) {
    Say(std::string("sondmark: could not write to standard output: ") + std::strerror(*failure));
    return 2;
  }
  return done && !run.status.HadTrouble() ? 0 : 2;
}

}  // namespace sondmark
