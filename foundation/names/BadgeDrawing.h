#pragma once
// How a shown text (foundation/names/Badges.h) is drawn with Pango wherever the
// client draws one (the lists, the request windows, the labels over
// avatars; the chat's tags take the same colours): its plain text, each
// badge in a box of its own colours (BadgeColours.h) that no character of
// the text can draw.
//
// Threads: any (pure functions).

#include <pango/pango.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/names/BadgeColours.h"

namespace zk {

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
