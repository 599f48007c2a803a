// Tests of the Qt window operations: requests of worker threads carried out in order by
// the GUI thread, waiting requests, requests after the dialog has ended or for widgets
// that are gone, the log pane's append, and the results list.
#include "platform/qt/qt_window_ops.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_window.h"
#include "platform/qt/qt_message_box.h"
#include "platform/qt/results_model.h"
#include "platform/system.h"
#include "ui/qt/qt_test_support.h"

namespace sondmark {
namespace {

using testing::ProcessEventsUntil;
using testing::QtTest;

class QtWindowOpsTest : public QtTest {
 protected:
  void SetUp() override {
    QtTest::SetUp();
    window_ = std::make_unique<QWidget>();
    ops_->DialogStarted();
    ops_->RegisterWindow(kDialogHandle, window_.get());
  }
  void TearDown() override {
    ops_->DialogEnded();
    window_.reset();
    QtTest::TearDown();
  }
  template <typename W>
  W* Add(WindowHandle id) {
    auto* widget = new W(window_.get());
    ops_->RegisterWindow(id, widget);
    return widget;
  }
  // Runs work on a worker thread while the GUI thread serves requests; returns when the
  // worker has finished.
  void OnWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::jthread worker([&] {
      work();
      done = true;
    });
    ops_->WaitWhileServing([&] { return done.load(); });
  }

  std::unique_ptr<QWidget> window_;
};

// A worker's newer text for a box takes the place of its older one still queued, unless
// a request queued between them touches that box; the requests are served in one drain.
TEST_F(QtWindowOpsTest, QueuedTextOfABoxIsReplacedByANewerOne) {
  auto* progress = Add<QLineEdit>(1);
  auto* limited = Add<QLineEdit>(2);
  Add<QPlainTextEdit>(3);
  std::vector<std::string> seenProgress, seenLimited;
  QObject::connect(progress, &QLineEdit::textChanged,
                   [&](const QString& t) { seenProgress.push_back(t.toStdString()); });
  QObject::connect(limited, &QLineEdit::textChanged,
                   [&](const QString& t) { seenLimited.push_back(t.toStdString()); });
  std::jthread([] {
    Windows().SetText(1, "10 files");
    Windows().AppendToEdit(3, "a line\r\n");
    Windows().SetText(2, "first");
    Windows().SetText(1, "20 files");
    Windows().LimitEditText(2, 100);  // touches box 2: its next text keeps its own place
    Windows().SetText(2, "second");
    Windows().SetText(1, "30 files");
  }).join();
  ops_->ServeQueuedRequests();
  EXPECT_EQ(seenProgress, std::vector<std::string>{"30 files"});
  EXPECT_EQ(seenLimited, (std::vector<std::string>{"first", "second"}));
}

TEST_F(QtWindowOpsTest, WorkerRequestsKeepEachThreadsOrder) {
  auto* first = Add<QLineEdit>(1);
  auto* second = Add<QLineEdit>(2);
  auto* log = Add<QPlainTextEdit>(3);
  std::vector<int> seenFirst, seenSecond;
  QObject::connect(first, &QLineEdit::textChanged,
                   [&](const QString& t) { seenFirst.push_back(t.toInt()); });
  QObject::connect(second, &QLineEdit::textChanged,
                   [&](const QString& t) { seenSecond.push_back(t.toInt()); });

  constexpr int kCount = 3000;
  std::atomic<int> finished{0};
  std::string lastSeenFirst, lastSeenSecond;
  auto producer = [&](WindowHandle box, char tag, std::string& lastSeen) {
    for (int i = 1; i <= kCount; ++i) {
      Windows().SetText(box, std::to_string(i));
      if (i % 10 == 0) {
        Windows().AppendToEdit(3, std::string(1, tag).append(std::to_string(i)).append("\r\n"));
      }
    }
    lastSeen = Windows().GetText(box);  // waits, and sees every earlier request done
    ++finished;
  };
  std::jthread a(producer, 1, 'a', std::ref(lastSeenFirst));
  std::jthread b(producer, 2, 'b', std::ref(lastSeenSecond));
  ops_->WaitWhileServing([&] { return finished.load() == 2; });

  EXPECT_EQ(lastSeenFirst, std::to_string(kCount));
  EXPECT_EQ(lastSeenSecond, std::to_string(kCount));
  // Each box went through its thread's texts in order, ending at the last; a text still
  // queued when a newer one came was replaced by it, so some may not have been shown.
  for (const std::vector<int>* seen : {&seenFirst, &seenSecond}) {
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->back(), kCount);
    EXPECT_TRUE(std::adjacent_find(seen->begin(), seen->end(), std::greater_equal<int>()) ==
                seen->end());
  }
  // The log lines of each thread appear in that thread's order.
  const QStringList lines = log->toPlainText().split('\n', Qt::SkipEmptyParts);
  int lastA = 0, lastB = 0, count = 0;
  for (const QString& line : lines) {
    const int n = line.mid(1).toInt();
    if (line.startsWith('a')) {
      EXPECT_GT(n, lastA);
      lastA = n;
    } else {
      EXPECT_GT(n, lastB);
      lastB = n;
    }
    ++count;
  }
  EXPECT_EQ(lastA, kCount);
  EXPECT_EQ(lastB, kCount);
  EXPECT_GT(count, 0);
}

