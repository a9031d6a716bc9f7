#pragma once
// Image decoding over bytes in memory: JPEG (also CMYK and YCCK) through
// libjpeg-turbo, PNG through libpng, GIF through giflib, and BMP, TIFF, TGA
// and PNM through gdk-pixbuf in a short-lived decoder process of ours with
// bounded memory and time (DecoderChild.h), each recognised by its own
// signature (ImageMagic.h); any other file is refused. Safe on any thread
// (a loader thread in the client).

#include "objectpath/textures/DecodedImage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zk::imagedecoder {

// Decodes the first image of data. Nothing is allocated for pixels that
// the data present cannot fill (beyond a small allowance), so a tiny file
// with huge dimensions fails before it costs memory. On failure returns false and sets error
// to the reason text; fileArgument ("file://" + path) names the file in it.
bool decodeImage(const std::uint8_t* data, std::size_t size, const std::string& fileArgument, DecodedImage& out,
                 std::string& error);

// The same with the gdk-pixbuf formats decoded in this process, without
// the decoder program's limits: for measuring what the program costs,
// never for a client's textures (nor for fuzzing: some of gdk-pixbuf's
// loaders reserve gigabytes from a header).
bool decodeImageInProcess(const std::uint8_t* data, std::size_t size, const std::string& fileArgument,
                          DecodedImage& out, std::string& error);

} // namespace zk::imagedecoder
