// Scan benchmark: builds a realistic tree (depth 1 to 6, many small files, a few
// directories with thousands of files) and times, in one run, the metadata walk of find,
// a first scan into an empty catalogue (and apart, the indexes it leaves for the
// comparison to make) and a second scan of the unchanged tree, each scan in a child
// process of its own, with the ratios to the walk and peak memory.
//
//   scan_bench make TREE FILES     build the tree (TREE must not exist yet)
//   scan_bench run TREE [WORKDIR]  time find, the first and the second scan
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "compare/compare.h"
#include "platform/log.h"
#include "platform/window.h"
#include "scan/scan.h"
#include "ui/controls.h"
#include "ui/dialog_proc.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Window operations that count the scan's requests and discard them, as a window that
// queues its requests would cost the scan thread little more than that.
class CountingWindows final : public sondmark::NoWindowOps {
 public:
  void SetText(sondmark::WindowHandle, std::string) override { ++requests; }
  void AppendToEdit(sondmark::WindowHandle, std::string) override { ++requests; }
  long requests = 0;
};

int MakeTree(const std::string& top, long files) {
  if (mkdir(top.c_str(), 0755) != 0) {
    std::perror(top.c_str());
    return 1;
  }
  std::mt19937_64 random(20240601);
  struct Dir {
    std::string path;
    int depth;
  };
  std::vector<Dir> dirs{{top, 0}};
  // A random tree: each new directory hangs below a directory picked at random among
  // those less than six levels deep, so depths spread from 1 to 6.
  const long dirCount = std::max(1L, files / 25);
  std::vector<std::size_t> shallow{0};
  while (static_cast<long>(dirs.size()) < dirCount) {
    const std::size_t parent = shallow[random() % shallow.size()];
    const Dir child{dirs[parent].path + "/dir_" + std::to_string(dirs.size()) + "_" +
                        std::to_string(random() % 1000),
                    dirs[parent].depth + 1};
    if (mkdir(child.path.c_str(), 0755) != 0) {
      std::perror(child.path.c_str());
      return 1;
    }
    if (child.depth < 6) shallow.push_back(dirs.size());
    dirs.push_back(child);
  }
  // A few directories with thousands of files take 5% of them; the rest spread at random.
  std::vector<long> perDir(dirs.size(), 0);
  long left = files;
  const long big = std::min(files / 20, 5L * 8000);
  for (int i = 0; i < 5 && big > 0; ++i) {
    const long n = std::min(left, big / 5);
    perDir[dirs.size() > 1 ? 1 + random() % (dirs.size() - 1) : 0] += n;
    left -= n;
  }
  while (left > 0) {
    const long n = std::min(left, static_cast<long>(1 + random() % 40));
    perDir[random() % dirs.size()] += n;
    left -= n;
  }
  const char* extensions[] = {".txt", ".jpg", ".pdf", ".cc", ".h", ".log", ".docx", ""};
  long made = 0;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    const int dirFd = open(dirs[d].path.c_str(), O_RDONLY | O_DIRECTORY);
    for (long f = 0; f < perDir[d]; ++f) {
      const std::string name = "file_" + std::to_string(made) + "_" +
                               std::to_string(random() % 100000) + extensions[random() % 8];
      const int fd = openat(dirFd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd < 0) {
        std::perror(name.c_str());
        return 1;
      }
      // Small files; the size is all a scan reads, so the data is left sparse.
      if (ftruncate(fd, static_cast<off_t>(random() % 20000)) != 0) std::perror("ftruncate");
      close(fd);
      ++made;
    }
    close(dirFd);
    if (d % 1000 == 0) std::fprintf(stderr, "\rmade %ld files", made);
  }
  std::fprintf(stderr, "\rmade %ld files in %zu directories\n", made, dirs.size());
  return 0;
}

// One scan of side A in this process, with the log's standard output sent nowhere. With
// indexesFile, the indexes that a first scan leaves to the comparison are then made as
// the comparison makes them, and the seconds that took are written to indexesFile.
int ScanChild(const std::string& tree, const std::string& indexesFile = {}) {
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  CountingWindows windows;
  sondmark::SetWindowOps(&windows);
  sondmark::Catalogue catalogue;
  const sondmark::CatalogueInUse catalogueInUse(catalogue);
  sondmark::RunContext run(catalogue);
  sondmark::DialogEvents events(sondmark::MainDialogJobHooks(nullptr));
  run.events = &events;
  sondmark::LogWindow() = sondmark::IDC_LOG;
  sondmark::ScanTree(run, 0, tree);
  if (!indexesFile.empty()) {
    const auto start = Clock::now();
    const sondmark::Status made = catalogue.MakeMissingIndexes();
    const double seconds = Seconds(start);
    if (FILE* out = std::fopen(indexesFile.c_str(), "w")) {
      std::fprintf(out, "%.3f\n", seconds);
      std::fclose(out);
    }
    if (!made.ok()) std::fprintf(stderr, "  making the indexes failed: %d\n", made.code());
  }
  catalogue.CloseCatalogue();
  std::fprintf(stderr, "  window requests: %ld\n", windows.requests);
  return 0;
}

