#include "objectpath/textures/ImageDecoderLinux.h"

#include "objectpath/textures/DecodeFailures.h"
#include "objectpath/textures/DecoderChild.h"
#include "objectpath/textures/FileTextureLoader.h"
#include "objectpath/textures/ImageMagic.h"
#include "objectpath/textures/PageFaultAhead.h"
#include "objectpath/textures/PixbufDecoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
// After jpeglib.h, whose types its macros name.
#include <jerror.h>
#include <png.h>

namespace zk::imagedecoder {

namespace {

using Device = zkdeviceinterface::Device;
using zk::textureloader::PixelBuffer;

// --- JPEG -------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    // A file cut short is an error, not a grey lower half; so is a data
    // segment cut short, which the decoder would pad with grey blocks (a
    // few bytes could then stand for any size of image).
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        jpegFail(info);
}

// The fewest bits the first scan's entropy-coded data can have: with
// Huffman codes of at least one bit, a sequential block needs its DC code
// and an end-of-block code, a progressive DC scan one code per block.
// (Arithmetic coding has no such floor.) A progressive file starts with a
// DC scan; one that starts with an AC scan, which may cover thousands of
// blocks with one code and which the decoder only warns about, is held to
// the DC scan's floor: the decoder reserves the whole image's
// coefficients before it reads a scan.
std::uint64_t jpegFirstScanMinimumBits(const jpeg_decompress_struct& info)
{
    if (info.arith_code)
        return 0;
    const unsigned bitsPerBlock = info.progressive_mode ? 1 : 2;
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocks += std::uint64_t(info.cur_comp_info[i]->width_in_blocks) * info.cur_comp_info[i]->height_in_blocks;
    return blocks * bitsPerBlock;
}

void jpegSilent(j_common_ptr) {}

// ink x ink / 255, rounded.
std::uint8_t inkProduct(unsigned a, unsigned b)
{
    const unsigned product = a * b + 128;
    return static_cast<std::uint8_t>((product + (product >> 8)) >> 8);
}

// CMYK pixels to (r, g, b, 255) in place. Files with Adobe's marker (those
// Photoshop writes, and every YCCK file) store each ink inverted, 255 for
// none.
void cmykToRgbx(std::uint8_t* pixels, std::size_t count, bool inverted)
{
    const unsigned flip = inverted ? 0 : 255;
    for (std::size_t i = 0; i < count; ++i, pixels += 4) {
        const unsigned white = pixels[3] ^ flip;
        pixels[0] = inkProduct(pixels[0] ^ flip, white);
        pixels[1] = inkProduct(pixels[1] ^ flip, white);
        pixels[2] = inkProduct(pixels[2] ^ flip, white);
        pixels[3] = 255;
    }
}

// Each scan of a progressive file is a pass over the whole image, and the
// decoder accepts any number of (even bogus) scans: a small file with many
// of them would keep a loader thread busy for minutes.
constexpr int kMaxJpegScans = 1000;

// The decoder's memory any file may take (its row buffers for a wide
// image, tables); beyond this it needs a file to stand for it.
constexpr std::uint64_t kMinJpegWorkingBytes = 16ull << 20;

void jpegProgress(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
        jpegFail(info);
}

bool decodeJpeg(const std::uint8_t* data, std::size_t size, const std::string& file, DecodedImage& out,
                std::string& error)
{
    jpeg_decompress_struct info;
    JpegError jerr;
    info.err = jpeg_std_error(&jerr.manager);
    jerr.manager.error_exit = jpegFail;
    jerr.manager.emit_message = jpegMessage;
    jerr.manager.output_message = jpegSilent;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpegProgress;
    // Set before setjmp and only read after it: no locals change in between.
    volatile bool headerRead = false;
    zk::textureloader::PageFaultAhead faultAhead;
    if (setjmp(jerr.jump)) {
        if (error.empty())
            error = headerRead ? noImageData(file) : invalidDimensions(0, 0, file);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // A file of several scans (progressive ones) is decoded through the
    // whole image's coefficients, which the decoder reserves before it
    // reads a scan; arithmetic-coded data has no floor on its length for
    // the check below. The decoder's own memory is held to what its file
    // can stand for: past it the decoder fails (it has no backing store).
    info.mem->max_memory_to_use = long(std::min<std::uint64_t>(
        std::max<std::uint64_t>(kMinJpegWorkingBytes, std::uint64_t(size) * kMaxDeflateRatio), LONG_MAX));
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    headerRead = true;
    int bytesPerPixel = 4;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
        out.format = Device::TF_L8;
        bytesPerPixel = 1;
    } else if (cmyk) {
        // Decoded as CMYK into the 4-byte output rows, made RGB in place.
        info.out_color_space = JCS_CMYK;
        out.format = Device::TF_RGBX8;
    } else {
        info.out_color_space = JCS_EXT_RGBX;
        out.format = Device::TF_RGBX8;
    }
    if (!zk::textureloader::imageBufferFits(info.image_width, info.image_height)) {
        error = info.image_width < 1 || info.image_height < 1
                    ? invalidDimensions(long(info.image_width), long(info.image_height), file)
                    : std::string(kNoBuffer);
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (!withinFreeAllowance(std::uint64_t(info.image_width) * info.image_height * bytesPerPixel) &&
        std::uint64_t(info.src->bytes_in_buffer) * 8 < jpegFirstScanMinimumBits(info)) {
        error = noImageData(file);
        jpeg_destroy_decompress(&info);
        return false;
    }
    // A file of several scans is read whole here, so one cut short fails
    // before the output is allocated.
    jpeg_start_decompress(&info);
    if (!allocateImage(out, long(info.output_width), long(info.output_height), bytesPerPixel, file, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const std::size_t stride = std::size_t(out.width) * bytesPerPixel;
    faultAhead.start(out.pixels.data(), out.pixels.size());
    JSAMPROW rows[8];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        int count = 0;
        for (; count < 8 && first + count < info.output_height; ++count)
            rows[count] = out.pixels.data() + (first + count) * stride;
        const JDIMENSION read = jpeg_read_scanlines(&info, rows, count);
        if (cmyk)
            cmykToRgbx(out.pixels.data() + first * stride, std::size_t(out.width) * read, info.saw_Adobe_marker);
        faultAhead.reached((first + read) * stride);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// --- PNG --------------------------------------------------------------------

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->position)
        png_error(png, "truncated");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

void pngSilent(png_structp, png_const_charp) {}

constexpr std::size_t kPngSignatureBytes = 8;
constexpr std::size_t kPngChunkOverhead = 12; // length, type, CRC
constexpr png_uint_32 kPngMaxSide = 0x7fffffff;

std::uint32_t bigEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// The compressed image data present: the IDAT chunks' bytes (as far as the
// file holds them).
std::uint64_t pngImageDataBytes(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t total = 0;
    std::size_t at = kPngSignatureBytes;
    while (size - at >= kPngChunkOverhead) {
        const std::uint64_t length = bigEndian32(data + at);
        const std::uint64_t present = std::min<std::uint64_t>(length, size - at - 8);
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0)
            total += present;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0 || length > size - at - kPngChunkOverhead)
            break;
        at += std::size_t(length) + kPngChunkOverhead;
    }
    return total;
}

// Errors are reported once, by the loader, not by libpng.
[[noreturn]] void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

bool decodePng(const std::uint8_t* data, std::size_t size, const std::string& file, DecodedImage& out,
               std::string& error)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngSilent);
    if (!png) {
        error = kNoBuffer;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    PngSource source{data, size, 0};
    std::vector<png_bytep> rows;
    volatile bool headerRead = false;
    if (!info || setjmp(png_jmpbuf(png))) {
        if (error.empty())
            error = headerRead ? noImageData(file) : invalidDimensions(0, 0, file);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    // The size check is the loader's own (imageBufferFits), not libpng's
    // default cap of a million pixels per side.
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    headerRead = true;
    {
        // The filtered rows before compression are at least rawBytes long;
        // the output takes at most 4 bytes a pixel.
        const std::uint64_t width = png_get_image_width(png, info);
        const std::uint64_t height = png_get_image_height(png, info);
        const std::uint64_t rawBytes = height *
                                       ((width * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 +
                                        1);
        if (!withinFreeAllowance(width * height * 4) && rawBytes > pngImageDataBytes(data, size) * kMaxDeflateRatio) {
            error = noImageData(file);
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
    }

    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (depth == 16)
        png_set_strip_16(png); // keeps the high byte of each sample
    if (depth < 8)
        png_set_packing(png);
    int bytesPerPixel = 4;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (transparency) {
            png_set_tRNS_to_alpha(png);
            out.format = Device::TF_LA8;
            bytesPerPixel = 2;
        } else {
            out.format = Device::TF_L8;
            bytesPerPixel = 1;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        out.format = Device::TF_LA8;
        bytesPerPixel = 2;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        // Indexed colours become RGBA; transparent entries keep their alpha.
        png_set_palette_to_rgb(png);
        if (transparency)
            png_set_tRNS_to_alpha(png);
        else
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
        out.format = Device::TF_RGBA8;
        break;
    case PNG_COLOR_TYPE_RGB:
        if (transparency) {
            png_set_tRNS_to_alpha(png);
            out.format = Device::TF_RGBA8;
        } else {
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
            out.format = Device::TF_RGBX8;
        }
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        out.format = Device::TF_RGBA8;
        break;
    default:
        error = unsupported(0, depth, 0, file);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(png_get_image_width(png, info)) * bytesPerPixel) {
        error = unsupported(8 * bytesPerPixel, depth, 0, file);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (!allocateImage(out, long(png_get_image_width(png, info)), long(png_get_image_height(png, info)), bytesPerPixel,
                       file, error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    rows.resize(std::size_t(out.height));
    const std::size_t stride = std::size_t(out.width) * bytesPerPixel;
    for (int y = 0; y < out.height; ++y)
        rows[std::size_t(y)] = out.pixels.data() + std::size_t(y) * stride;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// --- GIF --------------------------------------------------------------------

struct GifSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

int gifRead(GifFileType* gif, GifByteType* out, int length)
{
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t count = std::min<std::size_t>(std::size_t(length), source->size - source->position);
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

// The most pixels LZW data of this many bytes can decode to: codes are at
// least one bit (giflib accepts any start width), and each code's string
// is at most one longer than the table entries made so far, and at most
// the table's 4096 entries.
std::uint64_t gifMaxPixels(std::uint64_t bytes)
{
    constexpr std::uint64_t kMaxString = 4096;
    const std::uint64_t codes = 8 * bytes + 8;
    return codes <= kMaxString ? codes * (codes + 3) / 2 : codes * kMaxString;
}

// A logical screen much larger than its first frame is all transparent
// but for that frame; beyond this ratio (and the free allowance) the
// canvas is the frame itself.
constexpr std::uint64_t kMaxScreenPerFrame = 16;

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int code = 0;
        DGifCloseFile(gif, &code);
    }
};

// Only the first image is read, record by record, so that a file with many
// frames costs no more than its first.
bool decodeGif(const std::uint8_t* data, std::size_t size, const std::string& file, DecodedImage& out,
               std::string& error)
{
    GifSource source{data, size, 0};
    int code = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, gifRead, &code));
    if (!gif) {
        error = invalidDimensions(0, 0, file);
        return false;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            break;
        if (record == EXTENSION_RECORD_TYPE) {
            int extCode = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &extCode, &extension) == GIF_ERROR)
                break;
            if (extCode == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4) {
                GraphicsControlBlock block;
                if (DGifExtensionToGCB(extension[0], extension + 1, &block) == GIF_OK)
                    transparent = block.TransparentColor;
            }
            while (extension) {
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR)
                    return error = noImageData(file), false;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            break;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            break;
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colours) {
            error = unsupported(8, 8, 0, file);
            return false;
        }
        if (colours->ColorCount > 256) {
            error = "Too many colors in color table";
            return false;
        }
        if (!zk::textureloader::imageBufferFits(frame.Width, frame.Height)) {
            error = frame.Width < 1 || frame.Height < 1 ? invalidDimensions(frame.Width, frame.Height, file)
                                                        : std::string(kNoBuffer);
            return false;
        }
        const std::uint64_t framePixels = std::uint64_t(frame.Width) * std::uint64_t(frame.Height);
        if (!withinFreeAllowance(4 * framePixels) && framePixels > gifMaxPixels(source.size - source.position)) {
            error = noImageData(file);
            return false;
        }
        // The canvas is the logical screen, transparent outside the first
        // frame, as long as the frame justifies its size; otherwise the
        // frame alone (a few bytes must not stand for a huge screen).
        const std::uint64_t screenPixels = std::uint64_t(gif->SWidth) * std::uint64_t(gif->SHeight);
        const bool useScreen = zk::textureloader::imageBufferFits(gif->SWidth, gif->SHeight) &&
                               (withinFreeAllowance(4 * screenPixels) ||
                                screenPixels <= kMaxScreenPerFrame * framePixels);
        const long width = useScreen ? gif->SWidth : frame.Width;
        const long height = useScreen ? gif->SHeight : frame.Height;
        const long left = useScreen ? frame.Left : 0;
        const long top = useScreen ? frame.Top : 0;
        out.format = Device::TF_RGBA8;
        if (!allocateImage(out, width, height, 4, file, error, 0))
            return false;
        std::vector<GifPixelType> line(std::size_t(frame.Width));
        static constexpr int kPassStart[] = {0, 4, 2, 1};
        static constexpr int kPassStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kPassStart[pass] : 0;
            const int step = frame.Interlace ? kPassStep[pass] : 1;
            for (int y = start; y < frame.Height; y += step) {
                if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
                    error = noImageData(file);
                    return false;
                }
                const long row = top + y;
                if (row < 0 || row >= height)
                    continue;
                for (int x = 0; x < frame.Width; ++x) {
                    const long column = left + x;
                    if (column < 0 || column >= width)
                        continue;
                    std::uint8_t* pixel = out.pixels.data() + (std::size_t(row) * std::size_t(width) + column) * 4;
                    const int index = line[std::size_t(x)];
                    if (index == transparent)
                        continue; // stays (0, 0, 0, 0): GIF transparency is kept
                    if (index < colours->ColorCount) {
                        const GifColorType& c = colours->Colors[index];
                        pixel[0] = c.Red;
                        pixel[1] = c.Green;
                        pixel[2] = c.Blue;
                    }
                    pixel[3] = 255;
                }
            }
        }
        return true;
    }
    error = invalidDimensions(0, 0, file);
    return false;
}

// JPEG, PNG and GIF here; the formats gdk-pixbuf reads in this process
// or in the decoder program; nothing else.
bool decodeRecognised(const std::uint8_t* data, std::size_t size, const std::string& file, DecodedImage& out,
                      std::string& error, bool pixbufHere)
{
    out = DecodedImage();
    error.clear();
    const ImageKind kind = recogniseImage(data, size);
    switch (kind) {
    case ImageKind::Jpeg:
        return decodeJpeg(data, size, file, out, error);
    case ImageKind::Png:
        return decodePng(data, size, file, out, error);
    case ImageKind::Gif:
        return decodeGif(data, size, file, out, error);
    case ImageKind::Unknown:
        error = invalidDimensions(0, 0, file);
        return false;
    default:
        return pixbufHere ? decodeWithPixbuf(kind, data, size, file, out, error)
                          : decodeInChild(DecoderChildOptions::standard(), data, size, file, out, error);
    }
}

} // namespace

bool decodeImage(const std::uint8_t* data, std::size_t size, const std::string& fileArgument, DecodedImage& out,
                 std::string& error)
{
    return decodeRecognised(data, size, fileArgument, out, error, false);
}

bool decodeImageInProcess(const std::uint8_t* data, std::size_t size, const std::string& fileArgument,
                          DecodedImage& out, std::string& error)
{
    return decodeRecognised(data, size, fileArgument, out, error, true);
}

} // namespace zk::imagedecoder
