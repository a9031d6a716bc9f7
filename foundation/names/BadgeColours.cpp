/*
 * Measures a name's colour against the badge box, channel by channel in bytes.
 */
#include "foundation/names/BadgeColours.h"

#include <cstdint>
#include <cstdlib>

namespace zk {
namespace {

std::uint8_t channel(double value)
{
    return static_cast<std::uint8_t>(value * 255.0 + 0.5);
}

} // namespace

bool standsApartFromBadges(const NameColour& colour)
{
    // The box's red 0.61 becomes 156 and the limit is 63: red 219 is not apart, 220 is.
    const auto apart = [](std::uint8_t a, double b) { return std::abs(int{a} - int{channel(b)}) > kBadgeApartChannel; };
    return apart(colour.red, kBadgeBackground.red) || apart(colour.green, kBadgeBackground.green) ||
           apart(colour.blue, kBadgeBackground.blue);
}

} // namespace zk
