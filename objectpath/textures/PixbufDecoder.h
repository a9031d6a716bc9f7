#pragma once
// BMP, TIFF, TGA and PNM through gdk-pixbuf's loader for the format the
// file's signature shows (never one gdk-pixbuf guesses). Some of its
// loaders ignore a refused size or allocate before announcing one, so this
// runs inside the decoder program (DecoderChild.h), whose limits bound
// what a loader may take; and in fuzzing. Any thread.

#include "objectpath/textures/DecodedImage.h"
#include "objectpath/textures/ImageMagic.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zk::imagedecoder {

// Called with the image's size once it is accepted, before the loader
// decodes it; an error it sets refuses the image.
using PixbufSizeAccepted = std::function<void(int width, int height, std::string& error)>;

// Decodes the first image of data, of a kind pixbufModuleFor names. Every
// size the loader announces is checked (a later image may not change it),
// and an image beyond DecoderLimits' pixels is refused.
bool decodeWithPixbuf(ImageKind kind, const std::uint8_t* data, std::size_t size, const std::string& file,
                      DecodedImage& out, std::string& error, const PixbufSizeAccepted& sizeAccepted = {});

} // namespace zk::imagedecoder
