/*
 * Builds image and archive fixtures in two ways: some functions write a finished file to a path,
 * while makeBmp and makeDds return bytes that a caller can alter before handing them to writeBytes
 * or gzipFile. Calls share no state, and each writer closes its file before returning. Buffer
 * sizes are not checked against the dimensions, so the caller must supply as many bytes as the
 * width, height and format imply. Only the helpers that run a shell command report success.
 */
#pragma once
// Writers for the texture fixtures the tests make at run time: JPEG through
// libjpeg, PNG through libpng, GIF through giflib, BMP masks, DDS files,
// gzip and (password) zip through the system tools.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "tests/objectpath/ObjectPathTestSupport.h"

namespace texfix {

using Bytes = std::vector<std::uint8_t>;

inline std::string tempFolder(const std::string& tag)
{
    return objectpath_test::makeTempFolder(tag);
}

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns; earlier content is replaced.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::string& path)
{
    // A file that can't be opened gives an empty result, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

// components 3 (RGB), 1 (grey) or 4 (CMYK, stored as libjpeg writes it:
// with Adobe's marker, so readers take the inks as inverted; as YCCK when
// ycck); pixels tightly packed.
inline void writeJpeg(const std::string& path, int width, int height, int components, const Bytes& pixels,
                      int quality = 95, bool progressive = false, bool ycck = false)
{
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // Set before jpeg_create_compress, which can already report errors. The standard handler ends
    // the process on a fatal error.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Reads in_color_space, so that must be set by now. It also resets the file's colour space,
    // quality and scan settings, so the overrides below have to follow it.
    jpeg_set_defaults(&info);
    if (ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // libjpeg advances next_scanline itself, which makes it the row index too: with 10 RGB pixels
    // per row, row 2 starts at byte 60.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * std::size_t(width) * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// An RGB image (pixels tightly packed) written by one of netpbm's
// converters (e.g. "ppmtobmp", "pnmtotiff -lzw") from a PPM beside path;
// false when the tool failed.
inline bool writeWithNetpbm(const std::string& path, const std::string& tool, int width, int height, const Bytes& rgb)
{
    const std::string ppm = path + ".ppm";
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), rgb.begin(), rgb.end());
    writeBytes(ppm, file);
    // The tool stays unquoted so that its options split into words. The paths are quoted and must
    // not contain a single quote.
    const std::string command = tool + " '" + ppm + "' > '" + path + "' 2>/dev/null";
    // The shell creates the output before the tool runs, so a failure can leave an empty file at
    // path. The PPM stays in either case.
    return std::system(command.c_str()) == 0;
}

// colourType a PNG_COLOR_TYPE_*; bitDepth 8 or 16; pixels as libpng takes
// them (16-bit samples big-endian). palette/trns for palette images.
inline void writePng(const std::string& path, int width, int height, int colourType, int bitDepth, const Bytes& pixels,
                     const std::vector<png_color>& palette = {}, const Bytes& trns = {})
{
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes their chunks. A
    // trns shorter than the palette leaves the remaining entries opaque.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trns.empty())
        png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    png_write_info(png, info);
    // Taken from the buffer, so one formula serves every colour type and depth: 4x2 pixels of
    // 16-bit RGBA are 64 bytes, 32 per row. The height must not be 0.
    const std::size_t stride = pixels.size() / std::size_t(height);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + std::size_t(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// One frame of indices; transparent < 0 for none.
inline void writeGif(const std::string& path, int width, int height, const std::vector<GifColorType>& colours,
                     const Bytes& indices, int transparent)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // A GIF colour table holds a power of two entries, at least 2. Five colours give 8, the last
    // three filled with zeros.
    int size = 2;
    while (size < static_cast<int>(colours.size()))
        size *= 2;
    std::vector<GifColorType> padded(colours);
    padded.resize(std::size_t(size));
    ColorMapObject* map = GifMakeMapObject(size, padded.data());
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    // The control block applies to the image that follows it, so it goes out before the image
    // descriptor.
    if (transparent >= 0) {
        GraphicsControlBlock block{};
        block.TransparentColor = transparent;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&block, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    }
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y)
        EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + std::size_t(y) * width), width);
    EGifCloseFile(gif, &error);
    // giflib works from its own copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
}

