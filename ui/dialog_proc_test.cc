// Tests of the dialog procedure: the start, GO and its probe file, pick, swap, drops,
// Clear DB, the copy buttons, Enter and Escape, the close button, and the settings file.
#include "ui/dialog_proc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <thread>

#include "app/jobs.h"
#include "app/jobs_testing.h"
#include "app/start.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_guard.h"
#include "catalogue/catalogue_testing.h"
#include "platform/log.h"
#include "platform/stop.h"
#include "platform/unique_fd.h"
#include "testing/fake_dialog.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::AppTest;
using testing::FakeDialog;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteFile;

class DialogTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The dialog's layout is the one of the jobs' hooks, as after the dialog's start.
    dialog_.layout = layout_;
    dialog_.Install();
    JobWork work;
    work.scan = [](RunStatus&, int, std::string_view) {};
    work.compare = [](std::string_view, std::string_view, bool) { return 0; };
    SetJobWorkForTesting(jobs_, work);
  }

  // Sends a button press as the window layer would, with the control id in wParam. Dlg_Proc
  // answers 1 for WM_COMMAND whatever the handler did, so the result says nothing about success.
  std::intptr_t Command(int id) { return Dlg_Proc(kDialogHandle, WM_COMMAND, id, 0); }

  FakeDialog dialog_{windows_, jobs_};
};

TEST_F(DialogTest, InteractiveStartSetsTheTitleAndReadsTheSettings) {
  WriteFile(SettingsPath(), "[RuzIrudAdiv]\nPathDirA=/saved/a\nPathDirB=/saved/b\n");
  EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_INITDIALOG, 0, 0), 0);
  EXPECT_EQ(windows_.Get(kDialogHandle).text, "Sondmark - Version 1.0.3.0");
  EXPECT_EQ(ResultsListWindow.load(), IDC_RESULTS);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/saved/a");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/saved/b");
  EXPECT_FALSE(jobs_.BatchMode());
  EXPECT_FALSE(jobs_.JobsRunning());
}

TEST_F(DialogTest, FirstRunWithoutSettingsStartsWithEmptyBoxesAndNoError) {
  // The old text shows that ReadSettings writes both boxes even when the file is missing: the load
  // fails, its two strings stay empty, and those are set.
  windows_.SetText(IDC_DIR_A, "stale");
  Dlg_Proc(kDialogHandle, WM_INITDIALOG, 0, 0);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "");
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(DialogTest, BatchStartFillsTheBoxesAndPressesGo) {
  CheckStart commandLine;
  commandLine.directoryA = "/cmd/a";
  commandLine.directoryB = "/cmd/b";
  commandLine.full = true;
  jobs_.SetCommandLine(commandLine);
  WriteFile(SettingsPath(), "[RuzIrudAdiv]\nPathDirA=/saved/a\n");
  Dlg_Proc(kDialogHandle, WM_INITDIALOG, 0, 0);
  EXPECT_TRUE(jobs_.BatchMode());
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/cmd/a");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/cmd/b");
  EXPECT_TRUE(windows_.Get(IDC_FULL_CHECKSUMS).checked);
  // GO ran: the comparison ends the dialog through the cancel path, which saves the
  // command line's directories as the new settings.
  ASSERT_TRUE(dialog_.WaitEnded());
  EXPECT_EQ(dialog_.Result(), IDCANCEL);
  ASSERT_TRUE(WaitUntil([this] { return !jobs_.JobsRunning(); }));
  EXPECT_EQ(ReadFile(SettingsPath()), "[RuzIrudAdiv]\nPathDirA=/cmd/a\nPathDirB=/cmd/b\n");
}

