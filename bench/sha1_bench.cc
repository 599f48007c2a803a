// Throughput of the SHA-1 engine on a 1 GiB file against sha1sum and openssl sha1 on
// the same file in the same run, with the page cache warm. Prints MB/s of each and the
// ratio of ours to each, and the engine's rate in memory alone and with two and three
// messages side by side. Usage: sha1_bench [FILE [ROUNDS]]; FILE (default
// /tmp/sondmark-sha1-bench.bin) is made with random bytes unless it holds 1 GiB already.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare/sha1.h"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;

bool MakeRandomFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<std::uint64_t> chunk((8u << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  bool ok = true;
  for (std::uint64_t written = 0; ok && written < kFileSize;) {
    for (auto& word : chunk) {  // splitmix64
      std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
    const std::size_t bytes = chunk.size() * sizeof(std::uint64_t);
    ok = write(fd, chunk.data(), bytes) == static_cast<ssize_t>(bytes);
    written += bytes;
  }
  return close(fd) == 0 && ok;
}

void WarmPageCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buffer(8u << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

// Runs a program (no shell) and returns the first 40 characters of its output in upper
// case, or nothing when it cannot be run or fails.
std::optional<std::string> DigestFromProgram(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.size() < 40) return std::nullopt;
  out.resize(40);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Tool {
  Tool(std::string n, std::function<std::optional<std::string>()> r)
      : name(std::move(n)), run(std::move(r)) {}
  std::string name;
  std::function<std::optional<std::string>()> run;
  double bestSeconds = 0;
  std::string digest;
  bool available = true;
};

double MegabytesPerSecond(double seconds) { return kFileSize / seconds / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/sondmark-sha1-bench.bin";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != kFileSize) {
    std::printf("making %s (1 GiB of random bytes)\n", path.c_str());
    if (!MakeRandomFile(path)) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  WarmPageCache(path);

  std::vector<Tool> tools;
  tools.emplace_back("Sha1Engine", [&]() -> std::optional<std::string> {
    bool complete = false;
    std::string text = sondmark::HashFileToText(path, &complete);
    return complete ? std::optional(text) : std::nullopt;
  });
  tools.emplace_back("sha1sum", [&] { return DigestFromProgram({"sha1sum", path}); });
  tools.emplace_back("openssl sha1", [&] {
    return DigestFromProgram({"openssl", "sha1", "-r", path});
  });

  // Rounds interleave the tools so that a busy moment of the machine hits all of them;
  // the best time of each counts.
  for (int round = 0; round < rounds; ++round) {
    for (auto& tool : tools) {
      if (!tool.available) continue;
      const auto start = std::chrono::steady_clock::now();
      const auto digest = tool.run();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!digest) {
        tool.available = false;
        continue;
      }
      tool.digest = *digest;
      if (tool.bestSeconds == 0 || seconds < tool.bestSeconds) tool.bestSeconds = seconds;
    }
  }

  // The compression function alone, on a buffer that stays in memory.
  double engineOnly = 0;
  {
    std::vector<std::uint8_t> buffer(sondmark::FileChunkSize, 0x5A);
    for (int round = 0; round < rounds; ++round) {
      sondmark::Sha1Engine engine;
      const auto start = std::chrono::steady_clock::now();
      for (std::uint64_t fed = 0; fed < kFileSize; fed += buffer.size()) engine.AddBytes(buffer);
      engine.Finish();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (engineOnly == 0 || seconds < engineOnly) engineOnly = seconds;
    }
  }

  std::printf("file %s, %llu bytes, best of %d rounds, compression: %s\n", path.c_str(),
              static_cast<unsigned long long>(kFileSize), rounds, sondmark::Sha1Implementation());
  const Tool& ours = tools.front();
  if (!ours.available) {
    std::fprintf(stderr, "Sha1Engine could not read %s\n", path.c_str());
    return 1;
  }
  bool agree = true;
  for (const auto& tool : tools) {
    if (!tool.available) {
      std::printf("%-14s not available\n", tool.name.c_str());
      continue;
    }
    std::printf("%-14s %8.1f MB/s  %.3f s  %s", tool.name.c_str(),
                MegabytesPerSecond(tool.bestSeconds), tool.bestSeconds, tool.digest.c_str());
    if (&tool != &ours) {
      std::printf("  ours/this %.3f", tool.bestSeconds / ours.bestSeconds);
      if (tool.digest != ours.digest) {
        std::printf("  DIGEST DIFFERS");
        agree = false;
      }
    }
    std::printf("\n");
  }
  // Two and three messages side by side, as a checksum pass feeds the files it reads at
  // once: the bytes of all of them per second.
  double sideBySide[2] = {0, 0};
  {
    std::vector<std::uint8_t> buffers[3];
    for (int i = 0; i < 3; ++i) buffers[i].assign(sondmark::FileChunkSize, 0x5A + i);
    const std::size_t blocks = sondmark::FileChunkSize / 64;
    for (std::size_t count : {2u, 3u}) {
      for (int round = 0; round < rounds; ++round) {
        sondmark::Sha1Engine engines[3];
        sondmark::Sha1Engine* pointers[3] = {&engines[0], &engines[1], &engines[2]};
        const std::uint8_t* starts[3] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t fed = 0; fed < kFileSize; fed += count * blocks * 64) {
          sondmark::Sha1Engine::AddBlocksSideBySide({pointers, count}, {starts, count}, blocks);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double& best = sideBySide[count - 2];
        if (best == 0 || seconds < best) best = seconds;
      }
    }
  }

  std::printf("%-14s %8.1f MB/s  (AddBytes on a %zu-byte buffer in memory)\n", "engine only",
              MegabytesPerSecond(engineOnly), sondmark::FileChunkSize);
  std::printf("%-14s %8.1f MB/s  (two messages side by side, bytes of both)  x%.2f\n", "engine x2",
              MegabytesPerSecond(sideBySide[0]), engineOnly / sideBySide[0]);
  std::printf("%-14s %8.1f MB/s  (three messages side by side, bytes of all)  x%.2f\n", "engine x3",
              MegabytesPerSecond(sideBySide[1]), engineOnly / sideBySide[1]);
  return agree ? 0 : 1;
}
