#pragma once
// Which image format a file's first bytes are, by our own reading of each
// format's signature: a file is decoded only by the decoder of the format
// it shows, and gdk-pixbuf is never left to guess. Pure functions; any
// thread.

#include <cstddef>
#include <cstdint>

namespace zk::imagedecoder {

enum class ImageKind { Unknown, Jpeg, Png, Gif, Bmp, Tiff, Tga, Pnm };

// The kind the data's signature shows; Unknown for anything else (ICO,
// ICNS, QuickTime, XPM, SVG..., and bytes that merely start like a JPEG).
ImageKind recogniseImage(const std::uint8_t* data, std::size_t size);

// The gdk-pixbuf module that reads the kind ("bmp", "tiff", "tga",
// "pnm"); null for the kinds decoded by libraries of their own.
const char* pixbufModuleFor(ImageKind kind);

} // namespace zk::imagedecoder