TEST_F(DialogTest, EachGoAppendsTheProbeLogsAndEmptiesTheResultsList) {
  windows_.ListAppendRows(IDC_RESULTS, {{"/d/", "f", "1"}});
  ResultsListWindow = IDC_RESULTS;
  EXPECT_EQ(Command(IDC_GO), 1);
  ASSERT_TRUE(WaitUntil([this] { return !jobs_.JobsRunning(); }));
  EXPECT_TRUE(windows_.Get(IDC_RESULTS).rows.empty());
  Command(IDC_GO);
  ASSERT_TRUE(WaitUntil([this] { return !jobs_.JobsRunning(); }));
  const std::string probe = AppDataFolder() + "/New Doc.txt";
  EXPECT_EQ(ReadFile(probe), "hello from Sondmarkhello from Sondmark");
  const std::string log = LogFileText();
  const auto wrote = log.find(":Wrote to " + probe + "\n");
  const auto inn = log.find(":INN IDC_GO\n");
  const auto scan = log.find(":DoScanDir()\n");
  const auto out = log.find(":OUT IDC_GO\n");
  ASSERT_NE(wrote, std::string::npos) << log;
  ASSERT_NE(out, std::string::npos) << log;
  EXPECT_LT(wrote, inn);
  EXPECT_LT(inn, scan);
  EXPECT_LT(scan, out);
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(DialogTest, ProbeThatCannotBeWrittenShowsItsBoxAndGoGoesOn) {
  testing::RunCommand("mkdir -p '" + AppDataFolder() + "/New Doc.txt'");
  Command(IDC_GO);
  ASSERT_TRUE(WaitUntil([this] { return !jobs_.JobsRunning(); }));
  EXPECT_EQ(MessageBoxes(), (std::vector<std::string>{"here: could not write local file"}));
  EXPECT_NE(LogFileText().find(":OUT IDC_GO\n"), std::string::npos);
}

TEST_F(DialogTest, PickStartsInTheBoxFolderAndSetsTheBoxOnlyWhenConfirmed) {
  windows_.SetText(IDC_DIR_A, "/start/a");
  windows_.SetText(IDC_DIR_B, "/start/b");
  dialog_.pickAnswer = "/chosen";
  Command(IDC_PICK_B);
  // An empty answer stands for a cancelled picker. OnPick then leaves the box alone, so A keeps
  // its start folder while B has taken the chosen one.
  dialog_.pickAnswer.reset();
  Command(IDC_PICK_A);
  EXPECT_EQ(dialog_.pickStarts, (std::vector<std::string>{"/start/b", "/start/a"}));
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/start/a");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/chosen");
}

TEST_F(DialogTest, SwapExchangesTheBoxesAlsoWithOneEmpty) {
  windows_.SetText(IDC_DIR_A, "/only/a");
  windows_.SetText(IDC_DIR_B, "");
  // OnSwap reads both boxes before it sets either. Setting A first and reading it afterwards would
  // lose "/only/a". The second swap brings back the starting state.
  Command(IDC_SWAP);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/only/a");
  Command(IDC_SWAP);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/only/a");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "");
}

