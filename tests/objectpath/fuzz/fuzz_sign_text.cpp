// Sign textures from world content: any text (not necessarily UTF-8) and
// any settings lay out and render into an image of the promised size, no
// larger than the sign limits. The first four bytes are the settings:
// alignment and flags, horizontal and vertical margin, font size; the rest
// is the text.
#include "objectpath/textures/SignTexture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int kMaxMargin = 16;
constexpr int kMaxFontSize = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    CSignTexture sign(nullptr, text, 255, 255, 255, data[0] & 0x80 ? 255 : 128, 0, 0, 80, 255);
    sign.setAlignment(static_cast<CSignTexture::Alignment>(data[0] % 4));
    sign.setShadow(data[0] & 0x10);
    sign.setAntialias(data[0] & 0x20);
    // Small margins and fonts: larger ones only add blank border or scale
    // the same layout, at a cost in pixels (the square of the font size)
    // that slows every input many times over; long text still reaches the
    // size limit.
    sign.setMargin(data[1] % kMaxMargin, data[2] % kMaxMargin);
    sign.setFontSize(1 + data[3] % kMaxFontSize);
    sign.generate();
    const bool sizeKept = sign.width() >= 1 && sign.height() >= 1 && sign.width() <= CSignTexture::kMaxSide &&
                          sign.height() <= CSignTexture::kMaxSide &&
                          sign.pixelBytes() == size_t(sign.width()) * size_t(sign.height()) * 4 &&
                          sign.textWidth() <= sign.width() && sign.textHeight() <= sign.height();
    if (!sizeKept)
        __builtin_trap();
    return 0;
}

// Fontconfig and Pango keep their font caches for the life of the process
// on purpose; they are not leaks of ours.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
