// A frame read back from a device, top row first, and a copy of it as a PPM
// picture for a look by eye when a test of what it shows fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace worldtest {

struct RgbaFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // top row first, four bytes a pixel

    RgbaFrame() = default;
    RgbaFrame(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4) {}
    const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Writes the frame as a PPM picture and says where.
inline void keepFrame(const RgbaFrame& frame, const std::string& path)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6 %d %d 255\n", frame.width, frame.height);
        for (size_t i = 0; i < frame.rgba.size(); i += 4)
            std::fwrite(&frame.rgba[i], 1, 3, f);
        std::fclose(f);
        std::printf("frame in %s\n", path.c_str());
    }
}

} // namespace worldtest