TEST_F(DialogTest, DropAcceptsExactlyOneExistingDirectory) {
  TempDir drops;
  WriteFile(drops.Sub("file.txt"), "x");
  testing::RunCommand("mkdir -p '" + drops.Sub("one") + "' '" + drops.Sub("two") + "'");
  // One slash and PATH_MAX letters make PATH_MAX + 1 bytes. The check refuses from PATH_MAX
  // upwards, because the terminating zero needs a byte as well.
  const std::string tooLong = "/" + std::string(PATH_MAX, 'd');
  struct Case {
    const char* name;
    WindowHandle box;
    std::vector<std::string> paths;
    bool accepted;
  };
  const Case cases[] = {
      {"one directory on A", IDC_DIR_A, {drops.Sub("one")}, true},
      {"one directory on B", IDC_DIR_B, {drops.Sub("two")}, true},
      {"two directories", IDC_DIR_A, {drops.Sub("one"), drops.Sub("two")}, false},
      {"one file", IDC_DIR_A, {drops.Sub("file.txt")}, false},
      {"missing path", IDC_DIR_A, {drops.Sub("gone")}, false},
      {"nothing", IDC_DIR_A, {}, false},
      {"path past the system limit", IDC_DIR_A, {tooLong}, false},
      {"not a directory box", IDC_LOG, {drops.Sub("one")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the text for each case removes the path an earlier accepted drop left, so a
    // refused drop can be seen to change nothing.
    windows_.SetText(c.box, "before");
    EXPECT_EQ(AcceptDroppedFolder(c.box, c.paths), c.accepted);
    // front() is evaluated only for an accepted case; the case without paths has no first element
    // to read.
    EXPECT_EQ(windows_.Get(c.box).text, c.accepted ? c.paths.front() : "before");
  }
}

TEST_F(DialogTest, ClearDbBeforeTheFirstGoOpensTheCatalogueAndDeletesTheRows) {
  ASSERT_EQ(OpenCatalogue(), 0);
  ASSERT_EQ(ExecuteOnce("INSERT INTO files (dirpath, filename, size) VALUES ('/d/', 'f', 1)"),
            SQLITE_DONE);
  // The row stays on disk while the connection goes, which puts OnClearDb in its state before a
  // first GO: it has to open the catalogue itself.
  CloseCatalogue();
  const std::string before = LogFileText();

  Command(IDC_CLEAR_DB);
  // The open in the preparation also logged its line. Cutting the earlier text off leaves what
  // Clear DB wrote, so the order check cannot match the older entry.
  const std::string log = LogFileText().substr(before.size());
  const auto opened = log.find(":Opened database file OK '");
  const auto empty = log.find(":DB Empty\n");
  ASSERT_NE(opened, std::string::npos) << log;
  ASSERT_NE(empty, std::string::npos) << log;
  EXPECT_LT(opened, empty);
  // OnClearDb leaves its connection open, so this query runs on it without another OpenCatalogue.
  auto rows = RunQuery("SELECT count(*) FROM files");
  ASSERT_EQ(rows->GetSize(), 1u);
  EXPECT_EQ(rows->Cell(0, 0), "0");
}

TEST_F(DialogTest, ClearDbClaimsNothingWhenTheCatalogueCannotBeOpened) {
  // A catalogue file that is no database is moved aside and a new one made: emptying that
  // one is true to say.
  WriteFile(CataloguePath(), std::string(4096, 'j'));
  Command(IDC_CLEAR_DB);
  EXPECT_NE(LogFileText().find(":DB Empty\n"), std::string::npos) << LogFileText();
  EXPECT_NE(LogFileText().find(" is damaged (file is not a database): moved aside as "),
            std::string::npos);

  // Without a folder for the catalogue (its place lies under a file) nothing can be
  // opened, and nothing is claimed.
  const std::string before = LogFileText();
  // The first half left a connection open. OnClearDb would use it and empty that catalogue without
  // an open, so it has to go first.
  CloseCatalogue();
  ResetCatalogueForTesting();
  const std::string blocker = home_.Sub("blocker");
  WriteFile(blocker, "a file, not a folder");
  // HOME now names a regular file, so no data folder can be made below it, not even by root.
  setenv("HOME", blocker.c_str(), 1);
  Command(IDC_CLEAR_DB);
  setenv("HOME", home_.path().c_str(), 1);
  EXPECT_EQ(CatalogueConnection(), nullptr);
  // Only the new part of the log counts, since the first half rightly logged "DB Empty".
  EXPECT_EQ(LogFileText().substr(before.size()).find("DB Empty"), std::string::npos)
      << LogFileText();
}

// The lock file held by another program: a second open file description of it, which
// flock treats as another holder even within this process.
UniqueFd HoldCheckLock() {
  UniqueFd fd(open((CataloguePath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

std::string RowCount() {
  auto rows = RunQuery("SELECT count(*) FROM files");
  return rows->GetSize() == 1 ? std::string(rows->Cell(0, 0)) : "(no answer)";
}

// Clear DB pressed while the window's check runs (its scans have filled the catalogue,
// its comparison is about to read it) deletes nothing: the check still finds exactly the
// one file of A without a copy. Once the check has ended, Clear DB empties the catalogue
// and lets the check lock go.
TEST_F(DialogTest, ClearDbDuringTheWindowsCheckLeavesTheCatalogueAndTheAnswerAlone) {
  TempDir trees;
  const std::string a = trees.Sub("A");
  const std::string b = trees.Sub("B");
  WriteFile(a + "/kept.txt", "kept content", 1600000000);
  WriteFile(a + "/lost.txt", "nowhere in B", 1600000001);
  WriteFile(b + "/copy of kept.txt", "kept content", 1600000000);
  std::atomic<bool> comparing{false};
  std::atomic<bool> releaseCompare{false};
  std::atomic<int> found{-9};
  JobWork work;  // the real scans, then the real comparison once released
  work.compare = [&](std::string_view dirA, std::string_view dirB, bool full) {
    comparing = true;
    while (!releaseCompare && !StopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    found = FindUnmatchedFiles(run_, dirA, dirB, full);
    return found.load();
  };
  SetJobWorkForTesting(jobs_, work);
  windows_.SetText(IDC_DIR_A, a);
  windows_.SetText(IDC_DIR_B, b);
  windows_.SetChecked(IDC_FULL_CHECKSUMS, true);

  Command(IDC_GO);
  ASSERT_TRUE(WaitUntil([&] { return comparing.load(); }));
  ASSERT_EQ(RowCount(), "3");
  Command(IDC_CLEAR_DB);
  EXPECT_EQ(RowCount(), "3");
  EXPECT_NE(windows_.Get(IDC_LOG).text.find(kClearDbWhileChecking), std::string::npos)
      << windows_.Get(IDC_LOG).text;
  EXPECT_EQ(LogFileText().find(":DB Empty"), std::string::npos);

  releaseCompare = true;
  ASSERT_TRUE(WaitUntil([this] { return !jobs_.JobsRunning(); }));
  EXPECT_EQ(found.load(), 1);
  {
    std::lock_guard lock(ResultTableLock());
    ASSERT_TRUE(ResultTable());
    ASSERT_EQ(ResultTable()->GetSize(), 1u);
    EXPECT_EQ(ResultTable()->Cell(0, 2), "lost.txt");
  }
  EXPECT_FALSE(CatalogueLockedForCheck());

  Command(IDC_CLEAR_DB);
  EXPECT_EQ(RowCount(), "0");
  EXPECT_NE(LogFileText().find(":DB Empty\n"), std::string::npos);
  EXPECT_FALSE(CatalogueLockedForCheck());
}

// While another program's check holds the catalogue's check lock, Clear DB says so and
// deletes nothing, with the catalogue open or not yet opened; once the lock is free it
// takes it for the delete and lets it go again, so that the other program's next check
// is not kept waiting.
TEST_F(DialogTest, ClearDbLeavesTheCatalogueAloneWhileAnotherCheckHoldsTheLock) {
  ASSERT_EQ(OpenCatalogue(), 0);
  ASSERT_EQ(ExecuteOnce("INSERT INTO files (dirpath, filename, size) VALUES ('/d/', 'f', 1)"),
            SQLITE_DONE);
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open ? "catalogue open" : "catalogue not yet opened");
    if (!open) CloseCatalogue();
    windows_.SetText(IDC_LOG, "");
    UniqueFd other = HoldCheckLock();
    Command(IDC_CLEAR_DB);
    EXPECT_NE(windows_.Get(IDC_LOG).text.find(kClearDbWhileOtherCheck), std::string::npos)
        << windows_.Get(IDC_LOG).text;
    EXPECT_EQ(CatalogueConnection() != nullptr, open);
    EXPECT_FALSE(CatalogueLockedForCheck());
    EXPECT_EQ(LogFileText().find(":DB Empty"), std::string::npos);
    if (open) {
      EXPECT_EQ(RowCount(), "1");
      continue;
    }
    ASSERT_EQ(OpenCatalogue(), 0);
    EXPECT_EQ(RowCount(), "1");

    other.Reset();
    Command(IDC_CLEAR_DB);
    EXPECT_EQ(RowCount(), "0");
    EXPECT_FALSE(CatalogueLockedForCheck());
    UniqueFd after = HoldCheckLock();  // free again for another program's check
  }
}

// A result table with rows in the order the list shows them.
void FillResultTable() {
  auto table = std::make_unique<CArrayArraysStrings>(6);
  table->AppendRow({"1", "/a/x/", "one.txt", "10", "", "1"});
  table->AppendRow({"2", "/a/", "two words.txt", "20", "", "2"});
  table->AppendRow({"3", "/a/y", "three", "30", "", "3"});
  std::lock_guard lock(ResultTableLock());
  ResultTable() = std::move(table);
}

TEST_F(DialogTest, CopyButtonsPutFullPathsInListOrderOnTheClipboard) {
  FillResultTable();
  layout_->SetListShowsTable(true);
  dialog_.selected = {2, 0};
  Command(IDC_COPY_SELECTED);
  EXPECT_EQ(dialog_.clipboard, "/a/x/one.txt\n/a/y/three");
  Command(IDC_COPY_ALL);
  EXPECT_EQ(dialog_.clipboard, "/a/x/one.txt\n/a/two words.txt\n/a/y/three");

  // A re-sort reorders the table in place; the copies follow the new order.
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable()->SortRows([](std::uint32_t a, std::uint32_t b) { return a > b; });
  }
  dialog_.selected = {0};
  Command(IDC_COPY_SELECTED);
  EXPECT_EQ(dialog_.clipboard, "/a/y/three");
}

TEST_F(DialogTest, CopyButtonsCopyNothingWhileTheListShowsNoRows) {
  FillResultTable();
  layout_->SetListShowsTable(true);
  dialog_.selected = {};
  Command(IDC_COPY_SELECTED);
  EXPECT_FALSE(dialog_.clipboard.has_value());
  // GO empties the list; the previous table is still held while the scans run.
  JobWork work;
  work.scan = [](RunStatus&, int, std::string_view) {
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  SetJobWorkForTesting(jobs_, work);
  Command(IDC_GO);
  dialog_.selected = {0, 1};
  Command(IDC_COPY_ALL);
  Command(IDC_COPY_SELECTED);
  EXPECT_FALSE(dialog_.clipboard.has_value());
  // A header click shows the held table again; then it can be copied.
  const ColumnClick click{0};
  Dlg_Proc(kDialogHandle, WM_NOTIFY, IDC_RESULTS, LVN_COLUMNCLICK, &click);
  Command(IDC_COPY_SELECTED);
  EXPECT_TRUE(dialog_.clipboard.has_value());
  jobs_.StopAllJobs();
  dialog_.clipboard.reset();
  {
    std::lock_guard lock(ResultTableLock());
    ResultTable().reset();
  }
  layout_->SetListShowsTable(true);
  Command(IDC_COPY_ALL);
  EXPECT_FALSE(dialog_.clipboard.has_value());
}

TEST_F(DialogTest, EnterDoesNothingAndEscapeClosesWithTheSettingsSaved) {
  windows_.SetText(IDC_DIR_A, "/typed/a");
  windows_.SetText(IDC_DIR_B, "/typed/b");
  EXPECT_EQ(Command(IDOK), 1);
  EXPECT_FALSE(dialog_.Ended());
  EXPECT_FALSE(DialogClosing().load());
  EXPECT_EQ(access(SettingsPath().c_str(), F_OK), -1);

  EXPECT_EQ(Command(IDCANCEL), 1);
  EXPECT_TRUE(dialog_.Ended());
  EXPECT_EQ(dialog_.Result(), IDCANCEL);
  EXPECT_TRUE(DialogClosing().load());
  EXPECT_EQ(dialog_.gdiDeletes, 1);
  EXPECT_EQ(ReadFile(SettingsPath()),
            "[RuzIrudAdiv]\nPathDirA=/typed/a\nPathDirB=/typed/b\nFullChecksums=0\n");
}

TEST_F(DialogTest, CloseButtonMarksClosingAndLeavesTheCancelToTheWindowLayer) {
  EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(DialogClosing().load());
  EXPECT_EQ(dialog_.gdiDeletes, 1);
  EXPECT_FALSE(dialog_.Ended());
  EXPECT_EQ(access(SettingsPath().c_str(), F_OK), -1);
  // Nothing is logged any more once closing has begun.
  const std::string before = LogFileText();
  WriteLog(kNoWindow, "%s", "after close\n");
  EXPECT_EQ(LogFileText(), before);
}

TEST_F(DialogTest, MinimumTrackingSizeAndColumnClicks) {
  MinMaxInfo info;
  // The structure's address travels as an integer and Dlg_Proc casts it back. The answer is 0 even
  // though the sizes were filled in.
  EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_GETMINMAXINFO, 0, reinterpret_cast<std::intptr_t>(&info)),
            0);
  EXPECT_EQ(info.minTrackWidth, 800);
  EXPECT_EQ(info.minTrackHeight, 300);

  const ColumnClick click{1};
  EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_NOTIFY, IDC_RESULTS, LVN_COLUMNCLICK, &click), 1);
  // A header click counts only with the right control and the right code. These calls change one
  // of them at a time, and the last sends a message Dlg_Proc has no case for.
  EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_NOTIFY, IDC_LOG, LVN_COLUMNCLICK, &click), 0);
  EXPECT_EQ(Dlg_Proc(kDialogHandle, WM_NOTIFY, IDC_RESULTS, -3, &click), 0);
  EXPECT_EQ(Dlg_Proc(kDialogHandle, 0x0200, 0, 0), 0);
}

