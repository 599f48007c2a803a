// Tests of the program's start and end: the command line, batch mode started by the
// dialog, the exit status, the framework's failure, --help and --version, closing while
// jobs run, and the shutdown of the catalogue.
#include "app/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "app/jobs.h"
#include "app/jobs_testing.h"
#include "catalogue/catalogue.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "testing/fake_dialog.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::AppTest;
using testing::FakeDialog;
using testing::WaitUntil;

// Runs WinMain whole, with the jobs' work replaced by counters, so a test can see which jobs ran
// without reading any directory. A test that needs other work calls SetJobWorkForTesting again
// before Run, since the jobs start inside it.
class StartTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // An interactive start needs a display; the fake dialog stands for the window.
    setenv("DISPLAY", ":sondmark-test", 1);
    JobWork work;
    work.scan = [this](RunStatus&, int, std::string_view) { ++scans_; };
    // The mode is stored before the count goes up, so whoever sees the new count also sees the
    // mode that belongs to it. The result 0 stands for a comparison that worked; a result of -1
    // makes a batch run return 2.
    work.compare = [this](std::string_view, std::string_view, bool full) {
      compareFull_ = full;
      ++compares_;
      return 0;
    };
    SetJobWorkForTesting(jobs_, work);
  }
  void TearDown() override {
    // Taken back in the reverse order of SetUp, so that the variable does not leak into a later
    // test of the same process.
    unsetenv("DISPLAY");
    AppTest::TearDown();
  }

  // Runs WinMain on these words after the program's name; an interactive start is
  // closed with Escape once the dialog has started.
  int Run(std::vector<std::string> words, FakeDialog& dialog) {
    // The first word is the program's own name, as in a real argv; the words under test start at
    // index 1.
    std::vector<std::string> args = {"sondmark"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // must outlive the WinMain call. Adding a word afterwards could move the strings and leave
    // argv dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    // The closing null is expected of an argv but is not counted in argc, which is why args.size()
    // is passed below: for /a /b it is 3, while argv holds 4 pointers.
    argv.push_back(nullptr);
    // A script set by the test is kept. The default one sends Escape only outside batch mode,
    // because a batch run has to end its dialog by itself, and an early cancel would stop its
    // jobs.
    if (!dialog.script) {
      dialog.script = [this] {
        if (!jobs_.BatchMode()) Dlg_Proc(kDialogHandle, WM_COMMAND, IDCANCEL, 0);
      };
    }
    ::testing::internal::CaptureStdout();
    // The form that takes a catalogue is used, so the catalogue still exists after the run and a
    // test can check what the shutdown left of it.
    const int status = WinMain(static_cast<int>(args.size()), argv.data(), dialog, catalogue_);
    stdout_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  // Atomic because the jobs write these on their own threads; the two scans of a check can run at
  // the same time.
  std::atomic<int> scans_{0};
  std::atomic<int> compares_{0};
  std::atomic<bool> compareFull_{false};
  std::string stdout_;
};

TEST_F(StartTest, CommandLineSelectsInteractiveOrBatchStartAndFullChecksums) {
  const std::string longWord(40000, 'x');
  // 32,765 bytes and a two-byte character: the cut stops before the character.
  const std::string straddling = std::string(32765, 'y') + "\xC3\xA9";
  struct Case {
    std::vector<std::string> words;
    // The directories that Jobs::CommandLine must hold after the run, which can differ from the
    // words given: a single directory is not taken over at all, and an overlong one is cut.
    std::string dirA;
    std::string dirB;
    bool full;
    // A batch run takes two directory words with the first not empty. So an empty A with /b opens
    // the window, though /b is still kept, while /a with an empty B runs as a batch.
    bool batch;
  };
  const Case cases[] = {
      {{}, "", "", false, false},
      {{"/only/one"}, "", "", false, false},
      {{"/a", "/b"}, "/a", "/b", false, true},
      {{"/a", "/b", "full"}, "/a", "/b", true, true},
      {{"/a", "/b", "FULL"}, "/a", "/b", true, true},
      {{"/a", "/b", "FuLl"}, "/a", "/b", true, true},
      {{"/a", "/b", "--full"}, "/a", "/b", true, true},
      {{"", "/b"}, "", "/b", false, false},
      {{"/a", ""}, "/a", "", false, true},
      {{longWord, "/b"}, std::string(32766, 'x'), "/b", false, true},
      {{straddling, "/b"}, std::string(32765, 'y'), "/b", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words).substr(0, 80));
    FakeDialog dialog(windows_, jobs_);
    // The counter belongs to the fixture and lives through all the cases, so without the reset the
    // second batch case would see 2.
    compares_ = 0;
    EXPECT_EQ(Run(c.words, dialog), 0);
    EXPECT_TRUE(dialog.endedWithoutTimeout);
    const CheckStart commandLine = jobs_.CommandLine();
    EXPECT_EQ(commandLine.directoryA, c.dirA);
    EXPECT_EQ(commandLine.directoryB, c.dirB);
    EXPECT_EQ(commandLine.full, c.full);
    EXPECT_EQ(jobs_.BatchMode(), c.batch);
    // An interactive start is closed without GO being pressed, so no comparison may have run.
    EXPECT_EQ(compares_.load(), c.batch ? 1 : 0);
    // Only a window start needs the display to answer.
    EXPECT_EQ(dialog.windowNeeded, std::optional<bool>(!c.batch));
    // compareFull_ is not reset between cases, so it says something about this case only when a
    // comparison ran in it.
    if (c.batch) {
      EXPECT_EQ(windows_.Get(IDC_DIR_A).text, c.dirA);
      EXPECT_EQ(windows_.Get(IDC_DIR_B).text, c.dirB);
      EXPECT_EQ(compareFull_.load(), c.full);
    }
    EXPECT_NE(LogFileText().find(":INN WinMain() Sondmark started !\n"), std::string::npos);
  }
}

