#pragma once
// The colours a badge (foundation/names/Badges.h) is drawn in wherever the
// client draws one: the Pango drawing (BadgeDrawing.h), the chat's tags and
// the labels over avatars all take these.
//
// Threads: any (constants and pure functions).

#include "foundation/names/NamePlace.h"

namespace zk {

// A colour, each component 0..1.
struct BadgeColour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};
// A badge's box and its text: an opaque deep crimson chip with white text
// (a contrast of about 7.9 to 1). Its hue lies far from what a place draws
// around a name in either theme: the greys of the grounds and texts, the
// blue of the selected rows and of the chat's sender band, black under a
// label, so that the box stands out as a box wherever it shows, the dark
// theme's band and rows as much as the light ones; and no glyph of a text
// fills one so.
inline constexpr BadgeColour kBadgeBackground{0.61, 0.08, 0.35, 1.0};
inline constexpr BadgeColour kBadgeForeground{1.0, 1.0, 1.0, 1.0};
// What a reader tells apart from the box at a glance: a colour with some
// channel more than a quarter of its range from the box's (as the judge of
// names counts a pixel apart, NameDrawing::kAlikeGrey).
inline constexpr int kBadgeApartChannel = 255 / 4;
bool standsApartFromBadges(const NameColour& colour);

} // namespace zk
