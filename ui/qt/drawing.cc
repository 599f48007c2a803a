// Painting of the owner-drawn buttons and the dialog's fonts.
#include "ui/qt/drawing.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "ui/controls.h"

namespace sondmark {

namespace {

double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

ButtonColours Readable(QColor face, QColor pressedFace, QColor text, QColor pressedText) {
  return {face, pressedFace, ReadableTextOn(face, text), ReadableTextOn(pressedFace, pressedText)};
}

}  // namespace

double RelativeLuminance(const QColor& colour) {
  return 0.2126 * Linear(colour.red()) + 0.7152 * Linear(colour.green()) +
         0.0722 * Linear(colour.blue());
}

double ContrastRatio(const QColor& first, const QColor& second) {
  const double a = RelativeLuminance(first), b = RelativeLuminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableTextOn(const QColor& face, const QColor& text) {
  for (int step = 255; step >= 0; --step) {
    const QColor darker(text.red() * step / 255, text.green() * step / 255,
                        text.blue() * step / 255);
    if (ContrastRatio(face, darker) >= kReadableContrast) return darker;
  }
  return QColor(0, 0, 0);
}

ButtonColours PickButtonColours() {
  return Readable(QColor(255, 150, 150), QColor(180, 80, 80), Qt::white, Qt::white);
}
ButtonColours SwapButtonColours() {
  return Readable(QColor(150, 150, 255), QColor(50, 50, 150), Qt::white, Qt::white);
}
ButtonColours ClearDbButtonColours() {
  return Readable(QColor(50, 255, 255), QColor(50, 150, 150), Qt::white, Qt::white);
}
ButtonColours GreenButtonColours() {
  return Readable(QColor(0, 204, 0), QColor(0, 153, 0), Qt::white, QColor(51, 51, 51));
}

ButtonColours StopButtonColours() {
  return Readable(QColor(204, 0, 0), QColor(153, 0, 0), Qt::white, Qt::white);
}

std::optional<QString> FlatButtonText(int controlId) {
  switch (controlId) {
    case IDC_PICK_A:
    case IDC_PICK_B: return QStringLiteral("Pick...");
    case IDC_SWAP: return QStringLiteral("<--->");
    case IDC_CLEAR_DB: return QStringLiteral("ClearDB");
    default: return std::nullopt;
  }
}

namespace {

std::optional<ButtonColours> FlatButtonColours(int controlId) {
  switch (controlId) {
    case IDC_PICK_A:
    case IDC_PICK_B: return PickButtonColours();
    case IDC_SWAP: return SwapButtonColours();
    case IDC_CLEAR_DB: return ClearDbButtonColours();
    default: return std::nullopt;
  }
}

}  // namespace

const QBrush& ColourFlatButton(DialogGdiObjects& objects, QPainter& painter, int controlId,
                               const QRect& rect, bool pressed) {
  objects.ButtonBrush = QBrush(kDefaultButtonColour);
  const std::optional<QString> text = FlatButtonText(controlId);
  const std::optional<ButtonColours> colours = FlatButtonColours(controlId);
  if (!text || !colours) return *objects.ButtonBrush;

  const QColor face = pressed ? colours->pressedFace : colours->face;
  objects.ButtonBrush = QBrush(face);
  painter.save();
  painter.fillRect(rect, *objects.ButtonBrush);
  painter.setPen(pressed ? colours->pressedText : colours->text);
  painter.setBackground(*objects.ButtonBrush);
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, *text);
  painter.restore();
  return *objects.ButtonBrush;
}

void InstallFontSubstitutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Faces with the metrics of the ones the dialog names, where the named face is
    // missing: without them the font matcher falls back to a much wider face, and the
    // dialog (sized in units of its font) and its labels would grow past their places.
    const QStringList arialLike{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")};
    QFont::insertSubstitutions(QStringLiteral("Arial"), arialLike);
    QStringList franklinLike{QStringLiteral("Franklin Gothic Medium"),
                             QStringLiteral("Libre Franklin")};
    franklinLike.append(arialLike);
    QFont::insertSubstitutions(QStringLiteral("Franklin Gothic"), franklinLike);
    // Arial's heavy cut: the heaviest weight of an Arial-like face stands for it.
    QFont::insertSubstitutions(QStringLiteral("Arial Black"), arialLike);
    QFont::insertSubstitutions(
        QStringLiteral("Courier New"),
        {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
         QStringLiteral("Nimbus Mono PS"), QStringLiteral("DejaVu Sans Mono")});
  });
}

QFont FontWithCellHeight(const QString& face, int cellHeight, QFont::Weight weight) {
  InstallFontSubstitutes();
  QFont font(face);
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(weight);
  font.setPixelSize(cellHeight);
  // The cell holds the ascent and descent; shrink the em until the cell fits.
  for (int pixels = cellHeight; pixels > 1; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}

QFont FontWithCharHeight(const QString& face, int pixels, QFont::Weight weight) {
  InstallFontSubstitutes();
  QFont font(face);
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(weight);
  font.setPixelSize(pixels);
  return font;
}

void DrawGreenButton(QPainter& painter, const QRect& rect, bool selected, const QString& text) {
  DrawHeavyButton(painter, rect, selected, text, GreenButtonColours());
}

void DrawHeavyButton(QPainter& painter, const QRect& rect, bool selected, const QString& text,
                     const ButtonColours& colours) {
  // The face is heavy by design; asking for the heaviest weight makes the font matcher
  // pick the boldest installed face when "Arial Black" itself is missing.
  const QFont font = FontWithCellHeight(QStringLiteral("Arial Black"), 24, QFont::Black);
  painter.save();
  painter.fillRect(rect, selected ? colours.pressedFace : colours.face);
  painter.setPen(selected ? colours.pressedText : colours.text);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setFont(font);
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
}

void DrawFocusFrame(QPainter& painter, const QRect& rect, const QColor& face) {
  const QColor ink =
      ContrastRatio(face, Qt::black) >= ContrastRatio(face, Qt::white) ? Qt::black : Qt::white;
  painter.save();
  QPen pen(ink, 1, Qt::DotLine);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect.adjusted(3, 3, -4, -4));
  painter.restore();
}

QFont MakeBannerFont() {
  return FontWithCharHeight(QStringLiteral("Franklin Gothic"), 16, QFont::Bold);
}

QFont MakeLabelFont() {
  return FontWithCharHeight(QStringLiteral("Franklin Gothic"), 14, QFont::Bold);
}

}  // namespace sondmark

namespace sondmark {

QFont MakeLogFont() {
  InstallFontSubstitutes();
  // The platform's stock fixed-width font is a 13-pixel Courier.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setWeight(QFont::Normal);  // set, so that the dialog's bold is not inherited
  font.setPixelSize(13);
  return font;
}

}  // namespace sondmark
