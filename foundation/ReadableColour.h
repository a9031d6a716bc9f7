#pragma once
// The colour a chat line's text shows in on the chat's ground. A world
// chooses its lines' colours for a light ground: on a dark ground each
// channel c shows as 255 - c (a line asked in blue shows in yellow), so
// that what a world set apart stays apart. Whatever then reads at less
// than WCAG 2's 4.5 to 1 against the ground (a world's pale yellow on
// white, a grey near the ground's) has its lightness moved away from the
// ground, its hue kept, until it reads at that.
//
// Threads: any (values).

#include "foundation/ScreenColour.h"

namespace zk {

class ReadableColour {
public:
    // WCAG 2's least contrast for ordinary text (AA).
    static constexpr double kLeastContrast = 4.5;

    // The colours of the chat on `ground`.
    explicit ReadableColour(ScreenColour ground) : ground_(ground), dark_(darkGround(ground)) {}

    ScreenColour ground() const { return ground_; }
    // Whether the ground is dark: light text reads better on it than dark.
    bool dark() const { return dark_; }
    // A world's line asked in `asked`: turned on a dark ground, then
    // readable.
    ScreenColour line(ScreenColour asked) const;
    // The client's own colour (a link's blue): the same hue in either
    // ground, readable.
    ScreenColour kept(ScreenColour colour) const;

    // WCAG 2's relative luminance, 0 (black) to 1 (white).
    static double luminance(ScreenColour colour);
    // WCAG 2's contrast ratio, 1 to 21, either way round.
    static double contrast(ScreenColour a, ScreenColour b);
    static bool darkGround(ScreenColour ground);

private:
    // `colour`, or the nearest lightness of its hue away from the ground
    // that reads at kLeastContrast.
    ScreenColour readable(ScreenColour colour) const;

    ScreenColour ground_;
    bool dark_;
};

} // namespace zk
