// Layout of the main dialog: a pass places the log pane, the results list, the buttons
// of the bottom row and the top row for a client size. Every pass runs on a worker
// thread of its own; the most recent size wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "ui/controls.h"

namespace sondmark {

// What one pass is given.
struct LayoutRequest {
  WindowHandle dialog = kNoWindow;
  int width = 0;   // client width in pixels
  int height = 0;  // client height in pixels
  // Set: the pass asks the window for the dialog's client size when it runs, instead of
  // using width and height. A scan's pass is started this way, so that a size change
  // between the scan's start and its pass can never be undone by the pass.
  bool measure = false;
  // The pass's place in the order of started passes; a pass stops moving controls once
  // a later pass has been started. 0: a pass that nothing supersedes (a direct call).
  std::uint64_t generation = 0;
};

// One entry of the top row: a control, its slot width (-1: flexible), top and height.
struct TopRowEntry {
  int control;
  int slotWidth;
  int top;
  int height;
};
inline constexpr TopRowEntry TopRowTable[] = {
    {IDC_LABEL_A, 78, 34, 20}, {IDC_DIR_A, -1, 33, 20},           {IDC_PICK_A, 50, 31, 24},
    {IDC_SWAP, 60, 35, 15},    {IDC_LABEL_B, 84, 34, 20},         {IDC_DIR_B, -1, 33, 20},
    {IDC_PICK_B, 50, 31, 24},  {IDC_FULL_CHECKSUMS, 100, 35, 20}, {IDC_GO, 80, 30, 55},
};
// The fixed slot widths of TopRowTable added up.
inline constexpr int kTopRowFixedWidth = 502;

// One control of a side's counter row: its handle, its left edge in the one-row layout
// and its width.
struct CounterRowItem {
  WindowHandle control = kNoWindow;
  int x = 0;
  int width = 0;
};
// The controls of one side's counter row, left to right.
struct CounterRowSide {
  CounterRowItem items[8] = {};
  int count = 0;
};

// What the window layer measured for the layout, in pixels; set at dialog start. Zero
// members leave the template's widths as they are.
struct LayoutMetrics {
  // The least slot width of each TopRowTable entry, in table order: what its text needs
  // plus the 2 pixels between neighbours. A slot is never narrower than the table says.
  int topRowSlotMinimum[std::size(TopRowTable)] = {};
  // The right edge of the counter row (the last "Checksums Done" box of side B); the
  // right-hand group (Clear DB and GO, which reach down into the counter row's band)
  // stays right of it.
  int counterRowRight = 0;
  // The bottom edge of the counter row (one past its last pixel row). The log pane starts
  // 4 pixels below the lowest control of the top rows (the counter row, Clear DB, GO),
  // or at 12 x b when that is lower still.
  int counterRowBottom = 0;
  // Height of the failure line above the results list while it is shown.
  int failureLineHeight = 20;
  // Height of the filter box (IDC_FILTER), which shares a row above the results list
  // with the failure line, at its right end; 0: the dialog has no filter box and the row
  // is there only while the failure line is shown.
  int filterHeight = 0;
  // The counter row's controls per side and the top of its band. With them a pass for a
  // client narrower than the one-row layout needs stacks the top rows (see
  // LayoutControls); without them (count 0) the one-row layout is used at every width.
  CounterRowSide counterRow[2] = {};
  int counterRowTop = 0;
};
// The layout of one main dialog: its metrics, the failure line's state and its passes.
// Owned by the dialog's window (through a shared pointer, since the jobs' hooks may ask
// for a pass after the window has gone; they then find the passes stopped). Every member
// function is safe from any thread.
class DialogLayout {
 public:
  DialogLayout() = default;
  // Stops the passes and joins their threads.
  ~DialogLayout();
  DialogLayout(const DialogLayout&) = delete;
  DialogLayout& operator=(const DialogLayout&) = delete;

  // What the window layer measured; set at dialog start.
  void SetLayoutMetrics(const LayoutMetrics& metrics);
  LayoutMetrics CurrentLayoutMetrics() const;

