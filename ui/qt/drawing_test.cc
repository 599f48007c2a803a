// Tests of the buttons' look: each owner-drawn button rendered into an image, pressed
// and not, with its face and text colours checked at known points; the fonts; the icon.
#include "ui/qt/drawing.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cstdlib>
#include <filesystem>

#include "ui/controls.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_template.h"
#include "ui/qt/dialog_widgets.h"
#include "ui/qt/qt_test_support.h"

namespace sondmark {
namespace {

// Renders the button without showing a window. setDown gives it the pressed look without emitting
// clicked. The image starts black, a colour no face has, so a spot that the button leaves
// unpainted fails the face checks.
QImage Render(OwnerDrawnButton& button, bool pressed) {
  button.setDown(pressed);
  QImage image(button.size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  button.render(&image);
  return image;
}

// Counts exact matches only, so an antialiased edge pixel, a blend of text and face, is left out.
// Where the text may have few unblended pixels, CountNear is the one to use.
int CountPixels(const QImage& image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == colour) ++count;
    }
  }
  return count;
}

// Pixels of the text drawn in a colour over a coloured face: every channel within 20 of
// it (antialiased edges blend into the face, so only the strokes' cores count).
int CountNear(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 20 && std::abs(c.green() - colour.green()) <= 20 &&
          std::abs(c.blue() - colour.blue()) <= 20) {
        ++count;
      }
    }
  }
  return count;
}

// The application object must exist before a test makes a widget or a font. objects_ belongs to
// the fixture because each button keeps a reference to it, so it has to outlive the buttons made
// in the test body.
class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::TestApplication(); }
  DialogGdiObjects objects_;
};

