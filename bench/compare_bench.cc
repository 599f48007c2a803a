// The comparison at scale, with reference runs in the same process: FindUnmatchedFiles
// after warm scans (nothing left to hash) against the warm scan of one side, its peak
// memory, and the checksum pass's throughput against sha1sum over the same files.
// Usage: compare_bench [FILES_PER_SIDE [DATA_DIR]]; defaults 100000 and
// /work/bench-data/compare. The trees are generated once per size and kept; the
// catalogue lives in DATA_DIR/appdata and is made anew by every run. Figures go to
// standard error; standard output (the report of unmatched files) is discarded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "catalogue/catalogue.h"
#include "compare/checksum.h"
#include "compare/compare.h"
#include "platform/log.h"
#include "scan/scan.h"
#include "ui/controls.h"
#include "ui/dialog_proc.h"
#include "ui/results.h"

namespace {

namespace fs = std::filesystem;
using sondmark::WindowHandle;

// Window requests are counted and dropped: the bench measures the program, not a window.
class DiscardWindowOps final : public sondmark::NoWindowOps {
 public:
  void ListAppendRows(WindowHandle, std::vector<sondmark::ListRow> rows) override {
    listRows = rows.size();
  }
  std::size_t listRows = 0;
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory since the last ResetPeak, in MiB.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Standard output goes to /dev/null while a comparison prints its report.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// ---- the generated trees ------------------------------------------------------------

constexpr std::int64_t kBaseTime = 1600000000;
constexpr int kSizes = 256;  // distinct sizes 1, 17, ..., 4081 bytes

std::size_t SizeOf(std::uint64_t i) { return 1 + (i % kSizes) * 16; }

// Deterministic bytes for file i; variant 1 is the same size with other content.
void Content(std::uint64_t i, int variant, std::string& out) {
  out.resize(SizeOf(i));
  std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (variant ? 0xDEADBEEFull : 0);
  for (std::size_t p = 0; p < out.size(); ++p) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[p] = static_cast<char>(x);
  }
}

bool WriteWhole(const std::string& path, const std::string& bytes, std::int64_t mtime) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  futimens(fd, times);
  return close(fd) == 0 && ok;
}

// What became of file i of A in B, by i % 200: 0 and 1 modified in place (same size and,
// for 0, the same time), 2 deleted, 3 copied twice; the rest moved and renamed. Half of
// the copies keep A's modification time.
enum class Fate { kModified, kDeleted, kDuplicated, kMoved };
Fate FateOf(std::uint64_t i) {
  switch (i % 200) {
    case 0:
    case 1: return Fate::kModified;
    case 2: return Fate::kDeleted;
    case 3: return Fate::kDuplicated;
    default: return Fate::kMoved;
  }
}

bool Generate(const std::string& root, std::uint64_t n) {
  const std::string marker = root + "/generated-" + std::to_string(n);
  if (fs::exists(marker)) return true;
  std::fprintf(stderr, "generating %" PRIu64 " files per side under %s ...\n", n, root.c_str());
  std::error_code ec;
  fs::remove_all(root + "/A", ec);
  fs::remove_all(root + "/B", ec);
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().filename().string().rfind("generated-", 0) == 0) fs::remove(entry.path(), ec);
  }
  const std::uint64_t perDir = 1000;
  const std::uint64_t dirs = (n + perDir - 1) / perDir;
  for (std::uint64_t d = 0; d < dirs; ++d) {
    fs::create_directories(root + "/A/d" + std::to_string(d));
    fs::create_directories(root + "/B/e" + std::to_string(d) + "/sub");
  }
  std::string bytes;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int64_t mtime = kBaseTime + static_cast<std::int64_t>(i);
    Content(i, 0, bytes);
    if (!WriteWhole(root + "/A/d" + std::to_string(i / perDir) + "/f" + std::to_string(i) + ".dat",
                    bytes, mtime)) {
      return false;
    }
    const Fate fate = FateOf(i);
    if (fate == Fate::kDeleted) continue;
    if (fate == Fate::kModified) Content(i, 1, bytes);
    // Moved: a permutation of the positions spreads the files over B's directories.
    const std::uint64_t p = (i * 1000003ull) % n;
    const std::string where = root + "/B/e" + std::to_string(p / perDir) + "/";
    const std::int64_t bTime = (i % 2 == 0) ? mtime : mtime + 1;
    if (!WriteWhole(where + "g" + std::to_string(p) + ".bin", bytes, bTime)) return false;
    if (fate == Fate::kDuplicated &&
        !WriteWhole(where + "sub/h" + std::to_string(p) + ".bin", bytes, bTime + 7)) {
      return false;
    }
  }
  std::ofstream(marker) << "ok\n";
  return true;
}

