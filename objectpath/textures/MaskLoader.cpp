/*
 * Loads a bitmap as an 8-bit alpha mask. The constructor has readSource fetch the bytes, either
 * the first entry of a zip archive or the output of inflateGzipFile, and passes them with their
 * origin to decodeBitmap, which checks the header, allocates the texture and fills it row by row
 * through the copyLine functions. The zip password is shared by the whole process behind a mutex,
 * and must be set before the loads that need it. A failed load leaves no level behind.
 */
#include "objectpath/textures/MaskLoader.h"

#include "foundation/ArchiveReader.h"
#include "foundation/Mutex.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

namespace {

constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint8_t kUnwritten = 255; // rows a bitmap never fills stay opaque
constexpr size_t kMin8BitRead = 1024;
constexpr std::uint64_t kMaxBytesPerPixelByte = 8; // 1 bit per pixel

// Built on first use, so it is ready even for a caller that runs during static initialisation.
ZKMutex& passwordMutex()
{
    static ZKMutex mutex;
    return mutex;
}

// Hands out a bare reference, so callers must hold passwordMutex() for as long as they use it.
std::string& passwordValue()
{
    static std::string value;
    return value;
}

// Little-endian reads from a block in file order; a read past the end gives
// 0 and leaves the position at the end, as a short file source would.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    std::uint32_t readInt()
    {
        std::uint8_t b[4] = {};
        if (!read(b, 4))
            return 0;
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    }
    std::uint16_t readShort()
    {
        std::uint8_t b[2] = {};
        if (!read(b, 2))
            return 0;
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    bool read(std::uint8_t* out, size_t length)
    {
        // m_position never exceeds m_size, so this subtraction cannot wrap. Comparing against what
        // is left also avoids the overflow that m_position + length could have.
        if (length > m_size - m_position) {
            m_position = m_size;
            return false;
        }
        std::memcpy(out, m_data + m_position, length);
        m_position += length;
        return true;
    }
    bool skip(std::uint64_t length)
    {
        if (length > m_size - m_position) {
            m_position = m_size;
            return false;
        }
        m_position += static_cast<size_t>(length);
        return true;
    }
    size_t position() const { return m_position; }
    // Clamped to the end, which keeps m_position within m_size for the subtractions above; an
    // offset past the data leaves left() at 0.
    void seek(size_t position) { m_position = std::min(position, m_size); }
    size_t left() const { return m_size - m_position; }
    const std::uint8_t* here() const { return m_data + m_position; }

private:
    const std::uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

} // namespace

void CMaskLoader::setZipPassword(const std::string& password)
{
    ZKMutex::Lock lock(passwordMutex());
    passwordValue() = password.substr(0, kMaxPasswordLength);
}

std::string CMaskLoader::zipPassword()
{
    ZKMutex::Lock lock(passwordMutex());
    // The copy is made while the lock is held, so a later setZipPassword cannot change the string
    // a loader is using.
    return passwordValue();
}

CMaskLoader::CMaskLoader(const std::string& path)
{
    m_format = zkdeviceinterface::Device::TF_A8;
    std::string bytes;
    Source source = Source::Stream;
    if (!readSource(path, bytes, &source))
        return;
    auto level = std::make_unique<TextureLevel>();
    if (!decodeBitmap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), source, *level))
        return;
    m_levels.push_back(std::move(level));
    m_ok = true;
}

bool CMaskLoader::readSource(const std::string& path, std::string& bytes, Source* source)
{
    zk::engine::ArchiveReader archive;
    // Zip is tried first; whatever openZip refuses goes on to inflateGzipFile.
    if (archive.openZip(path)) {
        *source = Source::ZipEntry;
        return readFirstEntry(archive, bytes);
    }
    *source = Source::Stream;
    return zk::textureloader::inflateGzipFile(path, texturelimits::kMaxMaskFileBytes, bytes);
}

