// Responsiveness of the window during GO: the Qt dialog on the offscreen platform scans
// and compares two trees while a 10 ms timer on the GUI thread measures how late each
// tick comes; beside it, the same timer with the dialog idle (the reference). A GUI
// thread that never blocks on a scan or a hash keeps the gaps near 10 ms.
// Usage: ui_scan_bench [FILES [ROOT]]  (default 1000000 files per tree under
// /work/bench-data/ui-scan; the trees are made once and kept), or ui_scan_bench DIR_A
// DIR_B for two existing trees. The catalogue lives in a temporary home folder, so
// every run scans and stores every file anew. With SONDMARK_BENCH_LIMIT=SECONDS only
// the first SECONDS of GO are measured (the scans of 1,000,000 files take minutes).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "platform/qt/qt_window_ops.h"
#include "ui/controls.h"
#include "ui/qt/main_dialog.h"

namespace {

namespace fs = std::filesystem;

// Makes FILES small files in directories of 1000 under root, unless a marker says
// that a tree of that size is there already. With holes, every hundredth file is left
// out (B: so that A has files without a copy).
bool MakeTree(const fs::path& root, long files, bool holes) {
  const fs::path marker = root / (".complete-" + std::to_string(files));
  if (fs::exists(marker)) return true;
  std::error_code ec;
  fs::remove_all(root, ec);
  for (long i = 0; i < files; ++i) {
    const fs::path dir = root / std::string("d").append(std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(dir, ec);
    if (holes && i % 100 == 7) continue;
    const std::string path =
        (dir / std::string("f").append(std::to_string(i)).append(".dat")).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string content = "file " + std::to_string(i) + "\n";
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) return false;
  }
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return true;
}

struct Gaps {
  long ticks = 0;
  double maxMs = 0;  // the longest time between two ticks
  double p99Ms = 0;
  double maxAwakeMs = 0;  // the longest such time less the GUI thread's run-queue wait
  double maxCpuMs = 0;    // the most CPU time the GUI thread used between two ticks
  double seconds = 0;
};

// The GUI thread's CPU time and run-queue wait so far, in ms (from schedstat).
struct SchedStat {
  double cpuMs = 0;
  double waitMs = 0;
};
SchedStat ReadSchedStat(pid_t tid) {
  SchedStat stat;
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    unsigned long long cpu = 0, wait = 0;
    if (std::fscanf(file, "%llu %llu", &cpu, &wait) == 2) {
      stat.cpuMs = static_cast<double>(cpu) / 1e6;
      stat.waitMs = static_cast<double>(wait) / 1e6;
    }
    std::fclose(file);
  }
  return stat;
}

