#pragma once
// An image decoded into pixels, as the image decoders hand it back (any
// thread).

#include "objectpath/textures/PixelBuffer.h"

namespace zk::imagedecoder {

// Alpha is straight (not premultiplied), matching the BM_ALPHA blending
// that meshes use for textures with alpha.
struct DecodedImage {
    int width = 0;
    int height = 0;
    int format = 0;                        // a TEXTUREFORMAT (TF_RGBA8, TF_RGBX8, TF_L8, TF_LA8)
    zk::textureloader::PixelBuffer pixels; // rows tightly packed at width x bytes per pixel
};

} // namespace zk::imagedecoder