TEST_F(QtWindowOpsTest, RequestsReachEachKindOfWidget) {
  auto* edit = Add<QLineEdit>(1);
  auto* check = Add<QCheckBox>(2);
  auto* plain = Add<QPlainTextEdit>(3);
  auto* list = Add<QTreeView>(4);
  auto* model = new ResultsModel({"a", "b", "c"}, list);
  list->setModel(model);

  std::string title, text, unknown;
  bool checked = false;
  std::pair<int, int> size;
  OnWorker([&] {
    WindowOps& w = Windows();
    w.SetText(kDialogHandle, "Sondmark - Version 1.0.3.0");
    w.SetText(1, "/data/a");
    w.SetChecked(2, true);
    w.AppendToEdit(kDialogHandle, "ignored\r\n");
    w.AppendToEdit(3, "one\r\n");
    w.ListAppendRows(4, {{"/d/", "x", "1"}});
    w.ListAppendRows(4, {{"/d/", "y", "2"}, {"/e/", "z", "3"}});
    w.MoveWindow(1, 10, 20, 300, 25);
    title = w.GetText(kDialogHandle);
    text = w.GetText(1);
    unknown = w.GetText(999);
    checked = w.IsChecked(2);
    size = w.ClientSize(1);
  });
  EXPECT_EQ(title, "Sondmark - Version 1.0.3.0");
  EXPECT_EQ(window_->windowTitle(), "Sondmark - Version 1.0.3.0");
  EXPECT_EQ(text, "/data/a");
  EXPECT_EQ(unknown, "");
  EXPECT_TRUE(checked);
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(plain->toPlainText(), "one\n");
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->Row(1)->filename, "y");
  EXPECT_EQ(model->Row(2)->dirpath, "/e/");
  EXPECT_EQ(size, std::make_pair(300, 25));
  EXPECT_EQ(edit->geometry(), QRect(10, 20, 300, 25));

  // On the GUI thread the requests run at once.
  Windows().ListDeleteAll(4);
  EXPECT_EQ(model->rowCount(), 0);
  Windows().SetText(1, "now");
  EXPECT_EQ(edit->text(), "now");
}

TEST_F(QtWindowOpsTest, RequestOnTheGuiThreadComesAfterThoseQueuedBeforeIt) {
  auto* list = Add<QTreeView>(4);
  auto* model = new ResultsModel({"a", "b", "c"}, list);
  list->setModel(model);
  // A worker's refill still queued when the window thread refills the list itself (as a
  // header click does): the window thread's rows are the ones that stay.
  std::jthread([] {
    Windows().ListDeleteAll(4);
    Windows().ListAppendRows(4, {{"/old/", "unsorted", "1"}});
  }).join();
  Windows().ListDeleteAll(4);
  Windows().ListAppendRows(4, {{"/new/", "sorted", "2"}});
  QCoreApplication::processEvents();
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->Row(0)->filename, "sorted");
}

