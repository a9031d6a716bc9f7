#pragma once
// What the image decoders share: their failure texts (as the texture log
// shows them) and the checked allocation of an output image. Any thread.

#include "objectpath/textures/DecodedImage.h"

#include <cstdint>
#include <string>

namespace zk::imagedecoder {

inline constexpr const char* kNoBuffer = "Could not allocate buffer";

std::string invalidDimensions(long width, long height, const std::string& file);
std::string unsupported(unsigned long bpp, unsigned long bpc, int alpha, const std::string& file);
std::string noImageData(const std::string& file);

// Checks the size and allocates the output, its bytes not cleared (the
// decoders write every one) unless a fill value is given; false with the
// reason set.
bool allocateImage(DecodedImage& out, long width, long height, int bytesPerPixel, const std::string& file,
                   std::string& error, int fill = -1);

// True when an output of this many bytes needs no check of the data that
// is to fill it.
bool withinFreeAllowance(std::uint64_t outputBytes);

// Deflate turns one byte into at most 1032.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;

} // namespace zk::imagedecoder
