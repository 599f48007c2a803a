// Tests of the failure line's wording and of how a directory text is judged: empty,
// missing, a file, or a directory that opens.
#include "ui/outcome.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "testing/test_env.h"

namespace sondmark {
namespace {

TEST(RunOutcome, EachSideIsJudgedAsTheScanOpensItsTopDirectory) {
  testing::TempDir dir;
  const std::string tree = dir.Sub("tree");
  const std::string file = dir.Sub("file.txt");
  testing::WriteFile(tree + "/x.txt", "x");
  testing::WriteFile(file, "f");

  EXPECT_FALSE(ProblemOfDirectory(tree).failed);
  // An empty text counts as a failure of its own kind: notGiven is set, so the failure line can
  // say "was not given" where a missing directory gets an errno text.
  const SideProblem empty = ProblemOfDirectory("");
  EXPECT_TRUE(empty.failed && empty.notGiven);
  const SideProblem missing = ProblemOfDirectory(dir.Sub("gone"));
  EXPECT_TRUE(missing.failed && !missing.notGiven);
  EXPECT_EQ(missing.error, ENOENT);
  // The path exists here, so the errno has to tell a plain file (ENOTDIR) from the missing name
  // above (ENOENT).
  EXPECT_EQ(ProblemOfDirectory(file).error, ENOTDIR);
}

TEST(RunOutcome, TheLineSaysWhatFailedAndWhatTheListThereforeShows) {
  // The three escaped bytes are the UTF-8 form of the en dash, U+2013, with a space on each side.
  const std::string dash = " \xE2\x80\x93 ";
  const SideProblem fine;
  // The braces fill failed, notGiven and error in that order.
  const SideProblem missing{true, false, ENOENT};
  const SideProblem notGiven{true, true, 0};
  const SideProblem denied{true, false, EACCES};
  struct Case {
    SideProblem a, b;
    std::string line;
  };
  // The two sides are not symmetric: an unreadable B leaves every file of A listed, while an
  // unreadable A leaves nothing of A to compare. A side that was not given outweighs both, as the
  // last case shows.
  const Case cases[] = {
      {fine, fine, ""},
      {fine, missing,
       "Directory B could not be read: No such file or directory" + dash +
           "the list shows every file of A"},
      {notGiven, fine, "Directory A was not given" + dash + "nothing was compared"},
      {fine, notGiven, "Directory B was not given" + dash + "nothing was compared"},
      {denied, fine,
       "Directory A could not be read: Permission denied" + dash + "no file of A was compared"},
      {missing, notGiven,
       "Directory A could not be read: No such file or directory; Directory B was not given" +
           dash + "nothing was compared"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureLineText(c.a, c.b), c.line);
}

}  // namespace
}  // namespace sondmark