bool GenerateBig(const std::string& dir) {
  const std::string marker = dir + "/generated";
  if (fs::exists(marker)) return true;
  fs::create_directories(dir);
  std::string bytes;
  for (std::uint64_t i = 0; i < 256; ++i) {
    bytes.resize(4u << 20);
    std::uint64_t x = (i + 7) * 0x9E3779B97F4A7C15ull;
    for (std::size_t p = 0; p + 8 <= bytes.size(); p += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&bytes[p], &x, 8);
    }
    if (!WriteWhole(dir + "/big" + std::to_string(i) + ".bin", bytes, kBaseTime)) return false;
  }
  std::ofstream(marker) << "ok\n";
  return true;
}

// ---- the runs ---------------------------------------------------------------------------

// The context of the bench's runs, reporting to the dialog's boxes as the jobs' runs do.
sondmark::RunContext& BenchRun() {
  static sondmark::RunContext run(*sondmark::CurrentCatalogue());
  static sondmark::DialogEvents events(sondmark::MainDialogJobHooks(nullptr));
  static const bool once = [] {
    run.events = &events;
    sondmark::LogWindow() = sondmark::IDC_LOG;
    return true;
  }();
  (void)once;
  return run;
}

void Scan(int side, const std::string& path) {
  using namespace sondmark;
  ScanTree(BenchRun(), side, path);
}

struct Run {
  double seconds = 0, peak = 0;
  int found = 0;
};

Run Compare(const std::string& a, const std::string& b, bool full) {
  Run run;
  ResetPeak();
  QuietStdout quiet;
  run.seconds = Seconds([&] { run.found = sondmark::FindUnmatchedFiles(BenchRun(), a, b, full); });
  run.peak = PeakMiB();
  return run;
}

// The files of a tree as the catalogue holds them, NUL-separated, for sha1sum. Returns
// their count and total bytes.
std::pair<std::size_t, std::uint64_t> ListTree(const std::string& dir,
                                               const std::string& listPath) {
  auto rows = sondmark::RunQueryWide("SELECT dirpath, filename, size FROM files WHERE " +
                                     sondmark::TreeCondition(sondmark::TreePathOf(dir)) +
                                     " AND size > 0 ORDER BY key");
  std::ofstream list(listPath, std::ios::binary);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < rows->GetSize(); ++i) {
    const std::string path = sondmark::RowFullPath(rows->Cell(i, 0), rows->Cell(i, 1));
    list.write(path.c_str(), static_cast<std::streamsize>(path.size() + 1));
    bytes += std::strtoull(std::string(rows->Cell(i, 2)).c_str(), nullptr, 10);
  }
  return {rows->GetSize(), bytes};
}

double Sha1sumSeconds(const std::string& listPath) {
  const std::string command = "xargs -0 -a '" + listPath + "' sha1sum > /dev/null";
  return Seconds([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sha1sum failed\n");
  });
}

void PrintThroughput(const char* what, std::size_t files, std::uint64_t bytes, double ours,
                     double theirs) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::fprintf(stderr,
               "%-28s %zu files, %.1f MB: checksum pass %.2f s (%.1f MB/s, %.0f files/s), "
               "sha1sum %.2f s (%.1f MB/s); pass/sha1sum throughput %.2f\n",
               what, files, mb, ours, mb / ours, static_cast<double>(files) / ours, theirs,
               mb / theirs, theirs / ours);
}

// The checksum pass as a comparison runs it: the checksums of A are cleared, so a full
// comparison with B hashes every file of A (all their sizes occur in B) while the stored
// checksums of B serve. Its time less that of the same comparison with nothing to hash
// is the pass. Rounds alternate with sha1sum over the same files; the best of each counts.
void ComparisonPass(const std::string& a, const std::string& b, const std::string& listPath,
                    double nothingToHash, int rounds) {
  const auto [files, bytes] = ListTree(a, listPath);
  Sha1sumSeconds(listPath);  // the page cache holds the files from here on
  double ours = 0, theirs = 0, peak = 0;
  for (int round = 0; round < rounds; ++round) {
    sondmark::ExecuteOnce("UPDATE files SET checksum = NULL WHERE " +
                          sondmark::TreeCondition(sondmark::TreePathOf(a)));
    const Run run = Compare(a, b, true);
    const double theirsNow = Sha1sumSeconds(listPath);
    if (round == 0 || run.seconds - nothingToHash < ours) ours = run.seconds - nothingToHash;
    if (round == 0 || theirsNow < theirs) theirs = theirsNow;
    peak = std::max(peak, run.peak);
  }
  PrintThroughput("small files (1..4081 bytes):", files, bytes, ours, theirs);
  std::fprintf(stderr,
               "  (full comparison hashing all of A, less %.2f s with nothing to hash; "
               "peak %.0f MiB)\n",
               nothingToHash, peak);
}

