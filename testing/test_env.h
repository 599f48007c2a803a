// Test support: a temporary home folder for the catalogue and the log, a fresh in-memory
// window, and small file helpers. Every test that touches the catalogue, the log or the
// window uses SondmarkTest so that no test sees another's state or the real home folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/jobs.h"
#include "compare/compare.h"
#include "platform/memory_window.h"

namespace sondmark::testing {

// Makes a fresh temporary directory; removes it (and everything below) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string Sub(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes a file (creating its parent directories) with the given bytes and, when
// mtime is not -1, the given modification time in seconds since 1970.
void WriteFile(const std::string& path, std::string_view bytes, std::int64_t mtime = -1);
// Waits until every file written so far (on a file system with times finer than a second)
// lies before the racy window: the checksum pass keeps no checksum of a file changed that
// shortly before its read, since a write in that same tick would not show.
void LetFileTimesAge();
// Sets a file's modification time (seconds since 1970).
void SetMtime(const std::string& path, std::int64_t mtime);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Runs a shell command and returns its standard output.
std::string RunCommand(const std::string& command);

// Fixture: HOME points at a temporary folder (XDG_DATA_HOME and XDG_CONFIG_HOME unset),
// the log, a catalogue of the test's own (in use) and ResultTable start afresh, a new
// MemoryWindowOps is installed, message boxes are recorded instead of shown, and a fresh run
// context is at hand.
class SondmarkTest : public ::testing::Test {
 protected:
  SondmarkTest();
  void SetUp() override;
  void TearDown() override;

  // The local application-data folder of this test.
  std::string AppDataFolder() const;
  // The settings file of this test (in the configuration folder under its home).
  std::string SettingsPath() const;
  // The debug log file's content.
  std::string LogFileText() const;
  // Message boxes shown so far, as "caption: text".
  std::vector<std::string> MessageBoxes() const;

  TempDir home_;
  MemoryWindowOps windows_;
  // The test's catalogue, in use for the whole test.
  Catalogue catalogue_;
  CatalogueInUse catalogueInUse_{catalogue_};
  // The context of the test's run: its trouble record and file passes, reporting to the
  // dialog's counter boxes and results list through events_ as the jobs' runs do.
  RunContext run_{catalogue_};
  DialogEvents events_;

 private:
  std::string oldHome_;
  bool hadHome_ = false;
};

}  // namespace sondmark::testing