// A wrong word runs nothing: above all a mistyped FULL, which would otherwise give a quick
// check where a full one was asked for.
TEST_F(StartTest, WrongCommandLineOrNoDisplayEndsAtOnceWithTwo) {
  struct Case {
    std::vector<std::string> words;
    // Whether DISPLAY is set for the run. Rows without one that still expect a message about their
    // options show that this message wins over the one about the missing display.
    bool display;
    std::string firstLine;  // of standard error
  };
  // The common tail of the messages about surplus words. It follows the quoted words, of which
  // there may be several, and a line feed inside a word is shown as \n so that the message stays
  // on one line.
  const std::string words = ": only FULL may follow the two directories";
  const Case cases[] = {
      {{"/a", "/b", "-full"}, true, "sondmark: unknown option '-f'"},  // -f is no option
      {{"--bogus"}, true, "sondmark: unknown option '--bogus'"},
      {{"/a", "/b", "--catalogue"}, true, "sondmark: option '--catalogue' needs a value"},
      {{"/a", "/b", "FUL"}, true, "sondmark: unexpected word 'FUL'" + words},
      {{"/a", "/b", "FULLY"}, true, "sondmark: unexpected word 'FULLY'" + words},
      {{"/a", "/b", "FULL", "extra"}, true, "sondmark: unexpected word 'extra'" + words},
      {{"/a", "/b", "--full", "FUL", "x\ny"},
       true,
       "sondmark: unexpected words 'FUL' 'x\\ny'" + words},
      {{"/a", "/b", "full", "--no-wait", "FULL"}, true, "sondmark: unexpected word 'FULL'" + words},
      {{"", "/b", "x"}, true, "sondmark: unexpected word 'x'" + words},
      {{"--check-catalogue", "/a", "/b", "FUL"}, true, "sondmark: unexpected word 'FUL'" + words},
      {{}, false, "sondmark: two directories are needed without a display"},
      {{"/a"}, false, "sondmark: two directories are needed without a display"},
      {{"", "/b"}, false, "sondmark: two directories are needed without a display"},
      {{"--hash-all"}, false, "sondmark: --hash-all needs a directory, or DIR_A and DIR_B"},
      {{"--hash-all", "/a", "/b", "FUL"}, true, "sondmark: unexpected word 'FUL'" + words},
      {{"--write-manifest", "-"},
       false,
       "sondmark: --write-manifest FILE needs one directory, DIR"},
      {{"--write-manifest", "-", "/a", "/b"},
       false,
       "sondmark: --write-manifest FILE needs one directory, DIR"},
      {{"--against", "m.txt", "/a", "/b"},
       false,
       "sondmark: --against FILE needs one directory, DIR_A (only FULL may follow it)"},
      {{"--against", "m.txt", "/a", "FUL"},
       false,
       "sondmark: --against FILE needs one directory, DIR_A (only FULL may follow it)"},
      {{"--against", "m.txt", "--write-manifest", "-", "/a"},
       false,
       "sondmark: --write-manifest and --against cannot be used together"},
      {{"--json", "--hash-all", "/a"},
       false,
       "sondmark: --json needs DIR_A and DIR_B, or --against FILE DIR_A"},
      {{"--json", "-0", "--against", "m.txt", "/a"},
       false,
       "sondmark: --json and -0 cannot be used together"},
      {{"--offline", "--exclude", "*.tmp", "/a", "/b"},
       true,
       "sondmark: --offline cannot go with --exclude or --one-file-system"},
      {{"--offline", "--hash-all", "/a", "/b"},
       true,
       "sondmark: --offline cannot go with --hash-all (which reads B)"},
      {{"--verify", "--against", "m.txt", "/a"},
       false,
       "sondmark: --verify cannot go with --write-manifest or --against"},
      {{"--offline", "/a", "/b", "FUL"}, true, "sondmark: unexpected word 'FUL'" + words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    if (!c.display) unsetenv("DISPLAY");
    FakeDialog dialog(windows_, jobs_);
    compares_ = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(c.words, dialog), 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // If there is no line end, find returns npos and substr yields the whole text, so the
    // comparison still shows what was printed.
    EXPECT_EQ(err.substr(0, err.find('\n')), c.firstLine);
    EXPECT_NE(err.find("\nUsage: sondmark [OPTION]... [DIR_A DIR_B [FULL]]\n"), std::string::npos)
        << err;
    // Together with the empty log below, this shows that the command line is turned down before
    // the log's start line and before the framework is touched.
    EXPECT_EQ(dialog.initialiseCalls, 0);
    EXPECT_EQ(compares_.load(), 0);
    EXPECT_EQ(scans_.load(), 0);
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(LogFileText(), "");
    // Puts back what SetUp gave, because the next case removes the variable only if it asks for no
    // display.
    setenv("DISPLAY", ":sondmark-test", 1);
  }
}

TEST_F(StartTest, BatchExitStatusTellsWhetherTheAnswerIsComplete) {
  struct Case {
    const char* name;
    // Gets the side being scanned, 0 for A and 1 for B, so that a case can make trouble on one
    // side alone.
    std::function<void(RunStatus&, int)> scan;
    int compareResult;
    bool batch;
    int status;
  };
  const Case cases[] = {
      {"clean batch", [](RunStatus&, int) {}, 0, true, 0},
      {"unreadable part of a tree",
       [](RunStatus& status, int side) {
         // Trouble on a single side is enough to turn the status from 0 to 2, even though the
         // comparison itself returns 0.
         if (side == 1) status.NoteTrouble();
       },
       0, true, 2},
      {"failed comparison statement", [](RunStatus&, int) {}, -1, true, 2},
      {"interactive run with trouble", [](RunStatus& status, int) { status.NoteTrouble(); }, 0,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobWork work;
    // The reference to c stays good for the whole run, as c is an element of cases, which outlives
    // the loop.
    work.scan = [&c](RunStatus& status, int side, std::string_view) { c.scan(status, side); };
    work.compare = [&c](std::string_view, std::string_view, bool) { return c.compareResult; };
    SetJobWorkForTesting(jobs_, work);
    FakeDialog dialog(windows_, jobs_);
    if (!c.batch) {
      // Run's default script would press Escape at once. Here GO must start the jobs first, and
      // they must have ended before the close, so that the trouble is noted and the status 0 is
      // really the interactive rule.
      dialog.script = [this] {
        Dlg_Proc(kDialogHandle, WM_COMMAND, IDC_GO, 0);
        // On a timeout ASSERT_TRUE returns from this script only, not from the test, and the
        // Escape below is then not sent.
        ASSERT_TRUE(WaitUntil([this] { return !jobs_.JobsRunning(); }));
        Dlg_Proc(kDialogHandle, WM_COMMAND, IDCANCEL, 0);
      };
    }
    EXPECT_EQ(
        Run(c.batch ? std::vector<std::string>{"/a", "/b"} : std::vector<std::string>{}, dialog),
        c.status);
  }
}

TEST_F(StartTest, ClosingDuringAScanStopsTheJobsBeforeShutdown) {
  JobWork work;
  std::atomic<int> started{0};
  // Each scan stays here until a stop is requested, so the run can end only if closing the dialog
  // really reaches both jobs.
  work.scan = [&](RunStatus&, int, std::string_view) {
    ++started;
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  work.compare = [](std::string_view, std::string_view, bool) { return 0; };
  SetJobWorkForTesting(jobs_, work);
  FakeDialog dialog(windows_, jobs_);
  dialog.script = [&] {
    // Waits until both scans are inside their loops; a close sent earlier could find a job that
    // had not started and would test something else.
    ASSERT_TRUE(WaitUntil([&] { return started == 2; }));
    // The close button, then the cancel command that the window layer sends after it.
    EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_CLOSE, 0, 0), 0);
    Dlg_Proc(kDialogHandle, WM_COMMAND, IDCANCEL, 0);
  };
  {
    // Plants a table so that the null found after the run proves that the shutdown released it.
    // The lock is held for this block only and is free again before Run starts.
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::make_unique<CArrayArraysStrings>(6);
  }
  // A check closed midway has no complete answer, so the batch run returns 2 although no scan
  // noted trouble.
  EXPECT_EQ(Run({"/a", "/b"}, dialog), 2);
  EXPECT_FALSE(jobs_.JobsRunning());
  std::vector<std::string> codes;
  for (const EndedJob& job : EndedJobsForTesting(jobs_))
    codes.push_back(job.kind + "=" + std::to_string(job.exitCode));
  // The two scans may end in either order, so the list is sorted before it is compared.
  std::sort(codes.begin(), codes.end());
  // -2 is the exit code of a scan that was stopped. There is no third entry, so the comparison did
  // not start after the stopped scans.
  EXPECT_EQ(codes, (std::vector<std::string>{"A=-2", "B=-2"}));
  EXPECT_EQ(ResultTable(), nullptr);
  EXPECT_EQ(CatalogueConnection(), nullptr);
  EXPECT_EQ(dialog.gdiDeletes, 2);
}

TEST_F(StartTest, FrameworkFailureGivesTheFatalMessageAndMinusOne) {
  FakeDialog dialog(windows_, jobs_);
  dialog.initialiseSucceeds = false;
  // Fails the test if the dialog is run after all. Being set, it also keeps Run from putting in
  // its default script.
  dialog.script = [] { ADD_FAILURE() << "the dialog must not run"; };
  EXPECT_EQ(Run({"/a", "/b"}, dialog), -1);
  const std::string fatal = "Fatal Error: MFC initialization failed";
  const auto at = stdout_.find(fatal);
  // Must end the test when nothing was found: npos plus the length of the text would wrap round to
  // a meaningless position for the substr below.
  ASSERT_NE(at, std::string::npos) << stdout_;
  // No line end of its own: the log line's tick prefix follows at once.
  const std::string after = stdout_.substr(at + fatal.size());
  EXPECT_TRUE(!after.empty() && after[0] >= '0' && after[0] <= '9') << after;
  EXPECT_NE(LogFileText().find(":\nERR WinMain() Sondmark Fatal Error: MFC initialization "
                               "failed !\n"),
            std::string::npos);
  EXPECT_EQ(scans_.load(), 0);
}

// A display that cannot be reached: the framework says why, and standard error gets that
// one line.
TEST_F(StartTest, FrameworkFailureSaysTheFrameworksReasonInOneLine) {
  FakeDialog dialog(windows_, jobs_);
  dialog.initialiseSucceeds = false;
  // Given without prefix or line end; WinMain adds both, which the exact comparison below checks.
  dialog.failureText = "cannot open a window on display ':99'";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run({}, dialog), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sondmark: cannot open a window on display ':99'\n");
  EXPECT_EQ(dialog.windowNeeded, std::optional<bool>(true));
}

TEST_F(StartTest, HelpAndVersionPrintAndReturnWithoutAWindowOrLog) {
  for (const std::string word : {"--version", "--help"}) {
    FakeDialog dialog(windows_, jobs_);
    EXPECT_EQ(Run({word}, dialog), 0);
    EXPECT_EQ(dialog.initialiseCalls, 0);
    if (word == "--version") {
      EXPECT_EQ(stdout_, "Sondmark 1.0.3.0\n");
    } else {
      // rfind with position 0 can match only at the very start, so nothing may be printed before
      // the usage.
      EXPECT_EQ(stdout_.rfind("Usage: sondmark [OPTION]... [DIR_A DIR_B [FULL]]\n", 0), 0u)
          << stdout_;
    }
  }
  EXPECT_EQ(LogFileText(), "");
}

TEST_F(StartTest, ShutdownFreesTheResultTableAndClosesTheCatalogue) {
  ASSERT_EQ(OpenCatalogue(), 0);
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable() = std::make_unique<CArrayArraysStrings>(6);
  }
  EXPECT_EQ(ShutdownCatalogue(), 0);
  EXPECT_EQ(ResultTable(), nullptr);
  EXPECT_EQ(CatalogueConnection(), nullptr);
  // SQLite starts again on the next open.
  EXPECT_EQ(OpenCatalogue(), 0);
  // A connection after the shutdown shows that ShutdownCatalogue leaves the process able to open
  // the catalogue again.
  EXPECT_NE(CatalogueConnection(), nullptr);
}

