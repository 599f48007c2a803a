// The main dialog's template table and the dialog-unit conversion.
#include "ui/qt/dialog_template.h"

#include <QFontMetrics>
#include <QString>

#include "ui/controls.h"
#include "ui/qt/drawing.h"

namespace sondmark {

namespace {

// MainDialogFont takes the face and the point size from here but sets bold itself, so changing the
// 700 alone does not change the font.
constexpr DialogFrameTemplate kFrame{0, 0, 800, 231, "Arial", 8, 700};

// Counters are read-only yet still tab stops, so the keyboard can reach them.
constexpr unsigned kCounterStyle = kReadOnly | kRightAlign | kAutoHScroll | kBorder | kTabStop;
constexpr unsigned kDirStyle = kAutoHScroll | kBorder | kTabStop | kAcceptFiles;
constexpr unsigned kFlatButtonStyle = kOwnerDraw | kTabStop;
constexpr unsigned kCentredButtonStyle = kOwnerDraw | kVCenter | kTransparent | kTabStop;

// The order of the rows is part of the behaviour: the tab order follows it, and the tests pair row
// i with the dialog's widget i. They also take each control at y 38 or 40 that is not a button for
// a member of the counter row, which the dialog lays out itself, so a new control at those heights
// would be counted there.
constexpr ControlTemplate kControls[] = {
    {IDC_RESULTS, "IDC_RESULTS", ControlKind::kListView,
     kReportView | kEditLabels | kAlignLeft | kBorder | kTabStop, "", 0, 126, 1006, 88},
    {IDC_LOG, "IDC_LOG", ControlKind::kEdit,
     kMultiLine | kReadOnly | kAutoVScroll | kAutoHScroll | kHScrollBar | kVScrollBar | kBorder |
         kTabStop,
     "", 0, 58, 1006, 66},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "Checksums Done", 165, 40, 40, 8},
    {IDC_LABEL_A, "IDC_LABEL_A", ControlKind::kStatic, 0, "Directory A", 0, 20, 35, 8},
    {IDC_LABEL_B, "IDC_LABEL_B", ControlKind::kStatic, 0, " Directory B", 285, 20, 35, 8},
    {IDC_PICK_A, "IDC_PICK_A", ControlKind::kButton, kFlatButtonStyle, "Pick...", 193, 14, 50, 20},
    {IDC_PICK_B, "IDC_PICK_B", ControlKind::kButton, kFlatButtonStyle, "Pick...", 474, 14, 50, 20},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "Dirs", 6, 40, 13, 8},
    {IDC_DIRS_A, "IDC_DIRS_A", ControlKind::kEdit, kCounterStyle, "", 19, 38, 28, 12},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "Dirs", 361, 40, 13, 8},
    {IDC_DIRS_B, "IDC_DIRS_B", ControlKind::kEdit, kCounterStyle, "", 374, 38, 29, 12},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "Files", 83, 40, 15, 8},
    {IDC_FILES_A, "IDC_FILES_A", ControlKind::kEdit, kCounterStyle, "", 98, 38, 65, 12},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "Files", 437, 40, 15, 8},
    {IDC_FILES_B, "IDC_FILES_B", ControlKind::kEdit, kCounterStyle, "", 452, 38, 65, 12},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "/", 48, 40, 8, 10},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "/", 404, 40, 8, 10},
    {IDC_STATIC, "", ControlKind::kStatic, 0, "Checksums Done", 520, 40, 40, 8},
    {IDC_DIRS2_A, "IDC_DIRS2_A", ControlKind::kEdit, kCounterStyle, "", 52, 38, 28, 12},
    {IDC_DIRS2_B, "IDC_DIRS2_B", ControlKind::kEdit, kCounterStyle, "", 407, 38, 28, 12},
    {IDC_DIR_A, "IDC_DIR_A", ControlKind::kEdit, kDirStyle, "", 42, 18, 150, 14},
    {IDC_DIR_B, "IDC_DIR_B", ControlKind::kEdit, kDirStyle, "", 323, 18, 150, 14},
    {IDC_CHECKSUMS_A, "IDC_CHECKSUMS_A", ControlKind::kEdit, kCounterStyle, "", 203, 38, 52, 12},
    {IDC_CHECKSUMS_B, "IDC_CHECKSUMS_B", ControlKind::kEdit, kCounterStyle, "", 557, 38, 51, 12},
    {IDC_SWAP, "IDC_SWAP", ControlKind::kButton, kFlatButtonStyle, "<----->", 250, 18, 31, 14},
    {IDC_FULL_CHECKSUMS, "IDC_FULL_CHECKSUMS", ControlKind::kCheckBox, kLeftText | kTabStop,
     "Full Checksums", 532, 21, 60, 10},
    {IDC_GO, "IDC_GO", ControlKind::kButton, kCentredButtonStyle, "GO", 732, 15, 50, 37},
    {IDC_BANNER, "IDC_BANNER", ControlKind::kStatic, 0,
     "Sondmark - Find files in Directory A or its subdirectories that are NOT somewhere in "
     "Directory B or its subdirectories",
     6, 4, 1000, 12},
    {IDC_CLEAR_DB, "IDC_CLEAR_DB", ControlKind::kButton, kCentredButtonStyle, "Clear DB", 695, 39,
     32, 14},
    {IDC_COPY_SELECTED, "IDC_COPY_SELECTED", ControlKind::kButton, kCentredButtonStyle,
     "Copy Selected", 7, 216, 150, 14},
    {IDC_COPY_ALL, "IDC_COPY_ALL", ControlKind::kButton, kCentredButtonStyle, "Copy All", 161, 216,
     150, 14},
    // Added to the template: the failure line above the results list (no height until a
    // run shows it) and the note beside the copy buttons.
    {IDC_FAILURE_LINE, "IDC_FAILURE_LINE", ControlKind::kStatic, 0, "", 0, 126, 1006, 0},
    {IDC_COPY_NOTE, "IDC_COPY_NOTE", ControlKind::kStatic, 0, "", 315, 216, 300, 14},
};

