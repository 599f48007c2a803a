// Tests of the platform layer: path joining and normalising, the app-data and
// configuration folders, error texts, the tick count and the headless message box.
#include "platform/system.h"

#include <unistd.h>

#include <cerrno>

#include "testing/test_env.h"

namespace sondmark {
namespace {

TEST(PlatformPaths, AbsolutePathIsLexicallyNormal) {
  // Relative inputs resolve against the current directory, so their expected results are built
  // from it at run time.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  // In "/a/./b/../c" the "." drops out and ".." cancels "b", leaving "/a/c"; ".." at the root
  // stays at the root. None of these paths has to exist, since the resolving is purely lexical.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},
      {"/", "/"},
      {"", ""},
      {"rel", here + "/rel"},
      {"rel/", here + "/rel/"},
      {"./x/../y", here + "/y"},
      {"/a b/%_'/", "/a b/%_'/"},
  };
  // The input is streamed because every row fails on this same line.
  for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.in), c.out) << c.in;
}

TEST(PlatformPaths, JoinPathAddsOneSeparator) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  // An empty name still gets the separator, which TreeRows relies on to turn a tree path into a
  // prefix ending with "/".
  EXPECT_EQ(JoinPath("/a/", ""), "/a/");
  EXPECT_EQ(JoinPath("/a", ""), "/a/");
}

TEST(PlatformFolders, LocalAppDataFolderFollowsXdgThenHomeAndIsCreated) {
  testing::TempDir dir;
  // Copied into a string, since the pointer from getenv may not survive the setenv below.
  const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir.path() + "/xdg/data").c_str(), 1);
  EXPECT_EQ(LocalAppDataFolder(), dir.path() + "/xdg/data");
  EXPECT_TRUE(IsDirectory(dir.path() + "/xdg/data"));
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(LocalAppDataFolder(), dir.path() + "/.local/share");
  unsetenv("XDG_DATA_HOME");
  // With a regular file as HOME, making .local/share beneath it fails with ENOTDIR.
  testing::WriteFile(dir.path() + "/blocker", "x");
  setenv("HOME", (dir.path() + "/blocker").c_str(), 1);
  int error = 0;
  EXPECT_EQ(LocalAppDataFolder(&error), std::nullopt);
  EXPECT_EQ(error, ENOTDIR);
  // A relative or empty HOME is no home; a folder put in place wins over both.
  for (const char* home : {"relative/home", ""}) {
    setenv("HOME", home, 1);
    // Cleared on each round so that ENOENT must come from this call and not from an earlier one.
    error = 0;
    EXPECT_EQ(LocalAppDataFolder(&error), std::nullopt) << home;
    EXPECT_EQ(error, ENOENT);
  }
  // HOME is still empty here, so only the override can supply an answer.
  SetLocalAppDataFolder(dir.path() + "/chosen");
  EXPECT_EQ(LocalAppDataFolder(), dir.path() + "/chosen");
  // The override lasts for the whole process; left set, it would redirect later tests.
  SetLocalAppDataFolder("");
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(PlatformFolders, ConfigFolderFollowsXdgThenHomeAndIsMadeOnlyWhenAsked) {
  testing::TempDir dir;
  const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  // The trailing slash checks that the result still has a single separator before "sondmark".
  setenv("XDG_CONFIG_HOME", (dir.path() + "/xdg/config/").c_str(), 1);
  // Asked without create first: once the folder exists, nothing could show that this call leaves
  // it unmade.
  EXPECT_EQ(ConfigFolder(false), dir.path() + "/xdg/config/sondmark");
  EXPECT_FALSE(IsDirectory(dir.path() + "/xdg/config/sondmark"));
  EXPECT_EQ(ConfigFolder(true), dir.path() + "/xdg/config/sondmark");
  EXPECT_TRUE(IsDirectory(dir.path() + "/xdg/config/sondmark"));
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(ConfigFolder(true), dir.path() + "/.config/sondmark");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ConfigFolder(false), dir.path() + "/.config/sondmark");
  int error = 0;
  for (const char* home : {"relative/home", ""}) {
    setenv("HOME", home, 1);
    EXPECT_EQ(ConfigFolder(true, &error), std::nullopt) << home;
    EXPECT_EQ(error, ENOENT);
  }
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(PlatformMessageBoxes, WithoutAHandlerTheBoxGoesToStandardErrorWithNamesEscaped) {
  // Drops any handler left installed, which would keep the text from standard error.
  SetMessageBoxHandler(nullptr);
  ::testing::internal::CaptureStderr();
  ShowMessageBox("here", "could not write local file");
  // Line breaks at the text's ends stay, while the one inside the name becomes a backslash and
  // "n", and the ESC byte becomes "\x1b". The text already ends with a line break, so none is
  // added, unlike the first box.
  ShowMessageBox("CalcCheckSumAndUpdate - ",
                 "\nError from x /a/b\nFILEFOUND 9: \"c\x1b[2J: Permission denied\n\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "here: could not write local file\n"
            "CalcCheckSumAndUpdate - : \nError from x /a/b\\nFILEFOUND 9: \"c\\x1b[2J: "
            "Permission denied\n\n");
}

TEST(PlatformErrors, SystemTextEndsWithLineBreakOrIsMissing) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory\n");
  // A number that is no errno value must give no text, not a generic "Unknown error" string.
  EXPECT_EQ(SystemErrorText(987654), std::nullopt);
}

TEST(PlatformMessageBox, HeadlessBoxGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  ShowMessageBox("SQL Error", "broken");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SQL Error: broken\n");
}

}  // namespace
}  // namespace sondmark
