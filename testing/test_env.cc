// Test support: temporary folders, file helpers and the SondmarkTest fixture.
#include "testing/test_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_guard.h"
#include "catalogue/catalogue_testing.h"
#include "platform/console.h"
#include "platform/console_testing.h"
#include "platform/file_state.h"
#include "platform/log.h"
#include "platform/log_testing.h"
#include "platform/system.h"
#include "ui/controls.h"
#include "ui/dialog_proc.h"
#include "ui/results.h"

namespace sondmark::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "sondmark-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable and readable again first: tests remove access rights.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows symbolic links, so links are skipped; otherwise a link's target outside the
    // temporary tree would have its mode changed.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  }
  // The iterator visits only what lies below the root, so the root needs its own chmod. With a
  // root of mode 0000 the loop above sees nothing, and only the next pass can go down the tree.
  chmod(path_.c_str(), 0700);
  // Each directory is opened up in the loop body before the iterator steps into it. Files can be
  // left alone here, since deleting one needs rights on its directory, not on the file.
  for (auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    if (entry.is_directory() && !entry.is_symlink()) chmod(entry.path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::Sub(std::string_view relative) const { return JoinPath(path_, relative); }

void LetFileTimesAge() {
  // Past the racy window of a file system with times finer than a second.
  std::this_thread::sleep_for(RacyWindow(TimeGrain::kFine) + std::chrono::milliseconds(10));
}

void WriteFile(const std::string& path, std::string_view bytes, std::int64_t mtime) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer first; a write after SetMtime would replace the requested time with
  // the current one.
  out.close();
  if (mtime != -1) SetMtime(path, mtime);
}

void SetMtime(const std::string& path, std::int64_t mtime) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(mtime);
  times[0].tv_nsec = 0;
  // The access time gets the same whole second as the modification time.
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A missing file and an empty one both give an empty string, so a test that must tell them apart
// has to check existence itself.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The exit status is dropped and standard error is not captured unless the command redirects it,
// for example with 2>&1. A failed popen also gives an empty string.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

namespace {
// Guards RecordedBoxes.
std::mutex RecordedBoxesLock;
// Outlives each fixture, so SetUp empties it to keep one test's boxes out of the next.
std::vector<std::string> RecordedBoxes;
}  // namespace

void SondmarkTest::SetUp() {
  const char* home = std::getenv("HOME");
  // Kept apart from oldHome_ so that TearDown can tell an unset HOME from one set to an empty
  // string.
  hadHome_ = home != nullptr;
  if (home) oldHome_ = home;
  setenv("HOME", home_.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  ResetCatalogueForTesting();
  ResetLogForTesting();
  SetLocalAppDataFolder("");
  SetConsoleOutput(ConsoleOutput::kEverything);
  ResetStandardOutputForTesting();
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable().reset();
  }
  {
    std::lock_guard lock(RecordedBoxesLock);
    RecordedBoxes.clear();
  }
  SetMessageBoxHandler([](std::string_view caption, std::string_view text) {
    std::lock_guard lock(RecordedBoxesLock);
    RecordedBoxes.push_back(std::string(caption) + ": " + std::string(text));
  });
  SetWindowOps(&windows_);
  // Linked here because run_ is declared, and so constructed, before events_.
  run_.events = &events_;
}

SondmarkTest::SondmarkTest() : events_(MainDialogJobHooks(nullptr)) {}

void SondmarkTest::TearDown() {
  UnlockCatalogueAfterCheck();
  // The window layer holds a plain pointer to windows_, so it is withdrawn while that member still
  // exists.
  SetWindowOps(nullptr);
  SetMessageBoxHandler(nullptr);
  ResetCatalogueForTesting();
  ResetLogForTesting();
  SetLocalAppDataFolder("");
  SetConsoleOutput(ConsoleOutput::kEverything);
  ResetStandardOutputForTesting();
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable().reset();
  }
  if (hadHome_) {
    setenv("HOME", oldHome_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

// Relies on SetUp having unset XDG_DATA_HOME, which leaves the default place under HOME.
std::string SondmarkTest::AppDataFolder() const { return JoinPath(home_.path(), ".local/share"); }

std::string SondmarkTest::SettingsPath() const {
  return JoinPath(home_.path(), ".config/sondmark/Ziravezoza.ini");
}

std::string SondmarkTest::LogFileText() const {
  return ReadFile(JoinPath(AppDataFolder(), "Sondmark-DEBUG.log"));
}

// Returns a copy made under the lock, so a caller can walk it while further boxes are being
// recorded.
std::vector<std::string> SondmarkTest::MessageBoxes() const {
  std::lock_guard lock(RecordedBoxesLock);
  return RecordedBoxes;
}

}  // namespace sondmark::testing