  // The horizontal dialog base unit of the system font in pixels; the window layer sets
  // it at start (8 until then).
  void SetDialogBaseUnitX(int pixels) { baseUnitX_.store(pixels); }
  int DialogBaseUnitX() const { return baseUnitX_.load(); }

  // Whether the failure line above the results list is shown; the list then starts
  // below it. Changed by the outcome of a run (ui/outcome.h), which then starts a pass.
  void SetFailureLineShown(bool shown) { failureLineShown_.store(shown); }
  bool FailureLineShown() const { return failureLineShown_.load(); }

  // Whether the results list shows the rows of ResultTable in table order: set when a
  // comparison has shown its result or a header click has refilled the list, cleared by
  // GO (which empties the list). The copy buttons copy nothing while it is false. Kept
  // here, with the rest of the dialog's state that the jobs' hooks share.
  void SetListShowsTable(bool shows) { listShowsTable_.store(shows); }
  bool ListShowsTable() const { return listShowsTable_.load(); }

  // The least client width of the one-row layout, at which no control covers another:
  // the counter row, a gap, and the right-hand group as the pass places it (Clear DB
  // 2 x b + 150 pixels from the right edge). Never less than what the top row's fixed
  // slots need with two directory boxes of 60 pixels. Without the counter row's controls
  // in the metrics, a pass for a narrower size places the top row and Clear DB for this
  // width (they run past the right edge rather than over a counter).
  int OneRowClientWidth() const;

  // The least client size at which no control covers another and every control stays
  // inside the client area. With the counter row's controls in the metrics this is the
  // stacked layout's: the widest of its rows (side A, side B, the buttons) and its top
  // rows above a log pane and a list of a few lines; otherwise the one-row width (and no
  // least height).
  int MinimumClientWidth() const;
  int MinimumClientHeight() const;

  // Starts a pass for this client size on a new worker thread and returns at once.
  void StartLayoutForSize(WindowHandle dialog, int width, int height);
  // Starts a pass for a request (its generation is assigned here) on a new worker thread.
  void StartLayoutPass(LayoutRequest request);
  // Starts a pass for the dialog's current client size (read by the pass when it runs),
  // then marks the dialog for repainting without erasing. Returns at once.
  void StartLayoutThread(WindowHandle dialog);
  // The pass itself: moves the controls through the window operations. Passes run one
  // at a time (passLock_); a superseded or stopped pass makes no further move. Where the
  // one-row layout fits (or the counter row is not known), the top row runs left to
  // right with the counter row below it and Clear DB and GO at the right; below that
  // width the top rows stack: side A (label, box, Pick) over A's counters, then side B
  // the same way, then one row of buttons (swap, Full Checksums, Clear DB, GO).
  void LayoutControls(const LayoutRequest& request);
  // Waits until no pass runs and lets no new pass start; for the dialog's destruction.
  // On the dialog's thread it keeps serving window requests while it waits.
  void StopLayoutPasses();
  // Waits until every pass started so far has ended, serving window requests meanwhile
  // on the dialog's thread.
  void WaitForLayoutPasses();
  // Lets passes start again after StopLayoutPasses (a new dialog); called at dialog start.
  void ResumeLayoutPasses();

 private:
  struct Pass {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  bool Superseded(const LayoutRequest& request) const;

  // metricsLock_ guards metrics_.
  mutable std::mutex metricsLock_;
  LayoutMetrics metrics_;
  std::atomic<int> baseUnitX_{8};
  std::atomic<bool> failureLineShown_{false};
  std::atomic<bool> listShowsTable_{false};

  // stateLock_ guards passes_ (the threads of passes not yet joined) and the setting of
  // stopped_. Never held while waiting for a pass.
  std::mutex stateLock_;
  std::vector<Pass> passes_;
  std::atomic<bool> stopped_{false};
  // The generation of the latest pass started.
  std::atomic<std::uint64_t> latestGeneration_{0};
  // passLock_ is held by the pass that moves controls: passes run one after another, so
  // every move of a later pass reaches the window after the moves of earlier ones. The
  // window's thread never takes it.
  std::mutex passLock_;
};

}  // namespace sondmark
