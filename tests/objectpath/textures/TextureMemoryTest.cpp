// Memory that hostile texture files can make the loaders take: tiny files
// with huge sizes in their headers, and archive entries that inflate far
// beyond what a mask needs. Every global operator new of this program is
// counted (live bytes and peak), and pixel buffers count themselves.
#include "objectpath/textures/JPEGLoader.h"
#include "objectpath/textures/MaskLoader.h"
#include "objectpath/textures/PixelBuffer.h"

#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/objectpath/textures/ZipFixture.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/resource.h>

namespace {

std::atomic<std::uint64_t> g_newLive{0};
std::atomic<std::uint64_t> g_newPeak{0};

#if !defined(QUELORA_TSAN)
void* countedNew(std::size_t size)
{
    void* memory = std::malloc(size ? size : 1);
    if (!memory)
        throw std::bad_alloc();
    const std::uint64_t live = g_newLive.fetch_add(malloc_usable_size(memory)) + malloc_usable_size(memory);
    std::uint64_t peak = g_newPeak.load();
    while (live > peak && !g_newPeak.compare_exchange_weak(peak, live)) {
    }
    return memory;
}

void countedDelete(void* memory) noexcept
{
    if (!memory)
        return;
    g_newLive.fetch_sub(malloc_usable_size(memory));
    std::free(memory);
}
#endif

} // namespace

// ThreadSanitizer's runtime defines these itself; there the heap is not
// counted (the test does not run under it).
#if !defined(QUELORA_TSAN)
void* operator new(std::size_t size)
{
    return countedNew(size);
}
void* operator new[](std::size_t size)
{
    return countedNew(size);
}
void operator delete(void* memory) noexcept
{
    countedDelete(memory);
}
void operator delete[](void* memory) noexcept
{
    countedDelete(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    countedDelete(memory);
}
void operator delete[](void* memory, std::size_t) noexcept
{
    countedDelete(memory);
}
#endif

namespace {

using Device = zkdeviceinterface::Device;
using texfix::Bytes;
using zk::textureloader::pixelMemoryStats;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Peaks of operator new and of pixel buffers over one piece of work, above
// what was live when it started.
struct Peaks {
    std::uint64_t heap = 0;
    std::uint64_t pixels = 0;
};

template <typename Work>
Peaks measure(Work&& work)
{
    const std::uint64_t heapBase = g_newLive.load();
    g_newPeak.store(heapBase);
    zk::textureloader::resetPixelMemoryPeak();
    const std::uint64_t pixelBase = pixelMemoryStats().liveBytes;
    work();
    return {g_newPeak.load() - heapBase, pixelMemoryStats().peakBytes - pixelBase};
}

void putBigEndian32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

void pngChunk(Bytes& out, const char* type, const Bytes& body)
{
    putBigEndian32(out, std::uint32_t(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    putBigEndian32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// An RGBA PNG whose header claims width x height, with one row of data.
Bytes tinyPng(std::uint32_t width, std::uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    putBigEndian32(header, width);
    putBigEndian32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    pngChunk(out, "IHDR", header);
    const Bytes row(1 + 4 * 4, 0);
    Bytes packed(compressBound(uLong(row.size())));
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, row.data(), uLong(row.size()));
    packed.resize(packedSize);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return out;
}

// A GIF with a screen of screenWidth x screenHeight and a first frame
// claiming frameWidth x frameHeight, whose LZW data is one pixel: 35 bytes.
Bytes tinyGif(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t frameWidth,
              std::uint16_t frameHeight)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    texfix::put16(out, screenWidth);
    texfix::put16(out, screenHeight);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff}); // two global colours
    out.push_back(',');
    texfix::put16(out, 0);
    texfix::put16(out, 0);
    texfix::put16(out, frameWidth);
    texfix::put16(out, frameHeight);
    out.push_back(0);
    // Minimum code size 2; codes clear (4), 1, end (5) in 3 bits each.
    out.insert(out.end(), {2, 2, 0x4c, 0x01, 0, ';'});
    return out;
}

// A real 16 x 16 JPEG whose frame header is patched to width x height.
Bytes patchedJpeg(const std::string& folder, std::uint16_t width, std::uint16_t height, bool cutScan)
{
    const std::string path = folder + "/small.jpg";
    texfix::writeJpeg(path, 16, 16, 3, Bytes(16 * 16 * 3, 90));
    Bytes jpeg = texfix::readBytes(path);
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = std::uint8_t(height >> 8), jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8), jpeg[i + 8] = std::uint8_t(width);
            break;
        }
    if (cutScan)
        for (std::size_t i = 0; i + 4 < jpeg.size(); ++i)
            if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) {
                const std::size_t scan = i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
                jpeg.resize(scan + 4);
                jpeg.insert(jpeg.end(), {0xff, 0xd9}); // end of image right after
                break;
            }
    return jpeg;
}

