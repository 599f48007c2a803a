// Tests of the layout: the positions for a table of client sizes, the latest of
// overlapping passes winning, and no pass after the passes were stopped.
#include "ui/layout.h"

#include <thread>

#include "testing/fake_dialog.h"
#include "ui/controls.h"
#include "ui/dialog_proc.h"

namespace sondmark {
namespace {

using testing::AppTest;

struct Box {
  int x, y, width, height;
  bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* os) {
  *os << "{" << box.x << ", " << box.y << ", " << box.width << ", " << box.height << "}";
}

class LayoutTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The size messages reach the layout through the dialog's host.
    dialog_.Install();
    layout_ = dialog_.layout;
    layout_->SetDialogBaseUnitX(8);
  }

  testing::FakeDialog dialog_{windows_, jobs_};

  Box At(WindowHandle id) const {
    const auto c = windows_.Get(id);
    return {c.x, c.y, c.width, c.height};
  }

  // Puts every control at a marker position, so that untouched ones can be told.
  void MarkAll() {
    for (const int id : {IDC_LOG, IDC_RESULTS, IDC_COPY_SELECTED, IDC_COPY_ALL, IDC_CLEAR_DB,
                         IDC_LABEL_A, IDC_DIR_A, IDC_PICK_A, IDC_SWAP, IDC_LABEL_B, IDC_DIR_B,
                         IDC_PICK_B, IDC_FULL_CHECKSUMS, IDC_GO}) {
      windows_.MoveWindow(id, -99, -99, -99, -99);
    }
  }
};

constexpr Box kUntouched{-99, -99, -99, -99};

