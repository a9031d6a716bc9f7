// The encrypted mask chain: a downloaded zip whose entry is encrypted with
// the world's object password, inflated, decrypted, checked and decoded as
// a bitmap. The first byte picks the shape of the rest:
//   even: the rest is the archive as downloaded;
//   odd:  the rest is the bitmap, stored (bit 1 clear) or deflated (set)
//         in an entry encrypted here, so that every input passes the
//         cipher and CRC checks and reaches the decoder.
#include "objectpath/textures/MaskLoader.h"
#include "tests/objectpath/textures/ZipFixture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr const char* kPassword = "fuzz";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool passwordSet = [] {
        CMaskLoader::setZipPassword(kPassword);
        return true;
    }();
    (void)passwordSet;
    const std::uint8_t shape = data[0];
    std::vector<std::uint8_t> archive;
    if (shape & 1) {
        const std::vector<std::uint8_t> bitmap(data + 1, data + size);
        archive = texfix::zipArchive(texfix::makeZipEntry(bitmap, (shape & 2) != 0, kPassword));
    } else {
        archive.assign(data + 1, data + size);
    }
    CFileTextureLoader::TextureLevel level;
    if (CMaskLoader::decodeZip(archive.data(), archive.size(), level) &&
        (level.data.size() != size_t(level.width) * size_t(level.height) ||
         std::uint64_t(level.width) * std::uint64_t(level.height) > texturelimits::kMaxMaskPixels))
        __builtin_trap();
    return 0;
}
