#pragma once
// How a shown text (foundation/names/Badges.h) is drawn with Pango wherever the
// client draws one (the lists, the request windows, the labels over
// avatars; the chat's tags take the same colours): its plain text, each
// badge in a box of its own colours that no character of the text can draw.
//
// Threads: any (pure functions).

#include <pango/pango.h>

#include <memory>
#include <string>
#include <string_view>

namespace zk {

// A colour, each component 0..1.
struct BadgeColour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};
// A badge's box and its text: an opaque dark slate chip with white text,
// which reads the same on a light and a dark theme, over a world and over
// the chat's sender band, and which no glyph of a text fills so.
inline constexpr BadgeColour kBadgeBackground{0.30, 0.34, 0.40, 1.0};
inline constexpr BadgeColour kBadgeForeground{1.0, 1.0, 1.0, 1.0};

struct AttributesUnref {
    void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
using PangoAttributes = std::unique_ptr<PangoAttrList, AttributesUnref>;

// A shown text as Pango draws it: its plain text and the attributes that
// box its badges.
struct BadgedText {
    std::string plain;
    PangoAttributes attributes;
};
BadgedText badgedText(std::string_view shown);

} // namespace zk