TEST_F(DrawingTest, FlatButtonsShowTheirColourAndTextPressedOrNot) {
  struct Case {
    int id;
    ButtonColours colours;
    QColor face, pressed;
  };
  // The faces are written out as numbers so that a changed face colour fails here. The text
  // colours come from the colour functions, since they are computed from the face.
  const Case cases[] = {
      {IDC_PICK_A, PickButtonColours(), QColor(255, 150, 150), QColor(180, 80, 80)},
      {IDC_PICK_B, PickButtonColours(), QColor(255, 150, 150), QColor(180, 80, 80)},
      {IDC_SWAP, SwapButtonColours(), QColor(150, 150, 255), QColor(50, 50, 150)},
      {IDC_CLEAR_DB, ClearDbButtonColours(), QColor(50, 255, 255), QColor(50, 150, 150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    OwnerDrawnButton button(c.id, OwnerDrawnButton::Look::kFlat, objects_);
    button.setText(QStringLiteral("template caption"));
    button.setFont(MainDialogFont());
    button.resize(100, 40);
    for (const bool pressed : {false, true}) {
      const QImage image = Render(button, pressed);
      const QColor face = pressed ? c.pressed : c.face;
      EXPECT_EQ(image.pixelColor(1, 1), face);
      // The sampled points are one pixel inside two opposite corners of the 100 by 40 button and
      // near the top of its middle, clear of the centred text.
      EXPECT_EQ(image.pixelColor(98, 38), face);
      EXPECT_EQ(image.pixelColor(50, 2), face);
      // The face cannot be counted as text: two colours within 20 on each channel stay far below
      // the 4.5:1 contrast that separates them here.
      EXPECT_GT(CountNear(image, pressed ? c.colours.pressedText : c.colours.text),
                10);  // the text
      ASSERT_TRUE(objects_.ButtonBrush.has_value());
      // The brush is shared by all the cases, but two renders in a row never have the same face,
      // so a brush left over from the render before would fail.
      EXPECT_EQ(objects_.ButtonBrush->color(), face);
    }
  }
  // The texts drawn are the request's own, not the template captions.
  EXPECT_EQ(FlatButtonText(IDC_SWAP), QStringLiteral("<--->"));
  EXPECT_EQ(FlatButtonText(IDC_CLEAR_DB), QStringLiteral("ClearDB"));
  EXPECT_EQ(FlatButtonText(IDC_PICK_B), QStringLiteral("Pick..."));
  EXPECT_EQ(FlatButtonText(IDC_GO), std::nullopt);
}

TEST_F(DrawingTest, ColourRequestForAnotherButtonHandsOutTheGreyBrushAndPaintsNothing) {
  QImage image(20, 20, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  // The reference points into objects_.ButtonBrush, so it shows the last request's colour; another
  // request would change what it reads.
  const QBrush& brush = ColourFlatButton(objects_, painter, IDC_GO, image.rect(), false);
  painter.end();
  EXPECT_EQ(brush.color(), QColor(200, 200, 200));
  EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::black));
}

TEST_F(DrawingTest, EveryButtonTextStandsOutFromItsFaceByAtLeastFourAndAHalf) {
  struct Case {
    const char* name;
    ButtonColours colours;
    QColor text, pressedText;  // the template's texts
  };
  // The last two columns are the texts before darkening. White on the Pick face 255,150,150
  // reaches only about 2.1:1, so ReadableTextOn steps it down to 70,70,70 (about 4.52:1); 71,71,71
  // would give about 4.45:1.
  const Case cases[] = {
      {"Pick", PickButtonColours(), Qt::white, Qt::white},
      {"swap", SwapButtonColours(), Qt::white, Qt::white},
      {"Clear DB", ClearDbButtonColours(), Qt::white, Qt::white},
      {"green", GreenButtonColours(), Qt::white, QColor(51, 51, 51)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool pressed : {false, true}) {
      const QColor face = pressed ? c.colours.pressedFace : c.colours.face;
      const QColor text = pressed ? c.colours.pressedText : c.colours.text;
      const QColor wanted = pressed ? c.pressedText : c.text;
      EXPECT_GE(ContrastRatio(face, text), kReadableContrast) << pressed;
      if (ContrastRatio(face, wanted) >= kReadableContrast) {
        EXPECT_EQ(text, wanted) << "a readable text keeps its colour";
      } else {
        // Darkened along its own line, and by no more than needed: one step lighter
        // would not read.
        EXPECT_LT(text.red(), wanted.red() + 1);
        // The wanted texts are all greys, so adding one to each channel gives the next lighter
        // grey that the darkening could have stopped at.
        const QColor lighter(std::min(255, text.red() + 1), std::min(255, text.green() + 1),
                             std::min(255, text.blue() + 1));
        EXPECT_LT(ContrastRatio(face, lighter), kReadableContrast + 0.05) << pressed;
      }
    }
  }
  // The white text on the dark pressed faces of Pick and swap already reads.
  EXPECT_EQ(PickButtonColours().pressedText, QColor(Qt::white));
  EXPECT_EQ(SwapButtonColours().pressedText, QColor(Qt::white));
  // Reference values of the contrast formula: black on white is 21, equal colours 1.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  // A grey of 118 has a luminance of about 0.181, so the ratio is 1.05 / 0.231, just above the
  // readable limit.
  EXPECT_NEAR(ContrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.01);
}

TEST_F(DrawingTest, GreenButtonsShowTheirTextInTheirTextColours) {
  for (const int id : {IDC_GO, IDC_COPY_SELECTED, IDC_COPY_ALL}) {
    SCOPED_TRACE(id);
    OwnerDrawnButton button(id, OwnerDrawnButton::Look::kGreen, objects_);
    button.setText(id == IDC_GO ? "GO" : "Copy All");
    button.resize(150, 40);
    const QImage up = Render(button, false);
    EXPECT_EQ(up.pixelColor(1, 1), QColor(0, 204, 0));
    EXPECT_EQ(up.pixelColor(148, 38), QColor(0, 204, 0));
    const ButtonColours colours = GreenButtonColours();
    EXPECT_GT(CountPixels(up, colours.text), 20);
    // The two states have different text greys, 67,67,67 up and 28,28,28 pressed, so finding none
    // of the other state's colour shows that the text colour follows the state.
    EXPECT_EQ(CountPixels(up, colours.pressedText), 0);

    const QImage down = Render(button, true);
    EXPECT_EQ(down.pixelColor(1, 1), QColor(0, 153, 0));
    EXPECT_EQ(down.pixelColor(148, 38), QColor(0, 153, 0));
    EXPECT_GT(CountPixels(down, colours.pressedText), 20);
    EXPECT_EQ(CountPixels(down, colours.text), 0);
  }
}

TEST_F(DrawingTest, GreenButtonTextIsCentredInAHeavyFaceOfCellHeight24) {
  const QFont font = FontWithCellHeight(QStringLiteral("Arial Black"), 24, QFont::Black);
  EXPECT_LE(QFontMetrics(font).height(), 24);
  EXPECT_GE(QFontMetrics(font).height(), 20);
  // QFontInfo describes the face the font matcher really chose, while QFont would only repeat the
  // weight asked for.
  EXPECT_GE(QFontInfo(font).weight(), static_cast<int>(QFont::Bold));

  // The image needs no fill first, because DrawGreenButton fills the whole rect before it draws
  // the text.
  QImage image(200, 60, QImage::Format_RGB32);
  QPainter painter(&image);
  DrawGreenButton(painter, image.rect(), false, QStringLiteral("GO"));
  painter.end();
  // The text's bounding box is centred within a few pixels.
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == GreenButtonColours().text) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  // right is still -1 when no pixel had the text colour; stopping here keeps the centre checks
  // from working on the starting values.
  ASSERT_GE(right, 0);
  EXPECT_NEAR((left + right) / 2.0, 100, 4);
  // The drawing centres the line's full height, descent included, and capitals have no descenders,
  // so their box need not sit exactly in the middle.
  EXPECT_NEAR((top + bottom) / 2.0, 30, 5);
}