// A bitmap header (54 bytes) claiming width x height at 24 bits, no pixels.
Bytes headerOnlyBmp(std::int32_t width, std::int32_t height)
{
    Bytes bmp = texfix::makeBmp(1, 1, 24, {{1, 2, 3}}, {});
    bmp.resize(54);
    for (int i = 0; i < 4; ++i) {
        bmp[std::size_t(18 + i)] = std::uint8_t(std::uint32_t(width) >> (8 * i));
        bmp[std::size_t(22 + i)] = std::uint8_t(std::uint32_t(height) >> (8 * i));
    }
    return bmp;
}

// A little-endian TIFF claiming width x height grey pixels in one strip of
// which the file holds a few bytes.
Bytes tinyTiff(std::uint32_t width, std::uint32_t height)
{
    Bytes tiff = {'I', 'I', 42, 0};
    texfix::put32(tiff, 8); // first directory
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {256, width},  {257, height},         {258, 8}, {259, 1}, {262, 1}, {273, 0}, {277, 1},
        {278, height}, {279, width * height},
    };
    texfix::put16(tiff, std::uint16_t(tags.size()));
    const std::uint32_t stripOffset = 8 + 2 + 12 * std::uint32_t(tags.size()) + 4;
    for (const auto& [tag, value] : tags) {
        texfix::put16(tiff, tag);
        texfix::put16(tiff, 4); // LONG
        texfix::put32(tiff, 1);
        texfix::put32(tiff, tag == 273 ? stripOffset : value);
    }
    texfix::put32(tiff, 0); // no next directory
    tiff.insert(tiff.end(), 16, 0x80);
    return tiff;
}

class TextureMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { folder = texfix::tempFolder("texmem"); }
    std::string folder;
};

struct HostileImage {
    const char* name;
    Bytes file;
    bool loads;        // a valid (small) texture may come out of it
    int width, height; // when it loads
};

