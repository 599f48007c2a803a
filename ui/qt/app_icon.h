// The program's icon (resource 104): drawn for this project with QPainter in the five
// sizes 16, 32, 64, 128 and 256 pixels. The PNG files installed for the desktop entry
// are written from the same drawing (ui/qt/resources/make_icons.sh).
#pragma once

#include <QIcon>
#include <QImage>
#include <array>

namespace sondmark {

inline constexpr std::array<int, 5> kIconSizes{16, 32, 64, 128, 256};

// The icon drawn at one size (a square ARGB image of size x size pixels).
QImage DrawSondmarkIcon(int size);
// The icon in all five sizes.
QIcon SondmarkIcon();

}  // namespace sondmark
