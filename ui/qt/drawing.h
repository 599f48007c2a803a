// The look of the main dialog: the flat-coloured buttons ("Pick...", swap, "Clear DB"),
// the green buttons (GO, "Copy Selected", "Copy All"), their colours, and the fonts that
// the dialog makes (banner, labels) with the closest installed faces.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <optional>

class QPainter;

namespace sondmark {

// The fonts and the brush that the dialog makes and releases when it closes.
struct DialogGdiObjects {
  std::optional<QFont> BannerFont;
  std::optional<QFont> LabelFont;
  // The one brush the flat buttons' colour request hands out; each request replaces it.
  std::optional<QBrush> ButtonBrush;
};

// The colours (red, green, blue) of the buttons, not pressed and pressed.
struct ButtonColours {
  QColor face;
  QColor pressedFace;
  QColor text;
  QColor pressedText;
};
inline const QColor kDefaultButtonColour(200, 200, 200);
// The faces are the template's; each text is the template's (white, or 51,51,51 on the
// pressed green) darkened only as far as it must be to stand out 4.5:1 from its face.
ButtonColours PickButtonColours();     // 255,150,150 / 180,80,80
ButtonColours SwapButtonColours();     // 150,150,255 / 50,50,150
ButtonColours ClearDbButtonColours();  // 50,255,255 / 50,150,150
ButtonColours GreenButtonColours();    // 0,204,0 / 0,153,0
// GO while a check runs, when it stops the check.
ButtonColours StopButtonColours();  // 204,0,0 / 153,0,0, white text

// The smallest contrast between a text and its background that reads well (WCAG AA).
inline constexpr double kReadableContrast = 4.5;
// Relative luminance (0 black to 1 white) and the contrast ratio of two colours (1 to 21),
// as the Web Content Accessibility Guidelines define them.
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& first, const QColor& second);
// text itself when it stands out kReadableContrast from face; otherwise text scaled
// towards black, its hue kept, by the least step that reaches it.
QColor ReadableTextOn(const QColor& face, const QColor& text);

// The text that a flat button shows for a control id ("Pick...", "<--->", "ClearDB"),
// or nullopt for a button that is not one of the four.
std::optional<QString> FlatButtonText(int controlId);

// Paints a flat button: replaces ButtonBrush by the grey default brush; for the "Pick...",
// swap and "Clear DB" ids it then replaces it by the button's colour for its pressed
// state, fills rect with it and draws the button's text in its text colour, one line,
// centred.
// Returns ButtonBrush (grey for any other id, in which case nothing is painted).
const QBrush& ColourFlatButton(DialogGdiObjects& objects, QPainter& painter, int controlId,
                               const QRect& rect, bool pressed);

// Paints a green button: fills rect with 0,204,0 (0,153,0 when selected, i.e. pressed)
// and draws text in the green buttons' text colour, one line, centred, in a heavy face
// of cell height 24 pixels ("Arial Black" or the closest face). The painter's font and
// pen are restored before it returns.
void DrawGreenButton(QPainter& painter, const QRect& rect, bool selected, const QString& text);
// The same in other colours (GO while it stops a check).
void DrawHeavyButton(QPainter& painter, const QRect& rect, bool selected, const QString& text,
                     const ButtonColours& colours);
// Marks a control that has the keyboard focus: a dotted frame 3 pixels inside rect in the
// colour (black or white) that stands out more from face.
void DrawFocusFrame(QPainter& painter, const QRect& rect, const QColor& face);

// Names installed faces with the metrics of "Arial" and "Franklin Gothic" as their
// substitutes, for systems that lack them. Runs once; every font maker here calls it.
void InstallFontSubstitutes();

// A font of the given face and weight whose cell height (ascent + descent) is at most
// cellHeight pixels and as close to it as the face allows.
QFont FontWithCellHeight(const QString& face, int cellHeight, QFont::Weight weight);
// A font of the given face and weight whose character height (the em) is pixels.
QFont FontWithCharHeight(const QString& face, int pixels, QFont::Weight weight);

// The fonts the dialog makes at start: BannerFont (16 pixels bold "Franklin Gothic") and
// LabelFont (14 pixels bold, same face), with the closest installed face.
QFont MakeBannerFont();
// The log pane's fixed-width font (13 pixels, "Courier New" or the closest face).
QFont MakeLogFont();
QFont MakeLabelFont();

}  // namespace sondmark