TEST_F(TextureMemoryTest, TinyImagesWithHugeHeadersCostNoMemory)
{
    const std::vector<HostileImage> cases = {
        // A one-pixel frame on a 16384 x 4096 screen: the canvas follows the frame.
        {"35-byte GIF, huge screen", tinyGif(16384, 4096, 1, 1), true, 1, 1},
        {"GIF frame claiming 4096 x 4096", tinyGif(4096, 4096, 4096, 4096), false, 0, 0},
        {"PNG claiming 4096 x 4096 RGBA", tinyPng(4096, 4096), false, 0, 0},
        {"PNG claiming 16384 x 1024 RGBA", tinyPng(16384, 1024), false, 0, 0},
        {"JPEG claiming 4096 x 4096, cut scan", patchedJpeg(folder, 4096, 4096, true), false, 0, 0},
        {"JPEG claiming 4096 x 4096, whole scan", patchedJpeg(folder, 4096, 4096, false), false, 0, 0},
        {"bitmap header claiming 16384 x 16384", headerOnlyBmp(16384, 16384), false, 0, 0},
        {"TIFF claiming 20000 x 20000", tinyTiff(20000, 20000), false, 0, 0},
    };
    for (const HostileImage& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        int width = 0, height = 0;
        ::testing::internal::CaptureStderr();
        const Peaks peaks = measure([&] {
            CJPEGLoader loader(c.file.data(), c.file.size(), "file://hostile", false);
            ok = loader.ok();
            width = loader.levels().front()->width;
            height = loader.levels().front()->height;
        });
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.loads);
        EXPECT_EQ(messages.empty(), c.loads) << messages; // a refusal says so
        if (c.loads) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        EXPECT_LT(peaks.pixels, 64 * 1024u);
        EXPECT_LT(peaks.heap, 1 * kMiB);
    }
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST_F(TextureMemoryTest, PixelBuffersAreNotClearedAndReuseReleasedBlocks)
{
    using zk::textureloader::PixelBuffer;
    // 64 MiB asked for and not written: no page is touched for it (a
    // zero fill would fault in all 16384 pages, or 32 huge pages).
    // (AddressSanitizer writes the shadow of every allocation, so pages are
    // only counted without it.)
    const long before = minorFaults();
    {
        PixelBuffer untouched(64 * kMiB);
        EXPECT_EQ(untouched.size(), 64 * kMiB);
#if !defined(QUELORA_ASAN)
        EXPECT_LT(minorFaults() - before, 16);
#endif
    }
    (void)before;

    // Decoding one image after another on a thread reuses the block the
    // last one gave back, with its pages already mapped.
    const std::string path = folder + "/a.jpg";
    texfix::writeJpeg(path, 1024, 512, 3, Bytes(1024 * 512 * 3, 77));
    const std::uint8_t* first = nullptr;
    {
        CJPEGLoader loader(path, false);
        ASSERT_TRUE(loader.ok());
        first = loader.levels()[0]->data.data();
    }
    const long beforeSecond = minorFaults();
    CJPEGLoader again(path, false);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.levels()[0]->data.data(), first);
#if !defined(QUELORA_ASAN)
    EXPECT_LT(minorFaults() - beforeSecond, 64); // 2 MiB of pixels: 512 pages if fresh
#endif
    (void)beforeSecond;
}

TEST_F(TextureMemoryTest, GifScreensStayWhenTheFrameJustifiesThem)
{
    // 16 x 16 screen, 1 x 1 frame: small enough to keep the screen.
    const Bytes gif = tinyGif(16, 16, 1, 1);
    CJPEGLoader loader(gif.data(), gif.size(), "file://screen", false);
    ASSERT_TRUE(loader.ok());
    EXPECT_EQ(loader.levels()[0]->width, 16);
    EXPECT_EQ(loader.levels()[0]->height, 16);
    EXPECT_EQ(loader.levels()[0]->data[3], 255); // the frame's pixel
    EXPECT_EQ(loader.levels()[0]->data[7], 0);   // transparent around it
}

TEST_F(TextureMemoryTest, TinyBitmapsWithHugeHeadersAreRefusedBeforeAllocating)
{
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"54-byte BMP claiming 8192 x 8192", headerOnlyBmp(8192, 8192)},
        {"54-byte BMP claiming 2048 x 2048", headerOnlyBmp(2048, 2048)},
        {"54-byte BMP claiming 16384 x 256", headerOnlyBmp(16384, 256)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const Bytes& bmp = file;
        for (CMaskLoader::Source source : {CMaskLoader::Source::ZipEntry, CMaskLoader::Source::Stream}) {
            CFileTextureLoader::TextureLevel level;
            bool ok = true;
            const Peaks peaks = measure([&] { ok = CMaskLoader::decodeBitmap(bmp.data(), bmp.size(), source, level); });
            EXPECT_FALSE(ok);
            EXPECT_LT(peaks.pixels, 64 * 1024u);
            EXPECT_LT(peaks.heap, 64 * 1024u);
        }
    }
}

