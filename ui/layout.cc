// Layout passes of the main dialog: each size change and each scan start places the
// controls on a worker thread of its own. Passes run one at a time and a pass stops
// moving controls as soon as a later one has been started, so the latest size wins.
#include "ui/layout.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace sondmark {

namespace {

// Pixels between the counter row and the right-hand group.
constexpr int kCounterGap = 8;
// The narrowest directory box the least client width allows.
constexpr int kLeastDirectoryBox = 60;

int SlotWidth(const LayoutMetrics& metrics, std::size_t entry) {
  const TopRowEntry& row = TopRowTable[entry];
  if (row.slotWidth < 0) return row.slotWidth;
  return std::max(row.slotWidth, metrics.topRowSlotMinimum[entry]);
}

int MinimumClientWidthFor(const LayoutMetrics& metrics, int b) {
  int fixed = 0;
  for (std::size_t i = 0; i < std::size(TopRowTable); ++i) {
    const int slot = SlotWidth(metrics, i);
    if (slot > 0) fixed += slot;
  }
  const int topRow = 2 * b + fixed + 2 * (kLeastDirectoryBox + 2);
  const int counters =
      metrics.counterRowRight > 0 ? metrics.counterRowRight + kCounterGap + 2 * b + 150 : 0;
  return std::max(topRow, counters);
}

// The stacked layout's rows, in pixels.
constexpr int kStackTop = 30;       // the first row, below the banner
constexpr int kDirectoryRow = 26;   // a side's label, box and Pick
constexpr int kAfterDirectory = 2;  // between a side's box and its counters
constexpr int kAfterCounters = 6;   // below a side's counters
constexpr int kButtonRow = 30;      // swap, Full Checksums, Clear DB, GO
constexpr int kButtonGap = 8;       // between two buttons of that row
constexpr int kClearDbWidth = 60;
// The least log pane and results list of the stacked layout.
constexpr int kLeastLogPane = 40;
constexpr int kLeastList = 60;

// The filter box's widest and the gap left of it.
constexpr int kFilterWidth = 260;
constexpr int kFilterGap = 8;

// The height of the row above the results list: the filter box's, or the failure
// line's when that is higher and shown; 0 without either.
int FilterRowHeight(const LayoutMetrics& metrics, bool failureLine) {
  return std::max(failureLine ? metrics.failureLineHeight : 0, metrics.filterHeight);
}

// TopRowTable's entries by role.
constexpr std::size_t kLabelEntry[2] = {0, 4};
constexpr std::size_t kDirEntry[2] = {1, 5};
constexpr std::size_t kPickEntry[2] = {2, 6};
constexpr std::size_t kSwapEntry = 3;
constexpr std::size_t kFullEntry = 7;
constexpr std::size_t kGoEntry = 8;

bool HasCounterRow(const LayoutMetrics& metrics) {
  return metrics.counterRowRight > 0 && metrics.counterRow[0].count > 0 &&
         metrics.counterRow[1].count > 0;
}

int CounterRowHeight(const LayoutMetrics& metrics) {
  return std::max(0, metrics.counterRowBottom - metrics.counterRowTop);
}

// The width of a side's counter row from its first control's left edge.
int CounterSideWidth(const CounterRowSide& side) {
  int right = 0;
  for (int i = 0; i < side.count; ++i)
    right = std::max(right, side.items[i].x + side.items[i].width);
  return side.count > 0 ? right - side.items[0].x : 0;
}

// The label slot of the stacked layout: that of the wider label, so that both boxes
// start at the same x.
int StackedLabelSlot(const LayoutMetrics& metrics) {
  return std::max(SlotWidth(metrics, kLabelEntry[0]), SlotWidth(metrics, kLabelEntry[1]));
}

int StackedButtonsWidth(const LayoutMetrics& metrics) {
  return SlotWidth(metrics, kSwapEntry) + kButtonGap + SlotWidth(metrics, kFullEntry) + kButtonGap +
         kClearDbWidth + kButtonGap + SlotWidth(metrics, kGoEntry);
}

int StackedMinimumWidth(const LayoutMetrics& metrics, int b) {
  const int sideRow =
      StackedLabelSlot(metrics) + kLeastDirectoryBox + 2 +
      std::max(SlotWidth(metrics, kPickEntry[0]), SlotWidth(metrics, kPickEntry[1]));
  const int counters =
      std::max(CounterSideWidth(metrics.counterRow[0]), CounterSideWidth(metrics.counterRow[1]));
  return 2 * b + std::max({sideRow, counters, StackedButtonsWidth(metrics)});
}

// The top of the log pane in the stacked layout.
int StackedLogTop(const LayoutMetrics& metrics, int b) {
  const int side = kDirectoryRow + kAfterDirectory + CounterRowHeight(metrics) + kAfterCounters;
  return std::max(12 * b, kStackTop + 2 * side + kButtonRow + 4);
}

}  // namespace

