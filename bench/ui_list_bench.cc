// The results list of the Qt dialog on the offscreen platform: filling 100,000 rows
// from a worker thread and on the GUI thread, one row per request and all at once, each
// time until the list is painted, beside the same requests on the in-memory window
// operations (the reference: the cost of the requests without any widget); then as many
// log lines appended to the log pane by a worker thread, beside the same on the
// in-memory operations.
// Usage: ui_list_bench [ROWS]   (default 100000; the target is 2 s per fill)
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_window.h"
#include "platform/qt/qt_window_ops.h"
#include "platform/qt/results_model.h"
#include "ui/controls.h"
#include "ui/qt/main_dialog.h"

namespace {

using sondmark::ListRow;
using sondmark::WindowOps;

std::vector<ListRow> MakeRows(int count) {
  std::mt19937 random(12345);
  std::vector<ListRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  char buffer[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "/bench/tree/dir%04u/", static_cast<unsigned>(random() % 5000));
    std::string dir = buffer;
    std::snprintf(buffer, sizeof buffer, "file%06d.dat", i);
    rows.push_back({std::move(dir), buffer, std::to_string(random() % 100000000)});
  }
  return rows;
}

// Fills the list through ops: all rows emptied first, then appended one per request or
// all in one request, on this thread.
void Fill(WindowOps& ops, const std::vector<ListRow>& rows, bool onePerRequest) {
  ops.ListDeleteAll(sondmark::IDC_RESULTS);
  if (onePerRequest) {
    for (const ListRow& row : rows) ops.ListAppendRows(sondmark::IDC_RESULTS, {row});
  } else {
    ops.ListAppendRows(sondmark::IDC_RESULTS, rows);
  }
  ops.Flush();
}

double Seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  sondmark::QtWindowOps ops;
  sondmark::SetWindowOps(&ops);
  sondmark::MemoryWindowOps memory;

  const std::vector<ListRow> rows = MakeRows(count);
  std::printf("ui_list_bench: %d rows, offscreen platform, dialog 1200x700\n", count);
  std::printf("%-44s %10s %14s %8s\n", "case", "Qt (s)", "reference (s)", "ratio");

  sondmark::MainDialog dialog(ops);
  dialog.Start();
  dialog.show();
  dialog.resize(1200, 700);
  QApplication::processEvents();
  auto* view = qobject_cast<QTreeView*>(dialog.Control(sondmark::IDC_RESULTS));

  struct Case {
    const char* name;
    bool worker;
    bool onePerRequest;
  };
  const Case cases[] = {
      {"worker thread, one row per request", true, true},
      {"worker thread, all rows in one request", true, false},
      {"GUI thread, one row per request", false, true},
      {"GUI thread, all rows in one request", false, false},
  };
  bool allWithin = true;
  for (const Case& c : cases) {
    QElapsedTimer timer;
    timer.start();
    if (c.worker) {
      std::atomic<bool> done{false};
      std::jthread worker([&] {
        Fill(ops, rows, c.onePerRequest);
        done = true;
      });
      ops.WaitWhileServing([&] { return done.load(); });
    } else {
      Fill(ops, rows, c.onePerRequest);
    }
    view->viewport()->repaint();
    const double qt = Seconds(timer);
    const int shown = view->model()->rowCount();

    QElapsedTimer reference;
    reference.start();
    if (c.worker) {
      std::jthread worker([&] { Fill(memory, rows, c.onePerRequest); });
    } else {
      Fill(memory, rows, c.onePerRequest);
    }
    const double ref = Seconds(reference);
    std::printf("%-44s %10.3f %14.3f %8.1f%s\n", c.name, qt, ref, ref > 0 ? qt / ref : 0.0,
                shown == count ? "" : "  (rows missing!)");
    allWithin = allWithin && qt <= 2.0 && shown == count;
  }
  std::printf("target: every fill within 2 s: %s\n", allWithin ? "met" : "NOT met");

  // The log pane: lines of a scan's progress appended from a worker thread.
  const int lines = count;
  auto appendLines = [&](WindowOps& target) {
    char line[160];
    for (int i = 0; i < lines; ++i) {
      std::snprintf(line, sizeof line, "12345678:A - /bench/tree/dir%04d/file%06d.dat\r\n", i % 5000, i);
      target.AppendToEdit(sondmark::IDC_LOG, line);
    }
    target.Flush();
  };
  QElapsedTimer logTimer;
  logTimer.start();
  {
    std::atomic<bool> done{false};
    std::jthread worker([&] {
      appendLines(ops);
      done = true;
    });
    ops.WaitWhileServing([&] { return done.load(); });
  }
  dialog.Control(sondmark::IDC_LOG)->repaint();
  const double logQt = Seconds(logTimer);
  QElapsedTimer logReference;
  logReference.start();
  {
    std::jthread worker([&] { appendLines(memory); });
  }
  const double logRef = Seconds(logReference);
  std::printf("%-44s %10.3f %14.3f %8.1f\n", "log pane, lines appended by a worker", logQt, logRef,
              logRef > 0 ? logQt / logRef : 0.0);
  dialog.EndDialog(sondmark::IDCANCEL);
  return 0;
}