// CalcCheckSumAndUpdate alone over the files of a working table with its checksums
// cleared, against sha1sum over the same files.
void DirectPass(const char* what, const std::string& listPath, int rounds) {
  sondmark::ExecuteOnce("UPDATE filesA SET checksum = NULL");
  const sondmark::Candidates table =
      sondmark::SelectCandidates(
          "SELECT key, dirpath, filename, size, checksum, keyfiles FROM filesA ORDER BY key")
          .value_or(sondmark::Candidates{});
  std::ofstream list(listPath, std::ios::binary);
  std::uint64_t bytes = 0;
  for (const sondmark::Candidate& row : table) {
    const std::string path = sondmark::RowFullPath(row.dirpath, row.filename);
    list.write(path.c_str(), static_cast<std::streamsize>(path.size() + 1));
    bytes += static_cast<std::uint64_t>(row.recorded.size);
  }
  list.close();
  Sha1sumSeconds(listPath);
  double ours = 0, theirs = 0;
  for (int round = 0; round < rounds; ++round) {
    sondmark::ExecuteOnce("UPDATE filesA SET checksum = NULL");
    const double mine =
        Seconds([&] { sondmark::CalcCheckSumAndUpdate(BenchRun(), "filesA", table, 0); });
    const double theirsNow = Sha1sumSeconds(listPath);
    if (round == 0 || mine < ours) ours = mine;
    if (round == 0 || theirsNow < theirs) theirs = theirsNow;
  }
  PrintThroughput(what, table.size(), bytes, ours, theirs);
}

}  // namespace

int main(int argc, char** argv) {
  sondmark::Catalogue catalogue;
  const sondmark::CatalogueInUse catalogueInUse(catalogue);
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string root = argc > 2 ? argv[2] : "/work/bench-data/compare";
  fs::create_directories(root);
  if (!Generate(root, n) || !GenerateBig(root + "/big")) {
    std::fprintf(stderr, "cannot generate the trees under %s\n", root.c_str());
    return 1;
  }
  fs::create_directories(root + "/empty");
  const std::string appdata = root + "/appdata";
  fs::remove_all(appdata);
  fs::create_directories(appdata);
  setenv("XDG_DATA_HOME", appdata.c_str(), 1);
  DiscardWindowOps windows;
  sondmark::SetWindowOps(&windows);
  sondmark::ResultsListWindow = sondmark::IDC_RESULTS;
  const std::string a = root + "/A", b = root + "/B";

  std::fprintf(stderr,
               "%" PRIu64 " files per side, %d sizes of 1..%zu bytes (~%" PRIu64
               " files per size and side)\n",
               n, kSizes, SizeOf(kSizes - 1), n / kSizes);
  double coldA = 0, coldB = 0;
  {
    QuietStdout quiet;
    coldA = Seconds([&] { Scan(0, a); });
    coldB = Seconds([&] { Scan(1, b); });
  }
  const Run first = Compare(a, b, true);
  std::fprintf(stderr,
               "cold scans: A %.2f s, B %.2f s; first full comparison (hashes both sides) "
               "%.2f s, %d found, peak %.0f MiB\n",
               coldA, coldB, first.seconds, first.found, first.peak);

  double warmA = 0, warmB = 0;
  {
    QuietStdout quiet;
    warmA = Seconds([&] { Scan(0, a); });
    warmB = Seconds([&] { Scan(1, b); });
  }
  std::fprintf(stderr, "warm scans: A %.2f s, B %.2f s\n", warmA, warmB);
  const Run full = Compare(a, b, true);
  const Run quick = Compare(a, b, false);
  std::fprintf(stderr,
               "full comparison, nothing to hash:  %.2f s = %.2f x warm scan A, "
               "%d found, peak %.0f MiB\n",
               full.seconds, full.seconds / warmA, full.found, full.peak);
  std::fprintf(stderr,
               "quick comparison, nothing to hash: %.2f s = %.2f x warm scan A, "
               "%d found, peak %.0f MiB\n",
               quick.seconds, quick.seconds / warmA, quick.found, quick.peak);
  {
    QuietStdout quiet;
    Scan(1, root + "/empty");
  }
  const Run all = Compare(a, root + "/empty", true);
  std::fprintf(stderr,
               "A against an empty B (all reported): %.2f s, %d found, %zu list rows, "
               "peak %.0f MiB\n",
               all.seconds, all.found, windows.listRows, all.peak);

  // The checksum pass: every small file of A, then 256 files of 4 MiB.
  ComparisonPass(a, b, root + "/list-small", full.seconds, n > 200000 ? 1 : 2);
  {
    QuietStdout quiet;
    Scan(0, root + "/big");
  }
  Compare(root + "/big", root + "/empty", true);  // fills filesA with the big files
  DirectPass("large files (4 MiB):", root + "/list-big", 3);
  sondmark::SetWindowOps(nullptr);
  return 0;
}