// MulDiv: value * numerator / denominator rounded to the nearest integer (halves away
// from zero), as the platform converts dialog units.
int MulDiv(int value, int numerator, int denominator) {
  // Returns 0 instead of dividing by zero; the callers below pass the constants 4 and 8.
  if (denominator == 0) return 0;
  // Widened before multiplying, so the product of two ints cannot overflow.
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  // Integer division cuts toward zero, so half the divisor is moved away from zero first. 5 * 6 /
  // 4 is 7.5: (30 + 2) / 4 gives 8, and for -5 the other branch gives (-30 - 2) / 4 = -8.
  const long long rounded =
      product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int>(rounded);
}

}  // namespace

const DialogFrameTemplate& MainDialogFrame() { return kFrame; }

// The span views a constant table with static storage, so it and the text pointers in it stay
// valid for the whole run.
std::span<const ControlTemplate> MainDialogControls() { return kControls; }

const ControlTemplate* FindControlTemplate(int id) {
  // Without this test the search would return the first of the eight labels that share the id.
  if (id == IDC_STATIC) return nullptr;
  for (const ControlTemplate& control : kControls) {
    if (control.id == id) return &control;
  }
  // An unknown id also ends here, so a caller must be sure of the id or check for null before
  // using the result.
  return nullptr;
}

DialogUnits DialogUnitsOfFont(const QFont& font) {
  const QFontMetrics metrics(font);
  // All 52 letters are measured as one string, so rounding happens on the total and not letter by
  // letter.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  DialogUnits units;
  // Half the width of 26 letters, rounded up, is the average over 52. A total of 338 pixels gives
  // 338 / 26 = 13, then (13 + 1) / 2 = 7 for a true average of 6.5; a total of 312 gives 12, then
  // 13 / 2 = 6.
  units.avgCharWidth = (letters / 26 + 1) / 2;
  units.charHeight = metrics.height();
  return units;
}

// Four horizontal units make one average character: at 6 pixels a character, 800 units become 1200
// pixels.
int HorizontalUnitsToPixels(int x, const DialogUnits& units) {
  return MulDiv(x, units.avgCharWidth, 4);
}

// Eight vertical units make one font height: at 13 pixels, 231 units are 3003 / 8 = 375.4, so 375
// pixels.
int VerticalUnitsToPixels(int y, const DialogUnits& units) {
  return MulDiv(y, units.charHeight, 8);
}

// Position and size are rounded separately, so controls that touch in dialog units can be a pixel
// off in pixels. With 6-pixel characters, x 5 and width 1 become 8 and 2, ending at 10, while a
// neighbour at x 6 starts at 9.
QRect DialogUnitsToPixels(int x, int y, int width, int height, const DialogUnits& units) {
  return QRect(HorizontalUnitsToPixels(x, units), VerticalUnitsToPixels(y, units),
               HorizontalUnitsToPixels(width, units), VerticalUnitsToPixels(height, units));
}

QFont MainDialogFont() {
  // Called before the font is built, so that what it sets up is in place when the face is looked
  // up.
  InstallFontSubstitutes();
  QFont font(QString::fromLatin1(kFrame.fontFace));
  // If no face of that name is installed, the hint steers the matcher to another sans serif one.
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(kFrame.fontPoints);
  font.setWeight(QFont::Bold);
  return font;
}

}  // namespace sondmark