struct ChildResult {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time: steadier than wall time on a busy machine
  long maxRssKiB = 0;
  int status = 0;
};

ChildResult RunChild(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(args[0].front() == '/' ? args[0].c_str() : "/proc/self/exe", argv.data());
    _exit(127);
  }
  ChildResult result;
  rusage usage{};
  wait4(pid, &result.status, 0, &usage);
  result.seconds = Seconds(start);
  result.maxRssKiB = usage.ru_maxrss;
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return result;
}

int Run(const std::string& tree, const std::string& work) {
  std::string home = work + "/scan-bench-home-XXXXXX";
  if (mkdtemp(home.data()) == nullptr) {
    std::perror(home.c_str());
    return 1;
  }
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  const std::string find = "find '" + tree + "' -type f -printf '%s %T@ %p\\n' > /dev/null";
  // Warms the caches for everyone alike; the timed walk below reports its own failure.
  if (std::system(find.c_str()) != 0) std::fprintf(stderr, "warming walk failed\n");
  const ChildResult walk = RunChild({"/bin/sh", "-c", find});
  std::fprintf(stderr, "first scan (empty catalogue), then the indexes it leaves...\n");
  const std::string indexesFile = home + "/indexes-seconds";
  const ChildResult firstWithIndexes = RunChild({"scan_bench", "scan-child", tree, indexesFile});
  double indexSeconds = 0;
  if (FILE* in = std::fopen(indexesFile.c_str(), "r")) {
    if (std::fscanf(in, "%lf", &indexSeconds) != 1) indexSeconds = 0;
    std::fclose(in);
  }
  ChildResult first = firstWithIndexes;
  first.seconds -= indexSeconds;
  std::fprintf(stderr, "second scan (unchanged tree)...\n");
  const ChildResult second = RunChild({"scan_bench", "scan-child", tree});
  struct stat st {};
  const std::string catalogue = home + "/.local/share/Sondmark.sqlite";
  stat(catalogue.c_str(), &st);

  std::printf("tree: %s\n", tree.c_str());
  std::printf("%-28s %9s %8s %9s %8s %10s\n", "step", "seconds", "x walk", "cpu s", "cpu x",
              "peak MiB");
  const auto row = [&](const char* name, const ChildResult& r) {
    std::printf("%-28s %9.2f %8.2f %9.2f %8.2f %10.1f\n", name, r.seconds, r.seconds / walk.seconds,
                r.cpuSeconds, r.cpuSeconds / walk.cpuSeconds,
                static_cast<double>(r.maxRssKiB) / 1024.0);
  };
  row("find metadata walk", walk);
  row("first scan (empty catalogue)", first);
  std::printf("%-28s %9.2f %8.2f\n", "  + indexes left to compare", indexSeconds,
              indexSeconds / walk.seconds);
  row("  first scan with them", firstWithIndexes);
  row("second scan (unchanged)", second);
  std::printf("catalogue file: %.1f MiB\n", static_cast<double>(st.st_size) / (1 << 20));
  std::printf("targets: second <= 3.00 x walk and <= 300 MiB; first <= 6.00 x walk\n");
  std::fflush(stdout);
  if (std::system(("rm -rf '" + home + "'").c_str()) != 0) {
    std::fprintf(stderr, "could not remove %s\n", home.c_str());
  }
  return (firstWithIndexes.status == 0 && second.status == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "make") return MakeTree(args[1], std::atol(args[2].c_str()));
  if (args.size() == 2 && args[0] == "scan-child") return ScanChild(args[1]);
  if (args.size() == 3 && args[0] == "scan-child") return ScanChild(args[1], args[2]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "run") {
    return Run(args[1], args.size() == 3 ? args[2] : "/tmp");
  }
  std::fprintf(stderr, "usage: scan_bench make TREE FILES | scan_bench run TREE [WORKDIR]\n");
  return 2;
}