// Runs the event loop with a 10 ms timer until done() holds; records the gaps between
// ticks and how much of each the GUI thread spent working or waiting for a CPU. A gap
// that is long although the thread neither worked nor waited for a CPU would mean
// that it was blocked.
Gaps MeasureWhile(const std::function<bool()>& done) {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  std::vector<double> gaps;
  Gaps result;
  QElapsedTimer total, since;
  total.start();
  since.start();
  SchedStat last = ReadSchedStat(tid);
  QEventLoop loop;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const double gap = static_cast<double>(since.nsecsElapsed()) / 1e6;
    since.restart();
    const SchedStat now = ReadSchedStat(tid);
    gaps.push_back(gap);
    result.maxAwakeMs = std::max(result.maxAwakeMs, gap - (now.waitMs - last.waitMs));
    result.maxCpuMs = std::max(result.maxCpuMs, now.cpuMs - last.cpuMs);
    last = now;
    if (done()) loop.quit();
  });
  timer.start(10);
  loop.exec();
  result.seconds = static_cast<double>(total.nsecsElapsed()) / 1e9;
  result.ticks = static_cast<long>(gaps.size());
  if (!gaps.empty()) {
    std::sort(gaps.begin(), gaps.end());
    result.maxMs = gaps.back();
    result.p99Ms = gaps[static_cast<std::size_t>(static_cast<double>(gaps.size() - 1) * 0.99)];
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // SONDMARK_BENCH_LIMIT: measure at most this many seconds of GO (0: until the end).
  const char* limit = std::getenv("SONDMARK_BENCH_LIMIT");
  const int limitSeconds = limit != nullptr ? std::atoi(limit) : 0;
  fs::path treeA, treeB;
  std::error_code ec;
  if (argc > 2 && fs::is_directory(argv[1], ec) && fs::is_directory(argv[2], ec)) {
    treeA = fs::absolute(argv[1]);
    treeB = fs::absolute(argv[2]);
  } else {
    const long files = argc > 1 ? std::atol(argv[1]) : 1000000;
    const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::path("/work/bench-data/ui-scan");
    std::fprintf(stderr, "ui_scan_bench: making the trees (%ld files) under %s if needed\n", files,
                 root.c_str());
    treeA = root / "A";
    treeB = root / "B";
    if (!MakeTree(treeA, files, false) || !MakeTree(treeB, files, true)) {
      std::fprintf(stderr, "ui_scan_bench: cannot make the trees\n");
      return 1;
    }
  }
  std::fprintf(stderr, "ui_scan_bench: A = %s, B = %s\n", treeA.c_str(), treeB.c_str());
  // A fresh home: the catalogue, the log and the settings file of this run only.
  char home[] = "/tmp/sondmark-ui-scan-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  setenv("HOME", home, 1);
  unsetenv("XDG_DATA_HOME");
  fs::current_path(home);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The report of unmatched files goes to standard output; keep the figures apart.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  QApplication app(argc, argv);
  sondmark::QtWindowOps ops;
  sondmark::SetWindowOps(&ops);
  sondmark::Catalogue catalogue;
  const sondmark::CatalogueInUse catalogueInUse(catalogue);
  int result = 0;
  {
    sondmark::MainDialog dialog(ops);
    dialog.Start();
    dialog.resize(1200, 700);
    dialog.show();
    QApplication::processEvents();

    QElapsedTimer idleTimer;
    idleTimer.start();
    const Gaps idle = MeasureWhile([&] { return idleTimer.elapsed() > 2000; });

    qobject_cast<QLineEdit*>(dialog.Control(sondmark::IDC_DIR_A))
        ->setText(QString::fromStdString(treeA.string()));
    qobject_cast<QLineEdit*>(dialog.Control(sondmark::IDC_DIR_B))
        ->setText(QString::fromStdString(treeB.string()));
    qobject_cast<QPushButton*>(dialog.Control(sondmark::IDC_GO))->click();
    QElapsedTimer busyTimer;
    busyTimer.start();
    const Gaps busy = MeasureWhile([&] {
      return !dialog.DialogJobs().JobsRunning() ||
             (limitSeconds > 0 && busyTimer.elapsed() > limitSeconds * 1000);
    });
    const bool finished = !dialog.DialogJobs().JobsRunning();

    std::fprintf(stderr, "%-32s %8s %6s %9s %9s %11s %9s\n", "GUI timer every 10 ms", "time (s)",
                 "ticks", "max (ms)", "p99 (ms)", "max-wait ms", "cpu (ms)");
    for (const auto& [name, gaps] :
         {std::pair<const char*, Gaps>{"idle dialog (reference)", idle},
          std::pair<const char*, Gaps>{"GO: scan and compare both trees", busy}}) {
      std::fprintf(stderr, "%-32s %8.2f %6ld %9.1f %9.1f %11.1f %9.1f\n", name, gaps.seconds,
                   gaps.ticks, gaps.maxMs, gaps.p99Ms, gaps.maxAwakeMs, gaps.maxCpuMs);
    }
    std::fprintf(
        stderr,
        "max: longest gap between ticks; max-wait: the same less the GUI thread's wait for a\n"
        "CPU (what remains is work or blocking); cpu: most GUI CPU time between two ticks.\n"
        "ratio of max-wait (busy / idle): %.1f\n",
        idle.maxAwakeMs > 0 ? busy.maxAwakeMs / idle.maxAwakeMs : 0.0);
    if (!finished) {
      std::fprintf(stderr, "(measured for the first %d s of GO; the jobs were still running)\n",
                   limitSeconds);
      // A job in the middle of a long statement may take long to stop; the figures are
      // out, so leave without waiting for it.
      fs::remove_all(home, ec);
      std::fflush(stderr);
      _exit(0);
    }
    dialog.EndDialog(sondmark::IDCANCEL);
  }
  fs::remove_all(home, ec);
  return result;
}