// A zip with one deflated entry: content is `size` bytes, the first ones
// given, zeros after (deflated a chunk at a time, never held whole);
// declaredSize is what the headers say it inflates to.
void writeZip(const std::string& path, const Bytes& start, std::uint64_t size, std::uint32_t declaredSize)
{
    z_stream deflater{};
    ASSERT_EQ(deflateInit2(&deflater, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    texfix::ZipEntry entry;
    entry.deflated = true;
    entry.declaredSize = declaredSize;
    uLong crc = crc32(0, Z_NULL, 0);
    Bytes chunk(kMiB, 0);
    Bytes out(2 * kMiB);
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t length = std::size_t(std::min<std::uint64_t>(chunk.size(), size - done));
        std::fill(chunk.begin(), chunk.end(), 0);
        for (std::size_t i = 0; i < length && done + i < start.size(); ++i)
            chunk[i] = start[std::size_t(done + i)];
        crc = crc32(crc, chunk.data(), uInt(length));
        done += length;
        deflater.next_in = chunk.data();
        deflater.avail_in = uInt(length);
        const int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
        int result;
        do {
            deflater.next_out = out.data();
            deflater.avail_out = uInt(out.size());
            result = deflate(&deflater, flush);
            entry.packed.insert(entry.packed.end(), out.data(), out.data() + (out.size() - deflater.avail_out));
        } while (deflater.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }
    deflateEnd(&deflater);
    entry.crc = std::uint32_t(crc);
    texfix::writeBytes(path, texfix::zipArchive(entry));
}

TEST_F(TextureMemoryTest, MaskArchivesInflateOnceAndNoFurtherThanAMaskNeeds)
{
    // 2048 x 2048 at 8 bits: the largest mask, 4 MiB of pixel data.
    Bytes bitmap = texfix::makeBmp(1, 1, 8, {{0}}, Bytes(256, 7));
    const std::uint64_t pixelBytes = 2048ull * 2048;
    bitmap.erase(bitmap.end() - 4, bitmap.end()); // the one row of the 1 x 1 template
    for (int i = 0; i < 4; ++i) {
        bitmap[std::size_t(18 + i)] = std::uint8_t(2048u >> (8 * i));
        bitmap[std::size_t(22 + i)] = std::uint8_t(2048u >> (8 * i));
        bitmap[std::size_t(34 + i)] = std::uint8_t(std::uint32_t(pixelBytes) >> (8 * i));
    }
    const std::uint64_t largest = bitmap.size() + pixelBytes;

    struct ZipCase {
        const char* name;
        std::uint64_t size;
        std::uint64_t declared;
        bool loads;
    };
    const std::vector<ZipCase> cases = {
        {"largest mask", largest, largest, true},
        // About 255 KB of zip for 256 MiB: refused from its header.
        {"256 MiB entry", 256 * kMiB, 256 * kMiB, false},
        // The same data claiming 1 MiB: refused once it passes the claim.
        {"256 MiB entry claiming 1 MiB", 256 * kMiB, 1 * kMiB, false},
    };
    for (const ZipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/mask.zip";
        writeZip(path, bitmap, c.size, std::uint32_t(c.declared));
        bool ok = false;
        ::testing::internal::CaptureStderr();
        const Peaks peaks = measure([&] {
            CMaskLoader loader(path);
            ok = loader.ok();
            if (ok) {
                EXPECT_EQ(loader.levels()[0]->data[0], 7);
            }
        });
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.loads);
        // The entry is held once, next to the mask's own pixels.
        EXPECT_LT(peaks.heap, std::min<std::uint64_t>(c.declared, largest) + 1 * kMiB);
        EXPECT_LE(peaks.pixels, c.loads ? pixelBytes : 0);
    }
}

} // namespace