TEST_F(QtWindowOpsTest, TextThatIsNotUtf8ComesBackByteForByte) {
  auto* edit = Add<QLineEdit>(1);
  const std::string odd = "/data/caf\xe9/\xff\xfe";
  Windows().SetText(1, odd);
  EXPECT_EQ(Windows().GetText(1), odd);
  std::string fromWorker;
  OnWorker([&] { fromWorker = Windows().GetText(1); });
  EXPECT_EQ(fromWorker, odd);
  // Once the user has changed the text, the widget's own text counts.
  edit->setText("typed");
  EXPECT_EQ(Windows().GetText(1), "typed");
}

TEST_F(QtWindowOpsTest, LogPaneCutsItsOlderHalfPastTenThousandCharacters) {
  auto* log = Add<QPlainTextEdit>(3);
  const std::string line(99, 'x');
  for (int i = 0; i < 101; ++i) Windows().AppendToEdit(3, line + "\n");  // 10,100 characters
  // The 101st append saw 10,000 characters: nothing was cut yet.
  EXPECT_EQ(log->document()->characterCount() - 1, 10100);
  Windows().AppendToEdit(3, "last\n");
  EXPECT_EQ(log->document()->characterCount() - 1, 10100 - 5050 + 5);
  EXPECT_TRUE(log->toPlainText().endsWith("last\n"));
}

TEST_F(QtWindowOpsTest, LogLinesOfAWorkerEndAsTheAppendRuleLeavesThem) {
  auto* log = Add<QPlainTextEdit>(3);
  MemoryWindowOps reference;
  std::vector<std::string> lines;
  lines.reserve(4000);
  for (int i = 0; i < 4000; ++i)
    lines.push_back(std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26) +
                    std::to_string(i) + "\n");
  // Appends that queue up while the GUI thread is busy are carried out together; the
  // text must be the same as line by line. The first half queues up entirely before
  // the GUI thread serves it, the second half goes while it serves.
  std::jthread([&] {
    for (std::size_t i = 0; i < lines.size() / 2; ++i) Windows().AppendToEdit(3, lines[i]);
  }).join();
  ops_->ServeQueuedRequests();
  OnWorker([&] {
    for (std::size_t i = lines.size() / 2; i < lines.size(); ++i)
      Windows().AppendToEdit(3, lines[i]);
    Windows().Flush();
  });
  for (const std::string& line : lines) reference.AppendToEdit(3, line);
  EXPECT_EQ(log->toPlainText().toStdString(), reference.Get(3).text);
  EXPECT_LE(log->document()->characterCount(), 10000 + 200);
}

TEST_F(QtWindowOpsTest, CollectedLogLinesAreInPlaceBeforeAnythingCanSeeThem) {
  auto* counter = Add<QLineEdit>(1);
  auto* log = Add<QPlainTextEdit>(3);
  std::string seen, seenAfterClear;
  std::jthread([&] {
    Windows().AppendToEdit(3, "one\n");
    Windows().SetText(1, "5");  // another window: the lines may wait
    Windows().AppendToEdit(3, "two\n");
  }).join();
  OnWorker([&] {
    seen = Windows().GetText(3);  // a reader of the log pane sees both lines
    Windows().AppendToEdit(3, "three\n");
    Windows().SetText(3, "");  // the pane's own text: after the append
    Windows().AppendToEdit(3, "four\n");
    seenAfterClear = Windows().GetText(3);
  });
  EXPECT_EQ(seen, "one\ntwo\n");
  EXPECT_EQ(seenAfterClear, "four\n");
  EXPECT_EQ(log->toPlainText(), "four\n");
  EXPECT_EQ(counter->text(), "5");
}

