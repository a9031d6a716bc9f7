#pragma once
// A place where other users' names show, as plain data: the font it draws
// a name in (and what it draws around the name) and the colours of its
// text and of the ground under it. The judge of what names look like
// (zk::NameDrawing) sees each name as each place shows it: a near-white
// emoji beside a name vanishes on a list's white row and shows on a dark
// one, and a faint ground (the chat's sender band) hides what a stark one
// shows. Made by the front end from its widgets' styles, by tests and
// fuzz targets by hand.
//
// Threads: any (values).

#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/ScreenColour.h"

namespace zk {

// A font names show in, as that place draws it.
struct NameFont {
    // A Pango font description: "Sans 10" (points at dpi) or "Arial 16px".
    std::string description;
    double dpi = 96.0;
    enum class Antialias { Default, Off, Grey } antialias = Antialias::Default;
    enum class Hinting { Default, Off, Slight, Medium, Full } hinting = Hinting::Default;
    enum class HintMetrics { Default, Off, On } hintMetrics = HintMetrics::Default;
    // What the place draws just before a name on its line, if anything:
    // the chat's left-to-right mark at the start of each line, after which
    // a font may draw a character otherwise than at the start of a text.
    std::string before;
    // What the place draws just after a name: the chat's colon and tab, up
    // to where the line's text starts (so that names of different widths
    // draw lines of one width).
    std::string after;
    // The place's tab stop in pixels, repeated (the chat's text column); 0:
    // Pango's own.
    int tabStop = 0;
    // The widest name the place draws whole, in pixels (0: any width): it
    // shortens a wider one in its middle (a list row, a label over an
    // avatar), which hides what tells two long names apart there.
    int maxWidth = 0;

    bool operator==(const NameFont&) const = default;
};

// The colour of a name's text or of its ground.
using NameColour = ScreenColour;

// The text's colour and the ground's in one place.
struct NameColours {
    NameColour text;
    NameColour ground{255, 255, 255};

    // The most one channel of the text stands from the ground: how far a
    // pixel of full ink lies from a blank one there.
    int contrast() const
    {
        const auto apart = [](std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; };
        return std::max({apart(text.red, ground.red), apart(text.green, ground.green), apart(text.blue, ground.blue)});
    }

    bool operator==(const NameColours&) const = default;
};

struct NamePlace {
    std::string what; // for the log and the tests: "user list, dark"
    NameFont font;
    NameColours colours;
    // The client writes its own lines here too, under its senders
    // ("World", "System"): the chat. A name is compared with those senders
    // only where they show.
    bool showsClientSenders = false;
};

} // namespace zk