// ---- the settings file -----------------------------------------------------------

TEST_F(DialogTest, SettingsKeepForeignSectionsKeysAndComments) {
  // PathDirA is present and PathDirB is not, so one save has to replace a value and add a key
  // between lines that must stay.
  const std::string original = "; written by hand\n"
                               "[Other]\n"
                               "; about the key\n"
                               "Key=Value\n"
                               "\n"
                               "[RuzIrudAdiv]\n"
                               "; the last pair\n"
                               "PathDirA=/old/a\n"
                               "Extra=kept\n";
  WriteFile(SettingsPath(), original);
  windows_.SetText(IDC_DIR_A, "/new/a");
  // The blank at the end makes the writer put this value in quotes; unquoted, it would be trimmed
  // when read back.
  windows_.SetText(IDC_DIR_B, "/new/b ");
  WriteSettings(kDialogHandle);
  const std::string written = ReadFile(SettingsPath());
  for (const char* kept : {"; written by hand\n", "[Other]\n", "; about the key\nKey=Value\n",
                           "; the last pair\n", "Extra=kept\n"}) {
    EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
  }
  EXPECT_NE(written.find("PathDirA=/new/a\n"), std::string::npos) << written;
  // The old value must be gone, not merely followed by a second PathDirA line.
  EXPECT_EQ(written.find("/old/a"), std::string::npos) << written;

  // The boxes are emptied first, so the texts checked below can only have come from the file.
  windows_.SetText(IDC_DIR_A, "");
  windows_.SetText(IDC_DIR_B, "");
  ReadSettings(kDialogHandle);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/new/a");
  // Blanks at the ends of a path survive the round trip.
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/new/b ");
}

