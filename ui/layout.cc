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

std::atomic<int> DialogBaseUnitX{8};
std::atomic<bool> FailureLineShown{false};

namespace {

// MetricsLock guards Metrics.
std::mutex MetricsLock;
LayoutMetrics Metrics;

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

struct Pass {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

// LayoutStateLock guards Passes (the threads of passes not yet joined) and the setting
// of PassesStopped. Never held while waiting for a pass.
std::mutex LayoutStateLock;
std::vector<Pass> Passes;
std::atomic<bool> PassesStopped{false};
// The generation of the latest pass started.
std::atomic<std::uint64_t> LatestGeneration{0};
// LayoutPassLock is held by the pass that moves controls: passes run one after another,
// so every move of a later pass reaches the window after the moves of earlier ones.
// The window's thread never takes it.
std::mutex LayoutPassLock;

bool Superseded(const LayoutRequest& request) {
  if (PassesStopped.load()) return true;
  return request.generation != 0 && request.generation != LatestGeneration.load();
}

}  // namespace

void StartLayoutForSize(WindowHandle dialog, int width, int height) {
  StartLayoutPass(LayoutRequest{dialog, width, height, false});
}

void StartLayoutPass(LayoutRequest request) {
  std::vector<Pass> finished;  // joined after the lock below is released
  std::lock_guard lock(LayoutStateLock);
  if (PassesStopped.load()) return;
  const auto firstRunning = std::partition(Passes.begin(), Passes.end(),
                                           [](const Pass& pass) { return pass.ended->load(); });
  finished.insert(finished.end(), std::make_move_iterator(Passes.begin()),
                  std::make_move_iterator(firstRunning));
  Passes.erase(Passes.begin(), firstRunning);

  request.generation = ++LatestGeneration;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([request, ended] {
      LayoutControls(request);
      ended->store(true);
    });
    Passes.push_back({std::move(thread), std::move(ended)});
  } catch (const std::system_error&) {
    // No thread for this pass: it is skipped, the controls stay until the next one.
  }
}

void StartLayoutThread(WindowHandle dialog) {
  StartLayoutPass(LayoutRequest{dialog, 0, 0, true});
  Windows().Invalidate(dialog, false);
}

void SetLayoutMetrics(const LayoutMetrics& metrics) {
  std::lock_guard lock(MetricsLock);
  Metrics = metrics;
}

LayoutMetrics CurrentLayoutMetrics() {
  std::lock_guard lock(MetricsLock);
  return Metrics;
}

int MinimumClientWidth() {
  return MinimumClientWidthFor(CurrentLayoutMetrics(), DialogBaseUnitX.load());
}

void LayoutControls(const LayoutRequest& request) {
  std::lock_guard pass(LayoutPassLock);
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
  const int b = DialogBaseUnitX.load();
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
    const bool failureLine = FailureLineShown.load();
    const int line = failureLine ? metrics.failureLineHeight : 0;
    move(IDC_LOG, b, top, w - 2 * b, split - top - 4);
    move(IDC_FAILURE_LINE, b, split, w - 2 * b, line);
    const int listTop = failureLine ? split + line + 2 : split;
    move(IDC_RESULTS, b, listTop, w - 2 * b, h - listTop - b - 30);
    move(IDC_COPY_SELECTED, b, h - b - 26, 150, 30);
    move(IDC_COPY_ALL, 180, h - b - 26, 150, 30);
    move(IDC_COPY_NOTE, 338, h - b - 26, std::max(0, w - b - 338), 30);
    move(IDC_CLEAR_DB, groupWidth - 2 * b - 150, 55, 60, 30);
    rowWidth = groupWidth - 2 * b;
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

void StopLayoutPasses() {
  std::vector<Pass> running;
  {
    std::lock_guard lock(LayoutStateLock);
    PassesStopped = true;
    running = std::move(Passes);
    Passes.clear();
  }
  for (Pass& pass : running) {
    const std::shared_ptr<std::atomic<bool>> ended = pass.ended;
    Windows().WaitWhileServing([&ended] { return ended->load(); });
    pass.thread.join();
  }
}

void WaitForLayoutPasses() {
  std::vector<std::shared_ptr<std::atomic<bool>>> started;
  {
    std::lock_guard lock(LayoutStateLock);
    for (const Pass& pass : Passes) started.push_back(pass.ended);
  }
  for (const auto& ended : started) {
    Windows().WaitWhileServing([&ended] { return ended->load(); });
  }
}

void ResumeLayoutPasses() {
  std::lock_guard lock(LayoutStateLock);
  PassesStopped = false;
}

}  // namespace sondmark