TEST_F(DrawingTest, DialogFontsAreBoldAtTheirPixelHeights) {
  const QFont banner = MakeBannerFont();
  const QFont label = MakeLabelFont();
  // pixelSize is the size asked for, whichever face is installed; the bold and fixed-pitch checks
  // below ask about the matched face.
  EXPECT_EQ(banner.pixelSize(), 16);
  EXPECT_EQ(label.pixelSize(), 14);
  EXPECT_TRUE(QFontInfo(banner).bold());
  EXPECT_TRUE(QFontInfo(label).bold());
  EXPECT_TRUE(QFontInfo(MakeLogFont()).fixedPitch());
}

TEST_F(DrawingTest, IconComesInFiveSizesAndItsInstalledFilesMatchThem) {
  const QIcon icon = SondmarkIcon();
  const QList<QSize> sizes = icon.availableSizes();
  ASSERT_EQ(sizes.size(), 5);
  for (const int size : kIconSizes) {
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    const QImage image = DrawSondmarkIcon(size);
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);                   // transparent corner
    EXPECT_EQ(image.pixelColor(size / 2, size / 10).alpha(), 255);  // the tile
  }
  // The PNG files that the install step puts in the icon theme.
  const std::filesystem::path resources =
      std::filesystem::path(__FILE__).parent_path() / "resources";
  // The folder is found from this source file's path as compiled in, so the source tree must still
  // be there when the test runs.
  for (const int size : kIconSizes) {
    const auto file = resources / ("sondmark-" + std::to_string(size) + ".png");
    QImageReader reader(QString::fromStdString(file.string()));
    // The reader gives an invalid size for a missing or unreadable file, so that fails here too.
    // Only the dimensions are compared, not the pixels.
    EXPECT_EQ(reader.size(), QSize(size, size)) << file;
  }
  EXPECT_TRUE(std::filesystem::exists(resources / "sondmark.desktop"));
}

}  // namespace
}  // namespace sondmark

namespace sondmark {
namespace {

// Writes the icon's PNG files into $SONDMARK_WRITE_ICONS_TO; skipped unless it is set
// (ui/qt/resources/make_icons.sh sets it to regenerate the installed files).
TEST(IconFiles, WrittenWhenAsked) {
  const char* target = std::getenv("SONDMARK_WRITE_ICONS_TO");
  // An empty value counts as not set. GTEST_SKIP returns from the test, so nothing is drawn or
  // written.
  if (target == nullptr || target[0] == '\0') GTEST_SKIP() << "SONDMARK_WRITE_ICONS_TO not set";
  // This test does not use the fixture, so it sets up the application itself.
  testing::TestApplication();
  for (const int size : kIconSizes) {
    // The names must stay those that the icon size test above looks for in the resources folder.
    const auto file = std::filesystem::path(target) / ("sondmark-" + std::to_string(size) + ".png");
    // save returns false when it cannot write, for instance when the target folder does not exist,
    // as it creates none.
    EXPECT_TRUE(DrawSondmarkIcon(size).save(QString::fromStdString(file.string()), "PNG")) << file;
  }
}

}  // namespace
}  // namespace sondmark