TEST_F(QtWindowOpsTest, AFloodOfRequestsLetsTheEventLoopRunInBetween) {
  auto* box = Add<QLineEdit>(1);
  auto* other = Add<QLineEdit>(2);
  constexpr int kCount = 200000;
  std::jthread([&] {
    for (int i = 1; i <= kCount; ++i) Windows().SetText(i % 2 == 0 ? 1 : 2, std::to_string(i));
  }).join();
  QString shownWhenTimerRan;
  bool timerRan = false;
  QTimer::singleShot(0, [&] {
    timerRan = true;
    shownWhenTimerRan = box->text();
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return box->text() == QString::number(kCount); }, 60000));
  EXPECT_TRUE(timerRan);
  EXPECT_NE(shownWhenTimerRan, QString::number(kCount));  // it ran before the end
  EXPECT_EQ(other->text(), QString::number(kCount - 1));
}

TEST_F(QtWindowOpsTest, SendCommandRunsTheHandlerOnTheGuiThreadAndWaits) {
  std::vector<int> commands;
  std::thread::id handlerThread;
  ops_->SetCommandHandler([&](int id) {
    commands.push_back(id);
    handlerThread = std::this_thread::get_id();
  });
  std::vector<int> seenByWorker;
  OnWorker([&] {
    Windows().SendCommand(kDialogHandle, 1040);
    seenByWorker = commands;      // the handler has run when SendCommand returns
    Windows().SendCommand(7, 2);  // not the dialog: nothing
  });
  EXPECT_EQ(seenByWorker, std::vector<int>{1040});
  EXPECT_EQ(commands, std::vector<int>{1040});
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(QtWindowOpsTest, AfterTheDialogEndedRequestsAreDroppedAndWaitsReturnAtOnce) {
  auto* edit = Add<QLineEdit>(1);
  edit->setText("before");

  // A worker waiting for an answer while the GUI thread ends the dialog gets an empty
  // answer instead of waiting for ever.
  std::promise<void> started;
  auto answer = std::async(std::launch::async, [&] {
    started.set_value();
    return Windows().GetText(1);
  });
  started.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ops_->DialogEnded();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "");

  // Later requests of any thread are dropped without waiting.
  auto later = std::async(std::launch::async, [] {
    Windows().SetText(1, "after");
    Windows().Flush();
    Windows().SendCommand(kDialogHandle, 2);
    return std::make_pair(Windows().GetText(1), Windows().ClientSize(1));
  });
  ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(later.get(), std::make_pair(std::string{}, std::make_pair(0, 0)));
  Windows().SetText(1, "after");
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->text(), "before");
}

TEST_F(QtWindowOpsTest, RequestsForAWidgetThatIsGoneAreDropped) {
  auto* edit = Add<QLineEdit>(1);
  auto* list = Add<QTreeView>(4);
  list->setModel(new ResultsModel({"a"}, list));
  delete edit;
  delete list;
  std::string text;
  std::pair<int, int> size{-1, -1};
  OnWorker([&] {
    Windows().SetText(1, "x");
    Windows().ListAppendRows(4, {{"a", "b", "c"}});
    Windows().MoveWindow(1, 0, 0, 5, 5);
    text = Windows().GetText(1);
    size = Windows().ClientSize(1);
  });
  EXPECT_EQ(text, "");
  EXPECT_EQ(size, std::make_pair(0, 0));
}

TEST_F(QtWindowOpsTest, ConsecutiveAppendsOfAWorkerFillTheListInOrder) {
  auto* list = Add<QTreeView>(4);
  auto* model = new ResultsModel({"a", "b", "c"}, list);
  list->setModel(model);
  OnWorker([&] {
    Windows().ListDeleteAll(4);
    for (int i = 0; i < 5000; ++i) Windows().ListAppendRows(4, {{"/d/", std::to_string(i), "1"}});
    Windows().Flush();
  });
  ASSERT_EQ(model->rowCount(), 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(model->Row(i)->filename, std::to_string(i));
}

TEST_F(QtWindowOpsTest, WithoutADisplayMessageBoxesKeepTheDefaultAnswer) {
  ASSERT_FALSE(QtHasDisplay());
  const QtMessageBoxes boxes(*ops_);  // leaves the handler in place: no box can be shown
  OnWorker([] { ShowMessageBox("here", "could not write local file"); });
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>{"here: could not write local file"});
}

}  // namespace
}  // namespace sondmark
