#include "objectpath/textures/PixbufDecoder.h"

#include "objectpath/textures/DecodeFailures.h"
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/FileTextureLoader.h"
#include "objectpath/textures/PixbufLibrary.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zk::imagedecoder {

namespace {

using Device = zkdeviceinterface::Device;

// The codecs of the formats gdk-pixbuf reads here (BMP's run lengths, TIFF's
// PackBits, LZW and deflate...) reach at best about deflate's ratio on real
// pictures. Beyond the free allowance, an image claiming more output bytes
// than this per byte of its file is refused before its loader allocates it:
// a run-length skip or a missing TIFF strip must not let a few bytes stand
// for gigabytes.
constexpr std::uint64_t kMaxPixbufOutputPerInputByte = kMaxDeflateRatio;

struct PixbufSizeCheck {
    const PixbufLibrary* library = nullptr;
    std::uint64_t inputBytes = 0;
    const std::string* file = nullptr;
    const PixbufSizeAccepted* sizeAccepted = nullptr;
    int width = 0;
    int height = 0;
    bool accepted = false;
    std::string error;
};

std::string sizeVerdict(const PixbufSizeCheck& check, GdkPixbufFormat* format, int width, int height)
{
    const PixbufLibrary& library = *check.library;
    const std::uint64_t outputBytes = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)) * 4;
    // Scalable (vector) formats have no pixel size of their own, and may
    // refer to other files.
    if (!format || library.formatIsScalable(format))
        return unsupported(0, 0, 0, *check.file);
    if (width < 1 || height < 1)
        return invalidDimensions(width, height, *check.file);
    if (!zk::textureloader::imageBufferFits(width, height) || outputBytes > decoderlimits::kMaxImageBytes)
        return kNoBuffer;
    if (!withinFreeAllowance(outputBytes) && outputBytes / kMaxPixbufOutputPerInputByte > check.inputBytes)
        return noImageData(*check.file);
    // A file of several images (a TIFF's directories) is one texture of
    // the first image's size: another size later is refused, not decoded.
    if (check.accepted && (width != check.width || height != check.height))
        return invalidDimensions(width, height, *check.file);
    return {};
}

// The loader's module announces each image's size before it allocates it:
// the image is refused there (a size of 0 x 0 tells the module to stop)
// unless it is a raster image whose buffer fits and that its data can
// fill. Every announcement is checked; the first refusal holds.
void pixbufSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto& check = *static_cast<PixbufSizeCheck*>(data);
    const PixbufLibrary& library = *check.library;
    if (check.error.empty())
        check.error = sizeVerdict(check, library.loaderFormat(loader), width, height);
    // Told once: a later announcement may only repeat the size.
    if (check.error.empty() && !check.accepted && *check.sizeAccepted)
        (*check.sizeAccepted)(width, height, check.error);
    if (!check.error.empty()) {
        check.accepted = false;
        library.loaderSetSize(loader, 0, 0);
        return;
    }
    check.width = width;
    check.height = height;
    check.accepted = true;
}

struct PixbufLoaderCloser {
    const PixbufLibrary* library;
    void operator()(GdkPixbufLoader* loader) const
    {
        library->loaderClose(loader, nullptr); // a no-op once closed
        library->objectUnref(loader);
    }
};

// The pixbuf's 8-bit RGB or RGBA rows into the output: RGBA stays, RGB
// gets an opaque fourth byte.
bool copyPixbuf(const PixbufLibrary& library, const GdkPixbuf* pixbuf, const std::string& file, DecodedImage& out,
                std::string& error)
{
    const int channels = library.channels(pixbuf);
    const bool alpha = library.hasAlpha(pixbuf);
    const int bits = library.bitsPerSample(pixbuf);
    if (library.colorspace(pixbuf) != GDK_COLORSPACE_RGB || bits != 8 || channels != (alpha ? 4 : 3)) {
        error = unsupported(unsigned(channels) * unsigned(bits), unsigned(bits), alpha, file);
        return false;
    }
    if (!allocateImage(out, library.width(pixbuf), library.height(pixbuf), 4, file, error))
        return false;
    const std::uint8_t* source = library.readPixels(pixbuf);
    const std::size_t sourceStride = std::size_t(library.rowstride(pixbuf));
    const std::size_t width = std::size_t(out.width);
    // Some loaders (TIFF's) give every image an alpha channel: one that is
    // opaque throughout makes an opaque texture.
    std::uint8_t minimumAlpha = 255;
    for (std::size_t y = 0; y < std::size_t(out.height); ++y) {
        const std::uint8_t* in = source + y * sourceStride;
        std::uint8_t* row = out.pixels.data() + y * width * 4;
        if (alpha) {
            std::memcpy(row, in, width * 4);
            for (std::size_t x = 3; x < width * 4; x += 4)
                minimumAlpha = std::min(minimumAlpha, row[x]);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x, in += 3, row += 4) {
            row[0] = in[0];
            row[1] = in[1];
            row[2] = in[2];
            row[3] = 255;
        }
    }
    out.format = minimumAlpha < 255 ? Device::TF_RGBA8 : Device::TF_RGBX8;
    return true;
}

} // namespace

bool decodeWithPixbuf(ImageKind kind, const std::uint8_t* data, std::size_t size, const std::string& file,
                      DecodedImage& out, std::string& error, const PixbufSizeAccepted& sizeAccepted)
{
    out = DecodedImage();
    error.clear();
    const PixbufLibrary* library = pixbufLibrary();
    const char* module = pixbufModuleFor(kind);
    if (!library || !module) {
        error = invalidDimensions(0, 0, file);
        return false;
    }
    GdkPixbufLoader* made = library->loaderNewWithType(module, nullptr);
    if (!made) {
        error = invalidDimensions(0, 0, file); // the format's module is not installed
        return false;
    }
    std::unique_ptr<GdkPixbufLoader, PixbufLoaderCloser> loader(made, PixbufLoaderCloser{library});
    PixbufSizeCheck check;
    check.library = library;
    check.inputBytes = size;
    check.file = &file;
    check.sizeAccepted = &sizeAccepted;
    library->signalConnect(loader.get(), "size-prepared", G_CALLBACK(pixbufSizePrepared), &check, nullptr,
                           GConnectFlags(0));
    const bool written = library->loaderWrite(loader.get(), data, size, nullptr) != FALSE;
    const bool closed = library->loaderClose(loader.get(), nullptr) != FALSE;
    out.width = std::max(check.width, 0);
    out.height = std::max(check.height, 0);
    if (!check.error.empty()) {
        error = check.error;
        return false;
    }
    if (!check.accepted) {
        error = invalidDimensions(0, 0, file); // the module found no image
        return false;
    }
    const GdkPixbuf* pixbuf = library->loaderPixbuf(loader.get());
    // A file cut short is an error, not an image padded with what its
    // loader happened to leave there.
    if (!written || !closed || !pixbuf || library->width(pixbuf) != check.width ||
        library->height(pixbuf) != check.height) {
        error = noImageData(file);
        return false;
    }
    return copyPixbuf(*library, pixbuf, file, out, error);
}

} // namespace zk::imagedecoder