bool CMaskLoader::readFirstEntry(zk::engine::ArchiveReader& archive, std::string& bytes)
{
    if (archive.files().empty())
        return false;
    // A mask needs far less than the reader's general limit; a larger
    // entry is refused before it is inflated.
    archive.setMaxEntrySize(texturelimits::kMaxMaskFileBytes);
    std::ostringstream entry;
    // A wrong or missing password fails the entry's check: no bitmap.
    if (!archive.fileToStream(archive.files()[0].name, &entry, zipPassword()))
        return false;
    // Moved out, not copied: the entry is held once.
    bytes = std::move(entry).str();
    return true;
}

bool CMaskLoader::decodeZip(const std::uint8_t* data, size_t size, TextureLevel& out)
{
    zk::engine::ArchiveReader archive;
    std::string bytes;
    return archive.openZip(data, static_cast<unsigned long>(size)) && readFirstEntry(archive, bytes) &&
           decodeBitmap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), Source::ZipEntry, out);
}

bool CMaskLoader::decodeBitmap(const std::uint8_t* data, size_t size, Source source, TextureLevel& out)
{
    ByteReader in(data, size);
    std::uint8_t magic[2] = {};
    if (!in.read(magic, 2) || magic[0] != 'B' || magic[1] != 'M')
        return false;
    const std::uint32_t fileSize = in.readInt();
    in.readShort();
    in.readShort();
    const std::uint32_t pixelOffset = in.readInt();
    const std::uint32_t infoSize = in.readInt();
    // Also guards the skip below: a smaller size would make the unsigned infoSize -
    // kInfoHeaderBytes wrap to a huge number.
    if (infoSize < kInfoHeaderBytes)
        return false;
    const std::int32_t width = static_cast<std::int32_t>(in.readInt());
    // Read as signed, so the negative height of a top-down bitmap is refused below instead of
    // passing as a huge positive one.
    const std::int32_t height = static_cast<std::int32_t>(in.readInt());
    in.readShort(); // planes
    const int bitsPerPixel = in.readShort();
    in.readInt(); // compression
    const std::uint32_t imageSizeField = in.readInt();
    in.readInt();
    in.readInt();
    const std::uint32_t coloursUsed = in.readInt();
    in.readInt();
    if (!in.skip(infoSize - kInfoHeaderBytes))
        return false;
    // Sizes straight from the file: checked (64-bit) before the allocation.
    if (width < 1 || height < 1 || !zk::textureloader::sizeWithinLimits(width, height, texturelimits::kMaxMaskPixels))
        return false;

    // Signed 64-bit, so a pixel offset beyond the file size gives a negative result, which later
    // counts as no pixel data, instead of wrapping.
    std::int64_t imageSize = imageSizeField != 0 ? std::int64_t(imageSizeField)
                                                 : std::int64_t(fileSize) - std::int64_t(pixelOffset);

    // Has room for every 8-bit index, so pixels need no range check; an index beyond the entries
    // in the file gives 255.
    std::uint8_t palette[256];
    std::memset(palette, kUnwritten, sizeof palette);
    int paletteEntries = 0;
    std::uint64_t rowBytes = 0;
    switch (bitsPerPixel) {
    case 1:
        paletteEntries = 2;
        rowBytes = (std::uint64_t(width) + 7) / 8;
        break;
    case 4:
        paletteEntries = coloursUsed >= 1 && coloursUsed <= 15 ? int(coloursUsed) : 16;
        rowBytes = (std::uint64_t(width) + 1) / 2;
        break;
    case 8:
        paletteEntries = coloursUsed >= 1 && coloursUsed <= 256 ? int(coloursUsed) : 256;
        rowBytes = std::uint64_t(width);
        // A small, zero or negative size is raised to 1024 for this depth only; in.left() still
        // caps it below.
        imageSize = std::max<std::int64_t>(imageSize, kMin8BitRead);
        break;
    case 24:
        rowBytes = 3 * std::uint64_t(width);
        break;
    default:
        return false;
    }
    for (int i = 0; i < paletteEntries; ++i) {
        std::uint8_t entry[4] = {};
        in.read(entry, 4);
        // Entries are stored blue first, and only that byte is kept. An entry cut off by the end
        // of the data becomes 0, not 255, because the failed read leaves the buffer zeroed.
        palette[i] = entry[0];
    }

    // To the pixel data: a zip entry is only read forwards.
    if (source == Source::ZipEntry) {
        // An offset that points back into the header or palette is ignored for a zip entry, and
        // the pixels start right after the palette; a stream does seek back.
        if (pixelOffset > in.position())
            in.skip(pixelOffset - in.position());
    } else {
        in.seek(pixelOffset);
    }
    // The image size field is not trusted: only the bytes really there count.
    const std::uint64_t available = imageSize > 0 ? std::min<std::uint64_t>(std::uint64_t(imageSize), in.left()) : 0;
    const std::uint8_t* pixels = in.here();

    // No depth turns one byte of pixel data into more than 8 texture bytes:
    // beyond the free allowance, the data present must be able to fill most
    // of the texture.
    const std::uint64_t textureBytes = std::uint64_t(width) * std::uint64_t(height);
    // The 1-bit ratio serves all depths. Above the free allowance, a 4096 x 4096 mask has 16777216
    // texture bytes and so needs at least 2097152 bytes of pixel data.
    if (textureBytes > texturelimits::kFreeDecodeBytes && textureBytes > kMaxBytesPerPixelByte * available)
        return false;

    out.width = width;
    out.height = height;
    out.frameWidth = width;
    out.frameHeight = height;
    out.data = zk::textureloader::PixelBuffer(std::size_t(textureBytes), kUnwritten);

    // File rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits take 30 bytes and occupy
    // 32.
    const std::uint64_t paddedRow = (rowBytes + 3) / 4 * 4;
    for (int k = 0; k < height; ++k) {
        const std::uint64_t start = std::uint64_t(k) * paddedRow;
        // Tests rowBytes, not paddedRow, so a last row without its padding is still used. A partly
        // present row is dropped whole, which keeps the copyLine functions inside the data.
        if (start + rowBytes > available)
            break; // the rest of the rows stay at 255
        const std::uint8_t* row = pixels + start;
        switch (bitsPerPixel) {
        case 1:
            copyLine1Bit(row, k, palette, width, height, out.data.data());
            break;
        case 4:
            copyLine4Bit(row, k, palette, width, height, out.data.data());
            break;
        case 8:
            copyLine8Bit(row, k, palette, width, height, out.data.data());
            break;
        default:
            copyLine24Bit(row, k, width, height, out.data.data());
            break;
        }
    }
    return true;
}

