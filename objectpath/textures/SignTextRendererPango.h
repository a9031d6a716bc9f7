#pragma once
// Text drawing for signs: Pango lays the text out with fontconfig fonts (the
// family "Arial" resolves to a metric-compatible face such as Liberation
// Sans) and Cairo draws it. Safe on any thread (Pango's default font map is
// per thread).

#include "objectpath/textures/PixelBuffer.h"

#include <cstdint>
#include <string>

namespace zk::texture::platform {

struct SignTextStyle {
    std::string family = "Arial";
    double points = 32.0; // one point is one pixel
    int alignment = 0;    // 0 centre, 1 left, 2 right
    bool antialias = true;
    // Fractional advances: hinted metrics would round each glyph and
    // change where a sign's lines wrap with the font size.
    bool hintMetrics = false;
    // The text is a shown text (foundation/names/Badges.h, a name over an
    // avatar): its plain text is drawn, each badge in a box. A sign's text
    // is drawn as it is.
    bool shown = false;
    // For a shown name, the widest it draws, in pixels (0: any width): a
    // wider name is shortened in its middle (the cut marked by a badge
    // holding "…"), its number (the badge it ends with) kept whole.
    double maxWidth = 0;
};

// The size of the laid-out text block in pixels (fractional).
struct TextExtent {
    double width = 0;
    double height = 0;
};

TextExtent measureSignText(const std::string& text, const SignTextStyle& style);

// A shown name as it draws in the style: within style.maxWidth, shortened
// in its middle where wider. The text as it is for a sign's own text.
std::string fittedSignText(const std::string& text, const SignTextStyle& style);

// What to draw into a width x height image; y runs downwards.
struct SignDrawing {
    int width = 1;
    int height = 1;
    unsigned char background[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    unsigned char colour[4] = {0, 0, 0, 255};
    double textX = 0, textY = 0; // top left of the text box
    double boxWidth = 1;         // the box the alignment works in
    bool shadow = false;         // black copy one pixel right and one down
    bool straightAlpha = false;  // colours not premultiplied by alpha
};

// Renders into rgba (width x height x 4 bytes, top row first), colours
// premultiplied by alpha unless drawing.straightAlpha. False when the image
// could not be made.
bool drawSignText(const std::string& text, const SignTextStyle& style, const SignDrawing& drawing,
                  zk::textureloader::PixelBuffer& rgba);

} // namespace zk::texture::platform