bool DialogLayout::Superseded(const LayoutRequest& request) const {
  if (stopped_.load()) return true;
  return request.generation != 0 && request.generation != latestGeneration_.load();
}

DialogLayout::~DialogLayout() {
  std::vector<Pass> running;
  {
    std::lock_guard lock(stateLock_);
    stopped_ = true;
    running = std::move(passes_);
  }
  // The jthreads join as running goes.
}

void DialogLayout::StartLayoutForSize(WindowHandle dialog, int width, int height) {
  StartLayoutPass(LayoutRequest{dialog, width, height, false});
}

void DialogLayout::StartLayoutPass(LayoutRequest request) {
  std::vector<Pass> finished;  // joined after the lock below is released
  std::lock_guard lock(stateLock_);
  if (stopped_.load()) return;
  const auto firstRunning = std::partition(passes_.begin(), passes_.end(),
                                           [](const Pass& pass) { return pass.ended->load(); });
  finished.insert(finished.end(), std::make_move_iterator(passes_.begin()),
                  std::make_move_iterator(firstRunning));
  passes_.erase(passes_.begin(), firstRunning);

  request.generation = ++latestGeneration_;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([this, request, ended] {
      LayoutControls(request);
      ended->store(true);
    });
    passes_.push_back({std::move(thread), std::move(ended)});
  } catch (const std::system_error&) {
    // No thread for this pass: it is skipped, the controls stay until the next one.
  }
}

void DialogLayout::StartLayoutThread(WindowHandle dialog) {
  StartLayoutPass(LayoutRequest{dialog, 0, 0, true});
  Windows().Invalidate(dialog, false);
}

void DialogLayout::SetLayoutMetrics(const LayoutMetrics& metrics) {
  std::lock_guard lock(metricsLock_);
  metrics_ = metrics;
}

LayoutMetrics DialogLayout::CurrentLayoutMetrics() const {
  std::lock_guard lock(metricsLock_);
  return metrics_;
}

int DialogLayout::OneRowClientWidth() const {
  return MinimumClientWidthFor(CurrentLayoutMetrics(), DialogBaseUnitX());
}

int DialogLayout::MinimumClientWidth() const {
  const LayoutMetrics metrics = CurrentLayoutMetrics();
  const int b = DialogBaseUnitX();
  if (!HasCounterRow(metrics)) return MinimumClientWidthFor(metrics, b);
  return std::min(StackedMinimumWidth(metrics, b), MinimumClientWidthFor(metrics, b));
}

int DialogLayout::MinimumClientHeight() const {
  const LayoutMetrics metrics = CurrentLayoutMetrics();
  const int b = DialogBaseUnitX();
  if (!HasCounterRow(metrics)) return 0;
  const int row = FilterRowHeight(metrics, FailureLineShown());
  const int line = row > 0 ? row + 2 : 0;
  return StackedLogTop(metrics, b) + kLeastLogPane + 4 + line + kLeastList + b + 30;
}

