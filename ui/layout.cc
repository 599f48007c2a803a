// Layout passes of the main dialog: each size change and each scan start places the
// controls on a worker thread of its own. Passes run one at a time and a pass stops
// moving controls as soon as a later one has been started, so the latest size wins.
#include "ui/layout.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sondmark {

std::atomic<int> DialogBaseUnitX{8};

namespace {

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
  std::vector<Pass> finished;  // joined after the lock below is released
  std::lock_guard lock(LayoutStateLock);
  if (PassesStopped.load()) return;
  const auto firstRunning = std::partition(Passes.begin(), Passes.end(),
                                           [](const Pass& pass) { return pass.ended->load(); });
  finished.insert(finished.end(), std::make_move_iterator(Passes.begin()),
                  std::make_move_iterator(firstRunning));
  Passes.erase(Passes.begin(), firstRunning);

  const LayoutRequest request{dialog, width, height, ++LatestGeneration};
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
  const auto [width, height] = Windows().ClientSize(dialog);
  StartLayoutForSize(dialog, width, height);
  Windows().Invalidate(dialog, false);
}

void LayoutControls(const LayoutRequest& request) {
  std::lock_guard pass(LayoutPassLock);
  if (Superseded(request)) return;
  WindowOps& windows = Windows();
  const auto move = [&](WindowHandle control, int x, int y, int width, int height) {
    if (!Superseded(request)) windows.MoveWindow(control, x, y, width, height);
  };

  const int w = request.width;
  const int h = request.height;
  const int b = DialogBaseUnitX.load();
  const int top = 12 * b;
  const int split = std::min(h / 2, 300);

  int rowWidth = w;
  if (split > top - 4) {
    move(IDC_LOG, b, top, w - 2 * b, split - top - 4);
    move(IDC_RESULTS, b, split, w - 2 * b, h - split - b - 30);
    move(IDC_COPY_SELECTED, b, h - b - 26, 150, 30);
    move(IDC_COPY_ALL, 180, h - b - 26, 150, 30);
    move(IDC_CLEAR_DB, w - 2 * b - 150, 55, 60, 30);
    rowWidth = w - 2 * b;
  }

  int flex = (rowWidth - kTopRowFixedWidth) / 2;
  if (flex < 0) flex = 10;
  int x = b;
  for (const TopRowEntry& entry : TopRowTable) {
    const int slot = entry.slotWidth < 0 ? flex : entry.slotWidth;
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
