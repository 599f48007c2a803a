// The window operations carried out on Qt widgets by the GUI thread, with a request
// queue of our own so that a request never waits for a dialog that has ended.
#include "platform/qt/qt_window_ops.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/qt/results_model.h"

namespace sondmark {

namespace {

// The property under which a widget keeps the exact bytes of the text it was given, so
// that text which is not valid UTF-8 (a path named by the command line) is read back
// byte for byte as long as the widget still shows it.
constexpr char kBytesProperty[] = "sondmarkTextBytes";

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

ResultsModel* ResultsModelOf(QWidget* widget) {
  auto* view = qobject_cast<QAbstractItemView*>(widget);
  return view != nullptr ? qobject_cast<ResultsModel*>(view->model()) : nullptr;
}

}  // namespace

// The log pane seen as an edit box, positions being those of the text document (a line
// end is one character there). The edits that the log's append rule makes, cutting
// text from the front and adding text at the end, are collected and carried out on the
// document together when the box is destroyed, so that a run of appended lines costs
// one insertion; any other edit is carried out at once. The view then shows
// the end of the text and scrolls by the lines asked for.
class PlainTextEditBox final : public EditBox {
 public:
  explicit PlainTextEditBox(QPlainTextEdit& edit) : edit_(&edit) { docLength_ = DocumentLength(); }
  ~PlainTextEditBox() override {
    if (edit_ != nullptr) Flush(true);
  }
  PlainTextEditBox(const PlainTextEditBox&) = delete;
  PlainTextEditBox& operator=(const PlainTextEditBox&) = delete;

  std::size_t TextLength() const override {
    return static_cast<std::size_t>(docLength_ - docCut_ + tail_.size());
  }
  void SetSel(std::size_t start, std::size_t end) override {
    const std::size_t length = TextLength();
    start_ = static_cast<qsizetype>(std::min(start, length));
    end_ = static_cast<qsizetype>(std::min(end, length));
    if (end_ < start_) end_ = start_;
  }
  void ReplaceSel(std::string_view text) override {
    const qsizetype length = static_cast<qsizetype>(TextLength());
    if (start_ == 0 && text.empty()) {
      // Cut from the front: first from the document, then from the collected tail.
      const qsizetype fromDoc = std::min(end_, docLength_ - docCut_);
      docCut_ += fromDoc;
      tail_.remove(0, end_ - fromDoc);
      start_ = end_ = 0;
    } else if (start_ == length && end_ == length) {
      tail_ += DocumentForm(text);
      start_ = end_ = static_cast<qsizetype>(TextLength());
    } else {
      Flush(false);
      QTextCursor cursor(edit_->document());
      cursor.setPosition(static_cast<int>(start_));
      cursor.setPosition(static_cast<int>(end_), QTextCursor::KeepAnchor);
      if (text.empty()) {
        cursor.removeSelectedText();
      } else {
        cursor.insertText(DocumentForm(text));
      }
      start_ = end_ = cursor.position();
      docLength_ = DocumentLength();
      changed_ = true;
    }
  }
  void LineScroll(int lines) override { scroll_ += lines; }