// A whole batch run with the real scans and comparison: from the command line through
// the dialog's start, GO, both scans and the comparison to the dialog's end.
TEST_F(StartTest, BatchRunReportsTheUnmatchedFilesAndExits) {
  // An empty JobWork takes out the counters that SetUp installed, so the real work runs on the
  // trees made below.
  SetJobWorkForTesting(jobs_, {});
  testing::TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  testing::WriteFile(a + "/kept.txt", "kept content", 1600000000);
  // Has the same content as renamed.txt in B under another directory and name, so it must count as
  // found: files are matched by content, not by path.
  testing::WriteFile(a + "/sub/moved.txt", "moved content", 1600000001);
  testing::WriteFile(a + "/lost one.txt", "nowhere in B", 1600000002);
  // Has no partner in B either, yet the report must count 1 file and not 2: an empty file is not
  // reported as missing.
  testing::WriteFile(a + "/empty.txt", "");
  testing::WriteFile(b + "/kept.txt", "kept content", 1600000000);
  testing::WriteFile(b + "/elsewhere/renamed.txt", "moved content", 1600000001);

  FakeDialog dialog(windows_, jobs_);
  EXPECT_EQ(Run({a, b, "FULL"}, dialog), 0);
  EXPECT_TRUE(dialog.endedWithoutTimeout);
  // The batch run ends its dialog through the cancel command by itself; no Escape was sent by
  // Run's script.
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_NE(stdout_.find("\nFound 1 files in A not anywhere in B:\n\nFILEFOUND 0: \"" + a +
                         "/lost one.txt\"\n"),
            std::string::npos)
      << stdout_;
  EXPECT_EQ(stdout_.find("FILEFOUND 1:"), std::string::npos);
  EXPECT_NE(testing::ReadFile(SettingsPath()).find("PathDirB=" + b + "\n"), std::string::npos);
  EXPECT_EQ(CatalogueConnection(), nullptr);

  // A directory of B that cannot be read leaves the answer incomplete.
  std::string unreadable = trees.Sub("no such directory");
  // Root can read a directory whatever its mode, so chmod 000 would cause no trouble there; a path
  // that does not exist is used instead.
  if (geteuid() != 0) {
    unreadable = b;
    testing::RunCommand("mkdir -p '" + b + "/locked' && chmod 000 '" + b + "/locked'");
  }
  FakeDialog again(windows_, jobs_);
  // The missing file alone does not raise the status, as the first run returned 0 with it. The 2
  // comes from the part of B that could not be read.
  EXPECT_EQ(Run({a, unreadable}, again), 2);
  EXPECT_TRUE(again.endedWithoutTimeout);
}

using StartDeathTest = AppTest;

// The body runs in a child process, so closing standard output there leaves the test program's own
// intact. The child exits with 0 only if descriptor 1 is open after AttachBatchConsole and the
// next open gets another number; the message is matched against its standard error.
TEST_F(StartDeathTest, BatchConsoleWithoutStandardOutputKeepsDescriptorOneTaken) {
  // The threadsafe style starts the test program afresh for the child instead of going on from a
  // bare fork, which could inherit locks held by other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetMessageBoxHandler(nullptr);
        close(STDOUT_FILENO);
        AttachBatchConsole();
        // A file opened now must not become standard output.
        const int fd = open("/dev/null", O_RDONLY);
        std::_Exit(fcntl(STDOUT_FILENO, F_GETFD) != -1 && fd != STDOUT_FILENO ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Could not attach to parent console - allocating console");
}

}  // namespace
}  // namespace sondmark
