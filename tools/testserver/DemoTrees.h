// The demo village's trees as RWX text: a trunk and a closed, opaque crown
// with a tiling texture. Crowns are solids rather than crossed cards with a
// mask: a card seen nearly edge-on samples its mask's coarsest mip levels,
// whose alpha lies between 0 and 1 over the whole card, so it writes depth
// as a pale line and hides the card behind it.
//
// Threads: any.
#pragma once

#include <string>

namespace quelora::testserver::demo {

// A fir of three tiers of needles ("needles" texture), `height` tall.
std::string firModel(double height);

// A broad-leaved tree whose crown is a cluster of leafy lumps ("leaves"
// texture), `height` tall.
std::string oakModel(double height);

} // namespace quelora::testserver::demo