namespace {

// The top rows stacked for a client narrower than the one-row layout: each side's label,
// box and Pick over its counters, then the buttons. Returns the top of the log pane.
template <typename Move>
int PlaceStackedTopRows(const LayoutMetrics& metrics, int b, int w, const Move& move) {
  const int labelSlot = StackedLabelSlot(metrics);
  int y = kStackTop;
  for (int side = 0; side < 2; ++side) {
    const TopRowEntry& label = TopRowTable[kLabelEntry[side]];
    const TopRowEntry& box = TopRowTable[kDirEntry[side]];
    const TopRowEntry& pick = TopRowTable[kPickEntry[side]];
    const int pickSlot = SlotWidth(metrics, kPickEntry[side]);
    const int boxSlot = std::max(kLeastDirectoryBox + 2, w - 2 * b - labelSlot - pickSlot);
    move(label.control, b, y + label.top - 30, labelSlot - 2, label.height);
    move(box.control, b + labelSlot, y + box.top - 30, boxSlot - 2, box.height);
    move(pick.control, b + labelSlot + boxSlot, y + pick.top - 30, pickSlot - 2, pick.height);
    y += kDirectoryRow + kAfterDirectory;
    const CounterRowSide& counters = metrics.counterRow[side];
    const int start = counters.count > 0 ? counters.items[0].x : 0;
    for (int i = 0; i < counters.count; ++i) {
      const CounterRowItem& item = counters.items[i];
      move(item.control, b + item.x - start, y, item.width, CounterRowHeight(metrics));
    }
    y += CounterRowHeight(metrics) + kAfterCounters;
  }
  // The buttons: swap and Full Checksums from the left, GO at the right edge and Clear DB
  // left of it.
  const TopRowEntry& swap = TopRowTable[kSwapEntry];
  const TopRowEntry& full = TopRowTable[kFullEntry];
  const int swapSlot = SlotWidth(metrics, kSwapEntry);
  const int fullSlot = SlotWidth(metrics, kFullEntry);
  const int goSlot = SlotWidth(metrics, kGoEntry);
  const int right = std::max(w, StackedMinimumWidth(metrics, b)) - b;
  move(swap.control, b, y + (kButtonRow - swap.height) / 2, swapSlot - 2, swap.height);
  move(full.control, b + swapSlot + kButtonGap, y + (kButtonRow - full.height) / 2, fullSlot - 2,
       full.height);
  move(IDC_GO, right - goSlot + 2, y, goSlot - 2, kButtonRow);
  move(IDC_CLEAR_DB, right - goSlot - kButtonGap - kClearDbWidth, y, kClearDbWidth, kButtonRow);
  return StackedLogTop(metrics, b);
}

}  // namespace

namespace {

// The log pane from top to split, the row of the failure line and the filter box and
// the results list below it, the copy buttons and their note along the bottom edge.
template <typename Move>
void PlaceLowerPart(const LayoutMetrics& metrics, bool failureLine, int b, int w, int h, int top,
                    int split, const Move& move) {
  const int row = FilterRowHeight(metrics, failureLine);
  // The filter box takes the right end of the row: a third of it at most, a quarter
  // while the failure line needs the rest.
  const int filter =
      metrics.filterHeight > 0 ? std::min(kFilterWidth, (w - 2 * b) / (failureLine ? 4 : 3)) : 0;
  move(IDC_LOG, b, top, w - 2 * b, split - top - 4);
  move(IDC_FAILURE_LINE, b, split, w - 2 * b - (filter > 0 ? filter + kFilterGap : 0),
       failureLine ? row : 0);
  if (filter > 0) move(IDC_FILTER, w - b - filter, split, filter, row);
  const int listTop = row > 0 ? split + row + 2 : split;
  move(IDC_RESULTS, b, listTop, w - 2 * b, h - listTop - b - 30);
  move(IDC_COPY_SELECTED, b, h - b - 26, 150, 30);
  move(IDC_COPY_ALL, 180, h - b - 26, 150, 30);
  // The copy note and the progress (or the found count) share what the copy buttons
  // leave, the progress at the right end, at most 360 pixels of it.
  const int rest = std::max(0, w - b - 338);
  const int status = std::min(360, std::max(0, rest - 8) / 2);
  move(IDC_COPY_NOTE, 338, h - b - 26, rest - status - (status > 0 ? 8 : 0), 30);
  move(IDC_PROGRESS, w - b - status, h - b - 21, status, 20);
  move(IDC_FOUND_COUNT, w - b - status, h - b - 26, status, 30);
}

}  // namespace

