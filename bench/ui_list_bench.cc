// The results list of the Qt dialog on the offscreen platform: a comparison's result of
// 100,000 rows shown by ShowResults from a worker thread (as the compare job does) and
// re-sorted by header clicks on the GUI thread, each until the list is painted; then
// the list filled by bare requests (one row per request and all at once, from a worker
// and on the GUI thread), and as many log lines appended by a worker. Each beside the
// same work on the in-memory window operations (the reference: the cost without any
// widget). The report lines of ShowResults go to /dev/null; the figures to standard
// output.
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

#include <unistd.h>

#include "catalogue/catalogue.h"
#include "platform/memory_window.h"
#include "platform/qt/qt_window_ops.h"
#include "platform/qt/results_model.h"
#include "ui/controls.h"
#include "ui/qt/main_dialog.h"
#include "ui/results.h"

namespace {

using sondmark::ListRow;
using sondmark::WindowOps;

std::vector<ListRow> MakeRows(int count) {
  std::mt19937 random(12345);
  std::vector<ListRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  char buffer[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buffer, sizeof buffer, "/bench/tree/dir%04u/",
                  static_cast<unsigned>(random() % 5000));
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

double Seconds(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// ResultTable filled with rows as the comparison leaves it: key, dirpath, filename,
// size, checksum, key.
void FillResultTable(const std::vector<ListRow>& rows) {
  auto table = std::make_unique<sondmark::CArrayArraysStrings>(6);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string key = std::to_string(i + 1);
    table->AppendRow({key, rows[i].dirpath, rows[i].filename, rows[i].size, "", key});
  }
  std::lock_guard lock(sondmark::ResultTableLock());
  sondmark::ResultTable() = std::move(table);
}

// The figures go to the standard output the program started with; ShowResults' report
// goes to /dev/null.
FILE* Figures = stdout;

}  // namespace

int main(int argc, char** argv) {
  sondmark::Catalogue catalogue;
  const sondmark::CatalogueInUse catalogueInUse(catalogue);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int figuresFd = dup(STDOUT_FILENO);
  Figures = fdopen(figuresFd, "w");
  if (Figures == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  QApplication app(argc, argv);
  sondmark::QtWindowOps ops;
  sondmark::SetWindowOps(&ops);
  sondmark::MemoryWindowOps memory;

  const std::vector<ListRow> rows = MakeRows(count);
  std::fprintf(Figures, "ui_list_bench: %d rows, offscreen platform, dialog 1200x700\n", count);
  std::fprintf(Figures, "%-44s %10s %14s %8s\n", "case", "Qt (s)", "reference (s)", "ratio");

  sondmark::MainDialog dialog(ops);
  dialog.Start();
  dialog.show();
  dialog.resize(1200, 700);
  QApplication::processEvents();
  auto* view = qobject_cast<QTreeView*>(dialog.Control(sondmark::IDC_RESULTS));

  bool allWithin = true;
  // The comparison's result and header clicks, through ShowResults.
  {
    struct Step {
      const char* name;
      int column;  // -1: the comparison's fill, on a worker; else a header click
    };
    const Step steps[] = {{"ShowResults from a worker (comparison)", -1},
                          {"header click Size (sort, report, refill)", 2},
                          {"header click Size again (reverse)", 2},
                          {"header click File Name", 1},
                          {"header click Directory Path", 0}};
    double qtTimes[5] = {};
    sondmark::ResultsSort qtSort;  // each run's clicks start from no sort
    FillResultTable(rows);
    for (std::size_t i = 0; i < 5; ++i) {
      QElapsedTimer timer;
      timer.start();
      if (steps[i].column < 0) {
        std::atomic<bool> done{false};
        std::jthread worker([&] {
          sondmark::ShowResults(-1);
          sondmark::Windows().Flush();
          done = true;
        });
        ops.WaitWhileServing([&] { return done.load(); });
      } else {
        sondmark::ShowResults(steps[i].column, &qtSort);
      }
      view->viewport()->repaint();
      qtTimes[i] = Seconds(timer);
      allWithin = allWithin && qtTimes[i] <= 2.0 && view->model()->rowCount() == count;
    }
    // The reference: the same calls on the in-memory window operations, from the same
    // table order and sort state as above (a fresh table, and the sort state taken
    // through the same clicks).
    sondmark::SetWindowOps(&memory);
    sondmark::ResultsSort referenceSort;
    FillResultTable(rows);
    for (std::size_t i = 0; i < 5; ++i) {
      QElapsedTimer timer;
      timer.start();
      if (steps[i].column < 0) {
        std::jthread worker([] { sondmark::ShowResults(-1); });
      } else {
        sondmark::ShowResults(steps[i].column, &referenceSort);
      }
      const double ref = Seconds(timer);
      std::fprintf(Figures, "%-44s %10.3f %14.3f %8.1f\n", steps[i].name, qtTimes[i], ref,
                   ref > 0 ? qtTimes[i] / ref : 0.0);
    }
    sondmark::SetWindowOps(&ops);
  }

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
    std::fprintf(Figures, "%-44s %10.3f %14.3f %8.1f%s\n", c.name, qt, ref,
                 ref > 0 ? qt / ref : 0.0, shown == count ? "" : "  (rows missing!)");
    allWithin = allWithin && qt <= 2.0 && shown == count;
  }
  std::fprintf(Figures, "target: every fill within 2 s: %s\n", allWithin ? "met" : "NOT met");

  // The log pane: lines of a scan's progress appended from a worker thread.
  const int lines = count;
  auto appendLines = [&](WindowOps& target) {
    char line[160];
    for (int i = 0; i < lines; ++i) {
      std::snprintf(line, sizeof line, "12345678:A - /bench/tree/dir%04d/file%06d.dat\n", i % 5000,
                    i);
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
  std::fprintf(Figures, "%-44s %10.3f %14.3f %8.1f\n", "log pane, lines appended by a worker",
               logQt, logRef, logRef > 0 ? logQt / logRef : 0.0);
  dialog.EndDialog(sondmark::IDCANCEL);
  std::fflush(Figures);
  return 0;
}
