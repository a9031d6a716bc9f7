#include "foundation/ReadableColour.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zk {
namespace {

constexpr double kFullChannel = 255.0;
constexpr ScreenColour kWhite{255, 255, 255};
constexpr ScreenColour kBlack{0, 0, 0};
// Lightness moves in steps finer than a channel's, so that the colour
// found is the nearest that reads.
constexpr int kLightnessSteps = 512;

// Hue (0..6, a sixth of the circle each), saturation and lightness (0..1).
struct Hsl {
    double hue = 0;
    double saturation = 0;
    double lightness = 0;
};

Hsl hslOf(ScreenColour colour)
{
    const double r = colour.red / kFullChannel;
    const double g = colour.green / kFullChannel;
    const double b = colour.blue / kFullChannel;
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double chroma = high - low;
    Hsl hsl;
    hsl.lightness = (high + low) / 2;
    if (chroma <= 0)
        return hsl;
    hsl.saturation = chroma / (1 - std::abs(2 * hsl.lightness - 1));
    if (high == r)
        hsl.hue = std::fmod((g - b) / chroma + 6, 6);
    else if (high == g)
        hsl.hue = (b - r) / chroma + 2;
    else
        hsl.hue = (r - g) / chroma + 4;
    return hsl;
}

ScreenColour colourOf(const Hsl& hsl)
{
    const double chroma = (1 - std::abs(2 * hsl.lightness - 1)) * hsl.saturation;
    const double second = chroma * (1 - std::abs(std::fmod(hsl.hue, 2) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hsl.hue) % 6) {
    case 0:
        r = chroma, g = second;
        break;
    case 1:
        r = second, g = chroma;
        break;
    case 2:
        g = chroma, b = second;
        break;
    case 3:
        g = second, b = chroma;
        break;
    case 4:
        r = second, b = chroma;
        break;
    default:
        r = chroma, b = second;
        break;
    }
    const double base = hsl.lightness - chroma / 2;
    const auto channel = [base](double value) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(value + base, 0.0, 1.0) * kFullChannel));
    };
    return {channel(r), channel(g), channel(b)};
}

// sRGB's channel as light (WCAG 2's formula), looked up: a world's lines
// in ever new colours each search many lightnesses.
double linear(std::uint8_t channel)
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double value = static_cast<double>(i) / kFullChannel;
            values[i] = value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        }
        return values;
    }();
    return table[channel];
}

} // namespace

double ReadableColour::luminance(ScreenColour colour)
{
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double ReadableColour::contrast(ScreenColour a, ScreenColour b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

bool ReadableColour::darkGround(ScreenColour ground)
{
    return contrast(ground, kWhite) > contrast(ground, kBlack);
}

ScreenColour ReadableColour::line(ScreenColour asked) const
{
    if (!dark_)
        return readable(asked);
    const auto turned = [](std::uint8_t channel) { return static_cast<std::uint8_t>(kFullChannel - channel); };
    return readable({turned(asked.red), turned(asked.green), turned(asked.blue)});
}

ScreenColour ReadableColour::kept(ScreenColour colour) const
{
    return readable(colour);
}

ScreenColour ReadableColour::readable(ScreenColour colour) const
{
    if (contrast(colour, ground_) >= kLeastContrast)
        return colour;
    // Towards white on a dark ground, black on a light one: either end
    // reads at more than 4.5 to 1 (the ground's judgement is the side of
    // the larger contrast, at least the square root of 21).
    Hsl hsl = hslOf(colour);
    const double from = hsl.lightness;
    const double to = dark_ ? 1.0 : 0.0;
    for (int step = 1; step < kLightnessSteps; ++step) {
        hsl.lightness = from + (to - from) * step / kLightnessSteps;
        const ScreenColour moved = colourOf(hsl);
        if (contrast(moved, ground_) >= kLeastContrast)
            return moved;
    }
    return dark_ ? kWhite : kBlack;
}

} // namespace zk
