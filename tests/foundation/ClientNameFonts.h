#pragma once
// The fonts the client shows names in, as its front end draws them with no
// desktop settings (Xvfb): the chat's line (GTK's default font after the
// line's left-to-right mark), a list row (the same font, the name alone),
// and the labels over avatars ("Arial" at the default label size, 12
// points drawn at 16 pixels, without hinted metrics, antialiased or not).
// For the tests and fuzz targets that judge names as the client does.

#include "foundation/NameDrawing.h"

#include <string>
#include <vector>

namespace nametest {

// What the chat draws before a sender's name and after it.
inline constexpr const char* kChatLineStart = "\u200E";
inline constexpr const char* kChatSenderEnd = ":\t";

inline zk::NameFont chatFont(const char* before = "", const char* after = "")
{
    zk::NameFont font;
    font.description = "Sans 10";
    font.before = before;
    font.after = after;
    return font;
}

inline zk::NameFont labelFont(bool antialias)
{
    zk::NameFont font;
    font.description = "Arial 16px";
    font.antialias = antialias ? zk::NameFont::Antialias::Grey : zk::NameFont::Antialias::Off;
    font.hintMetrics = zk::NameFont::HintMetrics::Off;
    return font;
}

// In the order the front end installs them (frontend/gtk/NameFonts.cpp).
inline std::vector<zk::NameFont> clientNameFonts()
{
    return {chatFont(kChatLineStart, kChatSenderEnd), chatFont(), labelFont(false), labelFont(true)};
}

} // namespace nametest