TEST_F(LayoutTest, LowerPartFollowsTheClientSize) {
  struct Case {
    int width, height, base;
    Box log, results, copySelected, copyAll, clearDb;
  };
  // clang-format off
  const Case cases[] = {
      // Ordinary size: split at half the height.
      {1200, 500, 8, {8, 96, 1184, 150}, {8, 250, 1184, 212}, {8, 466, 150, 30},
       {180, 466, 150, 30}, {1034, 55, 60, 30}},
      // Taller than 600: the boundary stays at 300, only the results list grows.
      {1000, 900, 8, {8, 96, 984, 200}, {8, 300, 984, 562}, {8, 866, 150, 30},
       {180, 866, 150, 30}, {834, 55, 60, 30}},
      // Just high enough: split 93 > 12 * 8 - 4.
      {800, 186, 8, {8, 96, 784, -7}, {8, 93, 784, 55}, {8, 152, 150, 30},
       {180, 152, 150, 30}, {634, 55, 60, 30}},
      // Another base unit moves the top of the log pane.
      {900, 400, 6, {6, 72, 888, 124}, {6, 200, 888, 164}, {6, 368, 150, 30},
       {180, 368, 150, 30}, {738, 55, 60, 30}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MarkAll();
    layout_->SetDialogBaseUnitX(c.base);
    layout_->LayoutControls({kDialogHandle, c.width, c.height});
    EXPECT_EQ(At(IDC_LOG), c.log);
    EXPECT_EQ(At(IDC_RESULTS), c.results);
    EXPECT_EQ(At(IDC_COPY_SELECTED), c.copySelected);
    EXPECT_EQ(At(IDC_COPY_ALL), c.copyAll);
    EXPECT_EQ(At(IDC_CLEAR_DB), c.clearDb);
  }
}

TEST_F(LayoutTest, TheFilterBoxSharesTheRowAboveTheListWithTheFailureLine) {
  LayoutMetrics metrics;
  metrics.failureLineHeight = 18;
  metrics.filterHeight = 24;
  layout_->SetLayoutMetrics(metrics);
  struct Case {
    int width;
    bool failureLine;
    Box line, filter, results;
  };
  // clang-format off
  const Case cases[] = {
      // Wide: the filter box at its widest at the right end, the list below the row.
      {1200, false, {8, 250, 916, 0}, {932, 250, 260, 24}, {8, 276, 1184, 186}},
      {1200, true, {8, 250, 916, 24}, {932, 250, 260, 24}, {8, 276, 1184, 186}},
      // Narrow: a third of the row, a quarter while the failure line is shown.
      {700, false, {8, 250, 448, 0}, {464, 250, 228, 24}, {8, 276, 684, 186}},
      {700, true, {8, 250, 505, 24}, {521, 250, 171, 24}, {8, 276, 684, 186}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + (c.failureLine ? " with the failure line" : ""));
    layout_->SetFailureLineShown(c.failureLine);
    layout_->LayoutControls({kDialogHandle, c.width, 500});
    EXPECT_EQ(At(IDC_FAILURE_LINE), c.line);
    EXPECT_EQ(At(IDC_FILTER), c.filter);
    EXPECT_EQ(At(IDC_RESULTS), c.results);
  }
}

TEST_F(LayoutTest, TopRowSharesWhatTheFixedSlotsLeave) {
  struct Case {
    const char* name;
    int width, height;
    bool lowerPlaced;
    int flex;  // the directory boxes' slot
  };
  const Case cases[] = {
      {"ordinary", 1200, 500, true, (1184 - 502) / 2},
      {"minimized 0x0", 0, 0, false, 10},
      {"very low: full width for the row", 800, 150, false, (800 - 502) / 2},
      {"row width 500", 516, 400, true, 10},
      {"row width 510", 526, 400, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkAll();
    layout_->LayoutControls({kDialogHandle, c.width, c.height});
    if (!c.lowerPlaced) {
      for (const int id : {IDC_LOG, IDC_RESULTS, IDC_COPY_SELECTED, IDC_COPY_ALL, IDC_CLEAR_DB}) {
        EXPECT_EQ(At(id), kUntouched) << id;
      }
    } else {
      EXPECT_NE(At(IDC_LOG), kUntouched);
    }
    const int f = c.flex;
    // Each control 2 pixels narrower than its slot, the slots side by side from b.
    EXPECT_EQ(At(IDC_LABEL_A), (Box{8, 34, 76, 20}));
    EXPECT_EQ(At(IDC_DIR_A), (Box{86, 33, f - 2, 20}));
    EXPECT_EQ(At(IDC_PICK_A), (Box{86 + f, 31, 48, 24}));
    EXPECT_EQ(At(IDC_SWAP), (Box{136 + f, 35, 58, 15}));
    EXPECT_EQ(At(IDC_LABEL_B), (Box{196 + f, 34, 82, 20}));
    EXPECT_EQ(At(IDC_DIR_B), (Box{280 + f, 33, f - 2, 20}));
    EXPECT_EQ(At(IDC_PICK_B), (Box{280 + 2 * f, 31, 48, 24}));
    EXPECT_EQ(At(IDC_FULL_CHECKSUMS), (Box{330 + 2 * f, 35, 98, 20}));
    EXPECT_EQ(At(IDC_GO), (Box{430 + 2 * f, 30, 78, 55}));
  }
}

// Window operations whose moves take a while, so that passes overlap.
class SlowMoves final : public ForwardingWindowOps {
 public:
  explicit SlowMoves(MemoryWindowOps& inner) : ForwardingWindowOps(inner) {}
  void MoveWindow(WindowHandle w, int x, int y, int cx, int cy) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++moves;
    ForwardingWindowOps::MoveWindow(w, x, y, cx, cy);
  }
  std::atomic<int> moves{0};
};

TEST_F(LayoutTest, TheLatestOfOverlappingPassesWins) {
  SlowMoves slow(windows_);
  SetWindowOps(&slow);
  // A drag of the frame: many sizes in quick succession, then the last one.
  for (int width = 900; width < 1300; width += 20) {
    Dlg_Proc(kDialogHandle, WM_SIZE, static_cast<std::uintptr_t>(width), 700);
  }
  Dlg_Proc(kDialogHandle, WM_SIZE, 1000, 500);
  layout_->WaitForLayoutPasses();
  SetWindowOps(&windows_);
  EXPECT_EQ(At(IDC_LOG), (Box{8, 96, 984, 150}));
  EXPECT_EQ(At(IDC_RESULTS), (Box{8, 250, 984, 212}));
  EXPECT_EQ(At(IDC_GO), (Box{430 + 2 * 241, 30, 78, 55}));
  // Superseded passes stopped early instead of each placing all 14 controls.
  EXPECT_LT(slow.moves.load(), 21 * 14);
}

TEST_F(LayoutTest, ScanStartLaysOutForTheCurrentClientSize) {
  windows_.SetClientSize(kDialogHandle, 1000, 500);
  layout_->StartLayoutThread(kDialogHandle);
  layout_->WaitForLayoutPasses();
  EXPECT_EQ(At(IDC_RESULTS), (Box{8, 250, 984, 212}));
}

TEST_F(LayoutTest, NoPassRunsAfterThePassesWereStopped) {
  MarkAll();
  layout_->StopLayoutPasses();
  Dlg_Proc(kDialogHandle, WM_SIZE, 1000, 500);
  layout_->StartLayoutForSize(kDialogHandle, 1000, 500);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(At(IDC_GO), kUntouched);
  layout_->ResumeLayoutPasses();
  layout_->StartLayoutForSize(kDialogHandle, 1000, 500);
  layout_->WaitForLayoutPasses();
  EXPECT_NE(At(IDC_GO), kUntouched);
}

TEST_F(LayoutTest, StoppingForTheDialogsEndHaltsARunningPass) {
  SlowMoves slow(windows_);
  SetWindowOps(&slow);
  layout_->StartLayoutForSize(kDialogHandle, 1000, 500);
  ASSERT_TRUE(testing::WaitUntil([&] { return slow.moves >= 1; }));
  layout_->StopLayoutPasses();
  const int moves = slow.moves;
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(slow.moves.load(), moves);
  EXPECT_LT(moves, 14);
  SetWindowOps(&windows_);
}

}  // namespace
}  // namespace sondmark
