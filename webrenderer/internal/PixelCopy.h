#pragma once
// Copies a rectangle of the engine's premultiplied BGRA pixels into a view
// buffer with straight alpha. Pure; any thread.

#include <cstddef>
#include <cstdint>

namespace webkitplugin {

// Rows of width pixels from source (row stride sourceStride bytes) to
// destination (row stride destinationStride bytes). Each pixel's colour is
// divided by its alpha (rounded); opaque pixels are copied as they are, and
// with opaque set (surfaces without alpha) alpha becomes 255.
void copyUnpremultiplied(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
                         std::size_t destinationStride, int width, int height, bool opaque);

} // namespace webkitplugin
