// The main dialog's template: its frame and font and every control in template order
// (which is also creation and tab order), with id, kind, style, text, position and size
// in dialog units, and the conversion of dialog units to pixels from the dialog font.
#pragma once

#include <QFont>
#include <QRect>
#include <span>

namespace sondmark {

enum class ControlKind {
  kListView,  // the results list (report view)
  kEdit,      // an edit box: one line, or several with kMultiLine
  kStatic,    // a text label
  kButton,    // an owner-drawn push button
  kCheckBox,  // an automatic check box
};

// Style bits of a control.
enum ControlStyle : unsigned {
  kTabStop = 1u << 0,
  kBorder = 1u << 1,
  kReadOnly = 1u << 2,
  kMultiLine = 1u << 3,
  kRightAlign = 1u << 4,
  kAutoHScroll = 1u << 5,
  kAutoVScroll = 1u << 6,
  kHScrollBar = 1u << 7,
  kVScrollBar = 1u << 8,
  kAcceptFiles = 1u << 9,
  kOwnerDraw = 1u << 10,
  kVCenter = 1u << 11,
  kTransparent = 1u << 12,
  kLeftText = 1u << 13,  // check box: the text left of the box
  kReportView = 1u << 14,
  kEditLabels = 1u << 15,
  kAlignLeft = 1u << 16,
};

struct ControlTemplate {
  int id;            // IDC_ id; IDC_STATIC (-1) for the unnamed labels
  const char* name;  // the control's name ("IDC_GO"), or "" for an unnamed label
  ControlKind kind;
  unsigned style;           // ControlStyle bits
  const char* text;         // UTF-8
  int x, y, width, height;  // dialog units
};

struct DialogFrameTemplate {
  int x, y, width, height;  // dialog units
  const char* fontFace;
  int fontPoints;
  int fontWeight;  // 700: bold
};

// The dialog's frame: 800 x 231 dialog units, "Arial" 8 points bold.
const DialogFrameTemplate& MainDialogFrame();
// The controls in template order.
std::span<const ControlTemplate> MainDialogControls();
// The control of an id, or nullptr (also for IDC_STATIC, which several labels share).
const ControlTemplate* FindControlTemplate(int id);

// The pixel size of one dialog-unit base: the average character width and the height of
// a font, measured the way the platform measures its dialog base units (the average
// width of the 52 Latin letters, rounded).
struct DialogUnits {
  int avgCharWidth = 0;
  int charHeight = 0;
};
DialogUnits DialogUnitsOfFont(const QFont& font);

// x * avgCharWidth / 4 and y * charHeight / 8, each rounded to the nearest pixel.
int HorizontalUnitsToPixels(int x, const DialogUnits& units);
int VerticalUnitsToPixels(int y, const DialogUnits& units);
QRect DialogUnitsToPixels(int x, int y, int width, int height, const DialogUnits& units);

// The dialog font of the template ("Arial" 8 points bold; the font matcher picks the
// closest installed face).
QFont MainDialogFont();

}  // namespace sondmark