 private:
  // The text as the document holds it: "\r\n" and a lone "\r" end a line, like "\n".
  static QString DocumentForm(std::string_view text) {
    QString form = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    form.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    form.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return form;
  }
  qsizetype DocumentLength() const {
    const int count = edit_->document()->characterCount() - 1;
    return count > 0 ? count : 0;
  }
  void Flush(bool last) {
    if (docCut_ > 0 || !tail_.isEmpty()) {
      QTextCursor cursor(edit_->document());
      cursor.beginEditBlock();
      if (docCut_ > 0) {
        cursor.setPosition(0);
        cursor.setPosition(static_cast<int>(docCut_), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
      }
      if (!tail_.isEmpty()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(tail_);
      }
      cursor.endEditBlock();
      docCut_ = 0;
      tail_.clear();
      docLength_ = DocumentLength();
      changed_ = true;
    }
    if (!last) return;
    if (changed_) {
      // The selection ends up at the end of the text, which brings the end into view.
      QTextCursor end(edit_->document());
      end.movePosition(QTextCursor::End);
      edit_->setTextCursor(end);
    }
    if (scroll_ != 0) {
      QScrollBar* bar = edit_->verticalScrollBar();
      bar->setValue(bar->value() + scroll_);
    }
  }

  QPointer<QPlainTextEdit> edit_;
  qsizetype docLength_ = 0;  // the document's length when last flushed
  qsizetype docCut_ = 0;     // characters to cut from the document's front
  QString tail_;             // text to add at the document's end
  qsizetype start_ = 0, end_ = 0;
  int scroll_ = 0;
  bool changed_ = false;
};

QtWindowOps::QtWindowOps()
    : guiThread_(std::this_thread::get_id()), receiver_(std::make_unique<QObject>()) {}

QtWindowOps::~QtWindowOps() {
  if (&Windows() == this) SetWindowOps(nullptr);
  DialogEnded();
}

// ---- the queue ------------------------------------------------------------------

void QtWindowOps::Post(Task task) {
  enum class Call { kNone, kNow, kLater } call = Call::kNone;
  {
    std::lock_guard lock(queueLock_);
    if (ended_.load(std::memory_order_relaxed)) return;
    if (task.join != Join::kNone && !queue_.empty() && queue_.back().join == task.join &&
        queue_.back().joinTarget == task.joinTarget) {
      // Consecutive appends to one list or edit box become one request: the same rows
      // or lines in the same order, carried out in one go.
      Task& last = queue_.back();
      if (task.join == Join::kListRows) {
        last.rows->insert(last.rows->end(), std::make_move_iterator(task.rows->begin()),
                          std::make_move_iterator(task.rows->end()));
      } else {
        last.lines->insert(last.lines->end(), std::make_move_iterator(task.lines->begin()),
                           std::make_move_iterator(task.lines->end()));
      }
      return;
    }
    if (task.text) {
      // A newer text for a window whose earlier text is still queued takes that one's
      // place, when every request queued after it leaves the window alone and answers
      // nothing: the window ends with the same text, one change sooner.
      std::size_t looked = 0;
      for (auto it = queue_.rbegin(); it != queue_.rend() && looked < kTextLookBack;
           ++it, ++looked) {
        if (it->text && it->joinTarget == task.joinTarget) {
          *it->text = std::move(*task.text);
          return;
        }
        const bool leavesItAlone =
            (it->blindWrite || it->join != Join::kNone) && it->joinTarget != task.joinTarget;
        if (!leavesItAlone) break;
      }
    }
    const bool answersNothing = task.blindWrite || task.join != Join::kNone;
    queue_.push_back(std::move(task));
    posted_.notify_one();
    if (!drainPosted_) {
      drainPosted_ = true;
      drainDelayed_ = answersNothing;
      call = answersNothing ? Call::kLater : Call::kNow;
    } else if (drainDelayed_ && !answersNothing) {
      drainDelayed_ = false;
      call = Call::kNow;
    }
  }
  if (call == Call::kNow) {
    QMetaObject::invokeMethod(
        receiver_.get(), [this] { Drain(); }, Qt::QueuedConnection);
  } else if (call == Call::kLater) {
    QMetaObject::invokeMethod(
        receiver_.get(),
        [this] { QTimer::singleShot(kBlindDrainDelay, receiver_.get(), [this] { Drain(); }); },
        Qt::QueuedConnection);
  }
}

void QtWindowOps::Drain(bool all) {
  {
    std::lock_guard lock(queueLock_);
    // Requests queued from here on post a new drain call, so that a nested event loop
    // (a modal box opened by a command) keeps serving them.
    drainPosted_ = false;
    drainDelayed_ = false;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Task task;
    {
      std::lock_guard lock(queueLock_);
      if (queue_.empty()) break;
      if (!all && std::chrono::steady_clock::now() - start > kDrainBudget) {
        // A flood of requests: let the event loop paint and take input, then go on
        // with the rest, still in order.
        if (!drainPosted_) {
          drainPosted_ = true;
          QMetaObject::invokeMethod(
              receiver_.get(), [this] { Drain(); }, Qt::QueuedConnection);
        }
        break;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The log pane's collected appends are carried out before anything that could see
    // them: any request but another append to it or a change of another window.
    const bool passesPendingEdit =
        (task.join == Join::kEditLines && task.joinTarget == pendingEditWindow_) ||
        (task.blindWrite && task.joinTarget != pendingEditWindow_);
    if (!passesPendingEdit) FlushPendingEdit();
    const bool outer = !draining_;
    draining_ = true;
    task.run();
    if (outer) draining_ = false;
  }
  FlushPendingEdit();
}

void QtWindowOps::FlushPendingEdit() {
  pendingEdit_.reset();
  pendingEditWindow_ = kNoWindow;
}

void QtWindowOps::ServeQueuedRequests() {
  if (IsGuiThread()) Drain();
}

bool QtWindowOps::Run(std::function<void()> task, bool wait, WindowHandle target) {
  if (DialogHasEnded()) return false;
  if (IsGuiThread()) {
    // What worker threads asked for before this request comes first: a list refilled by
    // the window thread (a header click) must not be refilled again afterwards by an
    // older request of the compare thread still in the queue.
    if (!draining_) Drain(true);
    FlushPendingEdit();
    task();
    return true;
  }
  if (!wait) {
    Task posted(std::move(task));
    posted.blindWrite = true;
    posted.joinTarget = target;
    Post(std::move(posted));
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  Post(Task{[this, waiter, work = std::move(task)] {
    work();
    {
      std::lock_guard lock(queueLock_);
      waiter->done = true;
    }
    finished_.notify_all();
  }});
  std::unique_lock lock(queueLock_);
  finished_.wait(lock, [&] { return waiter->done || ended_.load(std::memory_order_relaxed); });
  return waiter->done;
}

bool QtWindowOps::RunAndWait(std::function<void()> task) {
  return Run(std::move(task), true, kNoWindow);
}

void QtWindowOps::DialogStarted() {
  std::lock_guard lock(queueLock_);
  ended_.store(false, std::memory_order_release);
}

void QtWindowOps::DialogEnded() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(queueLock_);
    ended_.store(true, std::memory_order_release);
    dropped.swap(queue_);
  }
  finished_.notify_all();
  // dropped goes out of scope here, outside the lock: its tasks are never run.
}

// ---- registration -----------------------------------------------------------------

void QtWindowOps::RegisterWindow(WindowHandle handle, QWidget* widget) {
  if (handle == kNoWindow) return;
  windows_[handle] = widget;
}

void QtWindowOps::SetCommandHandler(std::function<void(int)> handler) {
  commandHandler_ = std::move(handler);
}

QWidget* QtWindowOps::Find(WindowHandle handle) const {
  const auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second.data();
}

// ---- the requests on the GUI thread ---------------------------------------------

void QtWindowOps::DoSetText(WindowHandle window, const std::string& text) {
  QWidget* widget = Find(window);
  if (widget == nullptr) return;
  const QString qtext = FromUtf8(text);
  if (window == kDialogHandle) {
    widget->setWindowTitle(qtext);
  } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setText(qtext);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    plain->setPlainText(qtext);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(qtext);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(qtext);
  } else {
    return;
  }
  widget->setProperty(kBytesProperty, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

std::string QtWindowOps::DoGetText(WindowHandle window) const {
  QWidget* widget = Find(window);
  if (widget == nullptr) return {};
  QString shown;
  if (window == kDialogHandle) {
    shown = widget->windowTitle();
  } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    shown = line->text();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    shown = plain->toPlainText();
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    shown = label->text();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    shown = button->text();
  } else {
    return {};
  }
  const QByteArray given = widget->property(kBytesProperty).toByteArray();
  if (!given.isEmpty() && QString::fromUtf8(given) == shown) return given.toStdString();
  return shown.toUtf8().toStdString();
}

void QtWindowOps::DoAppendToEdit(WindowHandle window, const std::vector<std::string>& lines) {
  if (window == kDialogHandle) return;
  auto* plain = qobject_cast<QPlainTextEdit*>(Find(window));
  if (plain == nullptr) return;
  if (pendingEditWindow_ != window) {
    FlushPendingEdit();
    pendingEdit_ = std::make_unique<PlainTextEditBox>(*plain);
    pendingEditWindow_ = window;
  }
  for (const std::string& line : lines) AppendLineToEditBox(*pendingEdit_, line);
}

void QtWindowOps::DoListDeleteAll(WindowHandle list) {
  if (ResultsModel* model = ResultsModelOf(Find(list))) model->DeleteAll();
}

void QtWindowOps::DoListAppendRows(WindowHandle list, std::vector<ListRow> rows) {
  if (ResultsModel* model = ResultsModelOf(Find(list))) model->AppendRows(std::move(rows));
}

// ---- WindowOps --------------------------------------------------------------------

void QtWindowOps::SetText(WindowHandle window, std::string text) {
  if (window == kNoWindow) return;
  if (IsGuiThread()) {
    Run([this, window, text = std::move(text)] { DoSetText(window, text); }, false, window);
    return;
  }
  if (DialogHasEnded()) return;
  auto shared = std::make_shared<std::string>(std::move(text));
  // The task reads its text when it runs, under no lock: Post changes it only while the
  // task is queued, and Drain takes it off the queue, under queueLock_, before it runs.
  Task task([this, window, shared] { DoSetText(window, *shared); });
  task.blindWrite = true;
  task.joinTarget = window;
  task.text = std::move(shared);
  Post(std::move(task));
}

std::string QtWindowOps::GetText(WindowHandle window) {
  if (window == kNoWindow) return {};
  auto answer = std::make_shared<std::string>();
  Run([this, window, answer] { *answer = DoGetText(window); }, true, kNoWindow);
  return std::move(*answer);
}

bool QtWindowOps::IsChecked(WindowHandle window) {
  if (window == kNoWindow) return false;
  auto answer = std::make_shared<bool>(false);
  Run(
      [this, window, answer] {
        auto* button = qobject_cast<QAbstractButton*>(Find(window));
        *answer = button != nullptr && button->isCheckable() && button->isChecked();
      },
      true, kNoWindow);
  return *answer;
}

void QtWindowOps::SetChecked(WindowHandle window, bool checked) {
  if (window == kNoWindow) return;
  Run(
      [this, window, checked] {
        auto* button = qobject_cast<QAbstractButton*>(Find(window));
        if (button != nullptr && button->isCheckable()) button->setChecked(checked);
      },
      false, window);
}

void QtWindowOps::AppendToEdit(WindowHandle window, std::string line) {
  if (window == kNoWindow || window == kDialogHandle || DialogHasEnded()) return;
  if (IsGuiThread()) {
    DoAppendToEdit(window, {std::move(line)});
    FlushPendingEdit();
    return;
  }
  auto lines = std::make_shared<std::vector<std::string>>();
  lines->push_back(std::move(line));
  Task task{[this, window, lines] { DoAppendToEdit(window, *lines); }};
  task.join = Join::kEditLines;
  task.joinTarget = window;
  task.lines = lines;
  Post(std::move(task));
}

void QtWindowOps::LimitEditText(WindowHandle window, std::size_t characters) {
  if (window == kNoWindow || window == kDialogHandle) return;
  Run(
      [this, window, characters] {
        // Only a one-line box takes typing that a limit could refuse; the log pane is
        // read-only, so its limit has nothing to hold back.
        if (auto* line = qobject_cast<QLineEdit*>(Find(window))) {
          const std::size_t most = 32767;
          line->setMaxLength(
              static_cast<int>(characters == 0 || characters > most ? most : characters));
        }
      },
      false, window);
}

void QtWindowOps::ListDeleteAll(WindowHandle list) {
  if (list == kNoWindow) return;
  Run([this, list] { DoListDeleteAll(list); }, false, list);
}

void QtWindowOps::ListAppendRows(WindowHandle list, std::vector<ListRow> rows) {
  if (list == kNoWindow || rows.empty()) return;
  if (DialogHasEnded()) return;
  if (IsGuiThread()) {
    FlushPendingEdit();
    DoListAppendRows(list, std::move(rows));
    return;
  }
  auto shared = std::make_shared<std::vector<ListRow>>(std::move(rows));
  Task task{[this, list, shared] { DoListAppendRows(list, std::move(*shared)); }};
  task.join = Join::kListRows;
  task.blindWrite = true;
  task.joinTarget = list;
  task.rows = shared;
  Post(std::move(task));
}

void QtWindowOps::MoveWindow(WindowHandle window, int x, int y, int width, int height) {
  if (window == kNoWindow) return;
  Run(
      [this, window, x, y, width, height] {
        if (QWidget* widget = Find(window)) {
          if (window == kDialogHandle) {
            widget->setGeometry(x, y, width, height);
          } else {
            widget->setGeometry(x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
          }
        }
      },
      false, window);
}

void QtWindowOps::Invalidate(WindowHandle window, bool /*erase*/) {
  if (window == kNoWindow) return;
  Run(
      [this, window] {
        if (QWidget* widget = Find(window)) widget->update();
      },
      false, window);
}

std::pair<int, int> QtWindowOps::ClientSize(WindowHandle window) {
  if (window == kNoWindow) return {0, 0};
  auto answer = std::make_shared<std::pair<int, int>>(0, 0);
  Run(
      [this, window, answer] {
        if (QWidget* widget = Find(window)) *answer = {widget->width(), widget->height()};
      },
      true, kNoWindow);
  return *answer;
}

void QtWindowOps::SendCommand(WindowHandle dialog, int commandId) {
  if (dialog != kDialogHandle) return;
  Run(
      [this, commandId] {
        if (commandHandler_ && Find(kDialogHandle) != nullptr) {
          // A copy: the command may replace or clear the handler.
          const auto handler = commandHandler_;
          handler(commandId);
        }
      },
      true, kNoWindow);
}

void QtWindowOps::Flush() {
  if (IsGuiThread()) return;
  Run([] {}, true, kNoWindow);
}

void QtWindowOps::WaitWhileServing(const std::function<bool()>& done) {
  if (!IsGuiThread()) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    Drain();
    if (done()) break;
    // Sleep until a request arrives, or a millisecond at most, then poll done() again.
    std::unique_lock lock(queueLock_);
    posted_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !queue_.empty(); });
  }
}

}  // namespace sondmark
