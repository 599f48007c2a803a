// The command line's program: a batch check runs on the engine, without any GUI library. A
// start that asks for the window (no directories, or a batch run while a display is
// there) hands over to the window program installed beside this one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/start.h"
#include "ui/batch_check.h"

namespace {

constexpr const char* kWindowProgram = "sondmark-window";

// The window program beside this executable; empty when it is not there.
std::string WindowProgramPath() {
  std::vector<char> self(4096);
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) return {};
  std::string path(self.data(), static_cast<std::size_t>(length));
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  path = path.substr(0, slash + 1) + kWindowProgram;
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const sondmark::WindowNeed need = sondmark::WindowNeedOf(argc, argv);
  if (need != sondmark::WindowNeed::kNone) {
    const std::string window = WindowProgramPath();
    if (!window.empty()) {
      std::vector<char*> args(argv, argv + argc);
      args.push_back(nullptr);
      args[0] = const_cast<char*>(window.c_str());
      execv(window.c_str(), args.data());
      std::fprintf(stderr, "sondmark: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
      if (need == sondmark::WindowNeed::kWindow) return 255;
    } else if (need == sondmark::WindowNeed::kWindow) {
      std::fputs("sondmark: the window is not installed (install the package sondmark-window);\n"
                 "give two directories to compare them on the command line: sondmark DIR_A DIR_B\n",
                 stderr);
      return 255;
    }
    // A batch run goes on without its window.
  }
  sondmark::BatchCheckFramework framework;
  return sondmark::WinMain(argc, argv, framework);
}