// The settings live in the configuration folder ($XDG_CONFIG_HOME/sondmark when that is
// absolute, else ~/.config/sondmark). A file in the current directory, where earlier
// versions kept it, is read only while the configuration folder holds none, and is never
// written.
TEST_F(DialogTest, TheWindowsPlaceAndFullChecksumsAreRememberedBesideTheDirectories) {
  windows_.SetText(IDC_DIR_A, "/typed/a");
  windows_.SetText(IDC_DIR_B, "/typed/b");
  windows_.SetChecked(IDC_FULL_CHECKSUMS, true);
  dialog_.placement = WindowPlacement{40, -20, 1100, 700};
  EXPECT_EQ(Command(IDCANCEL), 1);
  EXPECT_EQ(ReadFile(SettingsPath()),
            "[RuzIrudAdiv]\nPathDirA=/typed/a\nPathDirB=/typed/b\nFullChecksums=1\n"
            "WindowX=40\nWindowY=-20\nWindowWidth=1100\nWindowHeight=700\n");
  // Read back at the next start.
  windows_.SetChecked(IDC_FULL_CHECKSUMS, false);
  ReadSettings(kDialogHandle);
  EXPECT_TRUE(windows_.IsChecked(IDC_FULL_CHECKSUMS));
  ASSERT_TRUE(dialog_.restored.has_value());
  EXPECT_EQ(dialog_.restored->x, 40);
  EXPECT_EQ(dialog_.restored->y, -20);
  EXPECT_EQ(dialog_.restored->width, 1100);
  EXPECT_EQ(dialog_.restored->height, 700);
  // A batch run's FULL and window are its own: the file keeps the window's keys.
  jobs_.SetBatchMode(true);
  windows_.SetChecked(IDC_FULL_CHECKSUMS, false);
  dialog_.placement = WindowPlacement{0, 0, 900, 500};
  WriteSettings(kDialogHandle);
  jobs_.SetBatchMode(false);
  const std::string kept = ReadFile(SettingsPath());
  EXPECT_NE(kept.find("FullChecksums=1\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("WindowWidth=1100\n"), std::string::npos) << kept;
}

TEST_F(DialogTest, SettingsLiveInTheConfigurationFolderAndAreMigratedFromTheCurrentOne) {
  const std::string inCwd = cwd_.Sub("Ziravezoza.ini");
  const std::string old = "[RuzIrudAdiv]\nPathDirA=/old/a\nPathDirB=/old/b\n";
  WriteFile(inCwd, old);
  ReadSettings(kDialogHandle);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/old/a");
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/old/b");

  windows_.SetText(IDC_DIR_A, "/new/a");
  WriteSettings(kDialogHandle);
  EXPECT_EQ(ReadFile(SettingsPath()),
            "[RuzIrudAdiv]\nPathDirA=/new/a\nPathDirB=/old/b\nFullChecksums=0\n");
  EXPECT_EQ(ReadFile(inCwd), old);
  // From now on the configuration folder's file is the one read.
  ReadSettings(kDialogHandle);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, "/new/a");
  // A relative directory is kept as the absolute path it stands for here.
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  windows_.SetText(IDC_DIR_B, "rel/../b");
  WriteSettings(kDialogHandle);
  ReadSettings(kDialogHandle);
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, std::string(here) + "/b");
  windows_.SetText(IDC_DIR_B, "/old/b");

  // An absolute XDG_CONFIG_HOME holds the folder; a relative one is ignored.
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  windows_.SetText(IDC_DIR_A, "/xdg/a");
  WriteSettings(kDialogHandle);
  EXPECT_EQ(ReadFile(config.Sub("sondmark/Ziravezoza.ini")),
            "[RuzIrudAdiv]\nPathDirA=/xdg/a\nPathDirB=/old/b\nFullChecksums=0\n");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  windows_.SetText(IDC_DIR_A, "/home/a");
  WriteSettings(kDialogHandle);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_NE(ReadFile(SettingsPath()).find("PathDirA=/home/a\n"), std::string::npos);
  EXPECT_EQ(access(cwd_.Sub("relative").c_str(), F_OK), -1);
  EXPECT_EQ(ReadFile(inCwd), old);
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(DialogTest, SettingsThatCannotBeSavedAreReported) {
  // A folder where the file should be can be neither read nor written.
  ASSERT_TRUE(std::filesystem::create_directories(SettingsPath()));
  windows_.SetText(IDC_DIR_A, "/new/a");
  WriteSettings(kDialogHandle);
  std::vector<std::string> boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Sondmark: The directories were not saved to " + SettingsPath(), 0), 0u)
      << boxes[0];
  rmdir(SettingsPath().c_str());

  // Without a home there is no configuration folder, and nothing goes anywhere else.
  const std::string home = home_.path();
  unsetenv("HOME");
  WriteSettings(kDialogHandle);
  setenv("HOME", home.c_str(), 1);
  boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].rfind("Sondmark: The directories were not saved to Ziravezoza.ini: there "
                           "is no folder for it (set HOME or XDG_CONFIG_HOME)",
                           0),
            0u)
      << boxes[1];
  EXPECT_EQ(access(cwd_.Sub("Ziravezoza.ini").c_str(), F_OK), -1);
}