// Low byte first, as BMP and DDS store numbers: 0x1234 becomes 34 12.
inline void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// A bitmap; rows given top row first (written bottom-up, padded), each
// row's bytes already packed for the depth. palette: blue values.
inline Bytes makeBmp(int width, int height, int bits, const std::vector<Bytes>& rowsTopFirst, const Bytes& paletteBlue,
                     std::uint32_t coloursUsed = 0, bool fillImageSize = true)
{
    Bytes pixels;
    for (int k = height - 1; k >= 0; --k) {
        Bytes row = rowsTopFirst[std::size_t(k)];
        // Rows fill whole groups of four bytes: three 24-bit pixels take 9 bytes and are padded to
        // 12.
        while (row.size() % 4)
            row.push_back(0);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    // File header, info header, then four bytes per palette entry: two entries put the pixels at
    // byte 62.
    const std::uint32_t offset = 14 + 40 + 4 * std::uint32_t(paletteBlue.size());
    Bytes b = {'B', 'M'};
    put32(b, offset + std::uint32_t(pixels.size()));
    put16(b, 0);
    put16(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, std::uint32_t(width));
    put32(b, std::uint32_t(height));
    put16(b, 1);
    put16(b, std::uint16_t(bits));
    put32(b, 0);
    put32(b, fillImageSize ? std::uint32_t(pixels.size()) : 0);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, coloursUsed);
    put32(b, 0);
    // Stored as blue, green, red, reserved. The channels are derived differently so that swapped
    // ones show: blue 10 gives 10, 245, 7, 0.
    for (std::uint8_t blue : paletteBlue) {
        b.push_back(blue);
        b.push_back(std::uint8_t(255 - blue));
        b.push_back(7);
        b.push_back(0);
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// A DDS header and levels of bytes counting up; fourCC e.g. "DXT1".
inline Bytes makeDds(std::uint32_t width, std::uint32_t height, std::uint32_t mipCount, const char* fourCC,
                     std::uint64_t dataBytes, std::uint32_t headerSize = 124, std::uint32_t flags = 0x4)
{
    Bytes b = {'D', 'D', 'S', ' '};
    // Only the stored number changes with headerSize; the fields written here always take 124
    // bytes, so the data starts at byte 128.
    put32(b, headerSize);
    put32(b, 0x1007);
    put32(b, height);
    put32(b, width);
    put32(b, 0);
    put32(b, 0);
    put32(b, mipCount);
    for (int i = 0; i < 11; ++i)
        put32(b, 0);
    put32(b, 32);
    put32(b, flags);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(fourCC[i]));
    for (int i = 0; i < 5; ++i)
        put32(b, 0);
    for (int i = 0; i < 5; ++i)
        put32(b, 0);
    // The length is independent of the dimensions and mipCount, so a test can make the data too
    // short or too long. Values run 1, 8, 15 and wrap at 256.
    for (std::uint64_t i = 0; i < dataBytes; ++i)
        b.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return b;
}

inline void gzipFile(const std::string& path, const Bytes& content)
{
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, content.data(), static_cast<unsigned>(content.size()));
    gzclose(out);
}

// zip (with -P password when given) of one file named entry.
inline bool zipFile(const std::string& zipPath, const std::string& folder, const std::string& entry,
                    const std::string& password = {})
{
    // Changing folder first stores the entry under its relative name, but a relative zipPath is
    // then resolved inside folder as well. An archive already at zipPath is added to, not
    // replaced.
    const std::string command = "cd '" + folder + "' && zip -q -X " +
                                (password.empty() ? std::string() : "-P '" + password + "' ") + "'" + zipPath + "' '" +
                                entry + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace texfix
