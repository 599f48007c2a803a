// Tests of the log: the line format, the one-time announcement, the log pane's trimming,
// the silence after close, literal "%" in messages, cut lines and ReportLastError.
#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <regex>
#include <thread>

#include "platform/log_testing.h"
#include "testing/test_env.h"
#include "ui/controls.h"

namespace sondmark {
namespace {

using testing::SondmarkTest;

class LogTest : public SondmarkTest {};

TEST_F(LogTest, LineWithoutTargetGoesToFileOnlyWithTickPrefix) {
  ::testing::internal::CaptureStdout();
  WriteLog(kNoWindow, "%s", "DoScanDir()\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(LogFileText(), std::regex("[0-9]+:DoScanDir\\(\\)\n")))
      << LogFileText();
  EXPECT_EQ(out, LogFileText());
  EXPECT_EQ(windows_.Get(IDC_LOG).text, "");
}

TEST_F(LogTest, FirstWindowedCallAnnouncesTheFileOnce) {
  ::testing::internal::CaptureStdout();
  WriteLog(IDC_LOG, "%s", "first\n");
  WriteLog(IDC_LOG, "%s", "second\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string path = LogFilePath();
  // The file: the caller's line, then the location line, then the next line.
  const std::regex file("[0-9]+:first\n[0-9]+:\n\nLog file Location: " + path +
                        "\n\n[0-9]+:second\n");
  EXPECT_TRUE(std::regex_match(LogFileText(), file)) << LogFileText();
  // The window and the console: the location line first, then the caller's line with
  // the location tail.
  const std::string tail = " \nLOG FILE LOCATION: " + path + "\n\n";
  const std::regex window("[0-9]+:\n\nLog file Location: " + path + "\n\n[0-9]+:first\n" + tail +
                          "[0-9]+:second\n");
  EXPECT_TRUE(std::regex_match(windows_.Get(IDC_LOG).text, window)) << windows_.Get(IDC_LOG).text;
  EXPECT_EQ(windows_.Get(IDC_LOG).limit, 20000u);
  EXPECT_EQ(out.rfind("The full path name is:  " + path + "\n", 0), 0u) << out;
}

TEST_F(LogTest, AnnouncementToTheDialogReachesNoEditBox) {
  WriteLog(kDialogHandle, "%s", "Wrote to x\n");
  WriteLog(IDC_LOG, "%s", "later\n");
  EXPECT_EQ(windows_.Get(IDC_LOG).limit, 0u);
  EXPECT_EQ(windows_.Get(IDC_LOG).text.find("LOG FILE LOCATION"), std::string::npos);
  EXPECT_NE(LogFileText().find("Log file Location: "), std::string::npos);
}

TEST_F(LogTest, LogPaneLosesOlderHalfPastTenThousandCharacters) {
  struct Case {
    std::size_t before;
    std::size_t kept;
  };
  for (const Case c : {Case{10001, 10001 - 5000}, Case{10000, 10000}, Case{20001, 10001}}) {
    windows_.Reset();
    windows_.SetText(IDC_LOG, std::string(c.before, 'x'));
    windows_.AppendToEdit(IDC_LOG, "new\n");
    EXPECT_EQ(windows_.Get(IDC_LOG).text, std::string(c.kept, 'x') + "new\n") << c.before;
    EXPECT_EQ(windows_.Get(IDC_LOG).scrolls, 1);
  }
}

TEST_F(LogTest, AfterDialogClosingNothingIsWritten) {
  WriteLog(kNoWindow, "%s", "before\n");
  DialogClosing() = true;
  WriteLog(IDC_LOG, "%s", "after\n");
  EXPECT_EQ(LogFileText().find("after"), std::string::npos);
  EXPECT_EQ(windows_.Get(IDC_LOG).text, "");
}

TEST_F(LogTest, PercentInMessageIsLiteralAndLongLinesAreCut) {
  WriteLog(kNoWindow, "%s", "path C:%d%s%n\\x\n");
  EXPECT_NE(LogFileText().find("path C:%d%s%n\\\\x\n"), std::string::npos);
  const std::string huge(100000, 'y');
  WriteLog(kNoWindow, "%s\r\n", huge.c_str());
  const std::string text = LogFileText();
  const auto start = text.find("yyy");
  ASSERT_NE(start, std::string::npos);
  // The cut line keeps its end, written as "\n".
  const auto end = text.find('\n', start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(text.size(), kLogLineBufferSize + 100);
  EXPECT_EQ(text.size(), end + 1);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(LogTest, ReportLastErrorFormsBoxAndLogTexts) {
  LogWindow() = IDC_LOG;
  errno = ENOENT;
  ReportLastError("FindFirstFileW", true, "/x/y/*.*");
  errno = EACCES;
  ReportLastError("Cap", true);
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "FindFirstFileW: \nError from FindFirstFileW /x/y/*.*: No such file or "
                      "directory\n\n");
  EXPECT_EQ(boxes[1], "Cap: \nError from Cap: Permission denied\n\n");
  const std::string log = LogFileText();
  EXPECT_NE(log.find(":\nError from FindFirstFileW /x/y/*.*:No such file or directory\n\n"),
            std::string::npos);
  EXPECT_NE(log.find(":\nError from Cap:Permission denied\n\n"), std::string::npos);
  errno = 123456;
  ReportLastError("Odd", false);
  EXPECT_NE(LogFileText().find("Error from Odd:(null)\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentCallersAnnounceOnceAndLoseNoLine) {
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) WriteLog(IDC_LOG, "t%d line %d\n", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = LogFileText();
  std::size_t lines = 0, announcements = 0;
  for (std::size_t pos = 0; (pos = text.find(" line ", pos)) != std::string::npos; ++pos) ++lines;
  for (std::size_t pos = 0; (pos = text.find("Log file Location", pos)) != std::string::npos; ++pos)
    ++announcements;
  EXPECT_EQ(lines, 800u);
  EXPECT_EQ(announcements, 1u);
}

// Progress lines reach the pane and standard output at once, and the file in batches that
// keep the order of all lines: each is written before the next other line, at the latest
// at FlushLog, and once 32 KiB of them have gathered.
TEST_F(LogTest, ProgressLinesReachTheFileInBatchesInOrder) {
  WriteLog(IDC_LOG, "%s", "start\n");  // the announcement of the file comes first
  const std::size_t start = LogFileText().size();
  ::testing::internal::CaptureStdout();
  WriteProgressLog(IDC_LOG, "%s", "p1\n");
  WriteProgressLog(IDC_LOG, "%s", "p2\n");
  EXPECT_NE(windows_.Get(IDC_LOG).text.find("p2\n"), std::string::npos);
  WriteLog(IDC_LOG, "%s", "other\n");
  WriteProgressLog(IDC_LOG, "%s", "p3\n");
  FlushLog();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string text = LogFileText();
  EXPECT_TRUE(std::regex_match(text.substr(start), std::regex("[0-9]+:p1\n[0-9]+:p2\n"
                                                              "[0-9]+:other\n[0-9]+:p3\n")))
      << text.substr(start);
  EXPECT_NE(out.find("p3\n"), std::string::npos);

  const std::size_t before = text.size();
  const std::string line(99, 'x');
  for (int i = 0; i < 400; ++i) WriteProgressLog(kNoWindow, "%s\n", line.c_str());
  EXPECT_GE(LogFileText().size(), before + (32u << 10));
  FlushLog();
  EXPECT_GE(LogFileText().size(), before + 400 * (line.size() + 1));
}

// Every line decodes to one message: backslashes and control characters inside it are
// escaped, and its own line ends, given as "\n" or "\r\n", are written as "\n".
TEST_F(LogTest, BackslashesAndControlCharactersInsideALineAreEscapedAndItsLineEndsAreLf) {
  struct Case {
    std::string message;
    std::string logged;  // after the tick prefix
  };
  const Case cases[] = {
      {"Added 3 files in directory /t/plain \"q\"\n",
       "Added 3 files in directory /t/plain \"q\"\n"},
      {"Added 3 files in directory /t/a\\nb\n", "Added 3 files in directory /t/a\\\\nb\n"},
      {"Added 3 files in directory /t/a\nb\n", "Added 3 files in directory /t/a\\nb\n"},
      {"\r\nError from x /t/a\nFILEFOUND 9: \"b:No such file\r\n\r\n",
       "\nError from x /t/a\\nFILEFOUND 9: \"b:No such file\n\n"},
      {"dir /t/\x1b[31mred\tx\x7f\n", "dir /t/\\x1b[31mred\\tx\\x7f\n"},
      {"path ends in a break /t/x\r\r\n", "path ends in a break /t/x\\r\n"},
  };
  for (const Case& c : cases) {
    ResetLogForTesting();
    std::remove(LogFilePath().c_str());
    ::testing::internal::CaptureStdout();
    WriteLog(kNoWindow, "%s", c.message.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string text = LogFileText();
    const std::size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(text.substr(colon + 1), c.logged);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace sondmark