TEST_F(DialogTest, SettingsKeepUnusualNamesByteForByteAndRefuseLineBreaks) {
  // The name mixes bytes that are not valid UTF-8 with characters that have a meaning in INI
  // files: semicolon, equals sign and brackets. The settings are read and written without text
  // conversion, so the bytes must come back unchanged.
  const std::string odd = "/d/\xFF\xFEnot utf8/semi;colon=eq [x]";
  windows_.SetText(IDC_DIR_A, odd);
  windows_.SetText(IDC_DIR_B, "/ok/b");
  WriteSettings(kDialogHandle);
  // A box text with a line break would add lines of its own to the file.
  windows_.SetText(IDC_DIR_B, "/x\nPathDirA=/injected");
  // The second save skips PathDirB because of the line break, and the key keeps "/ok/b" from the
  // first save.
  WriteSettings(kDialogHandle);
  windows_.SetText(IDC_DIR_A, "");
  windows_.SetText(IDC_DIR_B, "");
  ReadSettings(kDialogHandle);
  EXPECT_EQ(windows_.Get(IDC_DIR_A).text, odd);
  EXPECT_EQ(windows_.Get(IDC_DIR_B).text, "/ok/b");
  EXPECT_EQ(ReadFile(SettingsPath()).find("injected"), std::string::npos);
}

TEST_F(DialogTest, SettingsFileThatCannotBeReadIsNotOverwritten) {
  if (geteuid() == 0) GTEST_SKIP() << "access rights do not bind root";
  WriteFile(SettingsPath(), "[Other]\nKey=Value\n");
  chmod(SettingsPath().c_str(), 0200);
  windows_.SetText(IDC_DIR_A, "/a");
  WriteSettings(kDialogHandle);
  chmod(SettingsPath().c_str(), 0600);
  EXPECT_EQ(ReadFile(SettingsPath()), "[Other]\nKey=Value\n");
  // The user hears that the directories were not kept.
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_NE(MessageBoxes()[0].find("not saved to " + SettingsPath() + ": could not read it"),
            std::string::npos);
}

}  // namespace
}  // namespace sondmark