void DialogLayout::LayoutControls(const LayoutRequest& request) {
  std::lock_guard pass(passLock_);
  if (Superseded(request)) return;
  WindowOps& windows = Windows();
  const auto move = [&](WindowHandle control, int x, int y, int width, int height) {
    if (!Superseded(request)) windows.MoveWindow(control, x, y, width, height);
  };

  int w = request.width;
  int h = request.height;
  if (request.measure) {
    // Asked of the window now, so this is the size of the latest size change that the
    // window has seen; a later change starts a later pass that supersedes this one.
    std::tie(w, h) = windows.ClientSize(request.dialog);
    if (Superseded(request)) return;
  }
  const LayoutMetrics metrics = CurrentLayoutMetrics();
  const int b = DialogBaseUnitX();
  if (HasCounterRow(metrics) && w < MinimumClientWidthFor(metrics, b)) {
    const int top = PlaceStackedTopRows(metrics, b, w, move);
    // The log pane keeps a few lines however low the client is.
    const int split = std::max(std::min(h / 2, 300), top + kLeastLogPane + 4);
    PlaceLowerPart(metrics, FailureLineShown(), b, w, h, top, split, move);
    if (!Superseded(request)) windows.Invalidate(request.dialog, true);
    return;
  }
  int top = 12 * b;
  if (metrics.counterRowRight > 0) {
    // Clear DB and GO end at 85; a small base unit would put the log pane over them.
    top = std::max({top, 85 + 4, metrics.counterRowBottom + 4});
  }
  const int split = std::min(h / 2, 300);
  // The top row and the right-hand group are placed for at least the least width, so
  // that below it they run past the right edge instead of over the counter row.
  const int least = metrics.counterRowRight > 0 ? MinimumClientWidthFor(metrics, b) : 0;
  const int groupWidth = std::max(w, least);

  int rowWidth = groupWidth;
  if (split > top - 4) {
    PlaceLowerPart(metrics, FailureLineShown(), b, w, h, top, split, move);
    move(IDC_CLEAR_DB, groupWidth - 2 * b - 150, 55, 60, 30);
    rowWidth = groupWidth - 2 * b;
  }
  if (HasCounterRow(metrics)) {
    // Back to the one row, should a narrower pass have stacked the counters.
    for (const CounterRowSide& side : metrics.counterRow) {
      for (int i = 0; i < side.count; ++i) {
        move(side.items[i].control, side.items[i].x, metrics.counterRowTop, side.items[i].width,
             CounterRowHeight(metrics));
      }
    }
  }

  int fixedWidth = 0;
  for (std::size_t i = 0; i < std::size(TopRowTable); ++i) {
    if (TopRowTable[i].slotWidth >= 0) fixedWidth += SlotWidth(metrics, i);
  }
  int flex = (rowWidth - fixedWidth) / 2;
  if (flex < 0) flex = 10;
  int x = b;
  for (std::size_t i = 0; i < std::size(TopRowTable); ++i) {
    const TopRowEntry& entry = TopRowTable[i];
    const int slot = entry.slotWidth < 0 ? flex : SlotWidth(metrics, i);
    move(entry.control, x, entry.top, slot - 2, entry.height);
    x += slot;
  }

  if (!Superseded(request)) windows.Invalidate(request.dialog, true);
}

void DialogLayout::StopLayoutPasses() {
  std::vector<Pass> running;
  {
    std::lock_guard lock(stateLock_);
    stopped_ = true;
    running = std::move(passes_);
    passes_.clear();
  }
  for (Pass& pass : running) {
    const std::shared_ptr<std::atomic<bool>> ended = pass.ended;
    Windows().WaitWhileServing([&ended] { return ended->load(); });
    pass.thread.join();
  }
}

void DialogLayout::WaitForLayoutPasses() {
  std::vector<std::shared_ptr<std::atomic<bool>>> started;
  {
    std::lock_guard lock(stateLock_);
    for (const Pass& pass : passes_) started.push_back(pass.ended);
  }
  for (const auto& ended : started) {
    Windows().WaitWhileServing([&ended] { return ended->load(); });
  }
}

void DialogLayout::ResumeLayoutPasses() {
  std::lock_guard lock(stateLock_);
  stopped_ = false;
}

}  // namespace sondmark