void CMaskLoader::copyLine1Bit(const std::uint8_t* row, int k, const std::uint8_t* palette, int width, int height,
                               std::uint8_t* texture)
{
    // File row 0 is the bottom of the picture: with height 4, k = 0 lands in texture row 3. The
    // caller must keep k between 0 and height - 1.
    std::uint8_t* out = texture + std::size_t(height - 1 - k) * std::size_t(width);
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    for (int x = 0; x < width; ++x)
        out[x] = palette[(row[x / 8] >> (7 - x % 8)) & 1];
}

void CMaskLoader::copyLine4Bit(const std::uint8_t* row, int k, const std::uint8_t* palette, int width, int height,
                               std::uint8_t* texture)
{
    std::uint8_t* out = texture + std::size_t(height - 1 - k) * std::size_t(width);
    // Even pixels take the high half of the byte and odd ones the low half, so x = 5 is the low
    // half of byte 2.
    for (int x = 0; x < width; ++x)
        out[x] = palette[x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0f];
}

void CMaskLoader::copyLine8Bit(const std::uint8_t* row, int k, const std::uint8_t* palette, int width, int height,
                               std::uint8_t* texture)
{
    std::uint8_t* out = texture + std::size_t(height - 1 - k) * std::size_t(width);
    // The palette must have 256 entries, because the row byte is used as the index unchecked.
    for (int x = 0; x < width; ++x)
        out[x] = palette[row[x]];
}

void CMaskLoader::copyLine24Bit(const std::uint8_t* row, int k, int width, int height, std::uint8_t* texture)
{
    std::uint8_t* out = texture + std::size_t(height - 1 - k) * std::size_t(width);
    // No palette at this depth: the first of the three bytes is blue and becomes the alpha
    // directly.
    for (int x = 0; x < width; ++x)
        out[x] = row[3 * x];
}
