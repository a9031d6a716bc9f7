/*
 * Parses a RIFF WAVE stream chunk by chunk into format_ and data_. The header is checked first,
 * then the loop takes the format and data chunks in whichever order they come and skips the
 * others. The chunk readers fill local objects and hand them over once complete. Failures in
 * read() and its chunk readers go through fail(), which drops the samples and records the reason.
 * Whether the format is playable is a separate question that read() does not ask: the caller has
 * to call validatePCM().
 */
#include "audio/WavLoader.h"

#include <algorithm>
#include <limits>

namespace zkaudio {

namespace {

constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint32_t kMinFormatSize = 16;
constexpr std::uint32_t kExtendedFormatSize = 18; // fixed fields and the extension size
constexpr std::uint32_t kMinSampleRate = 7333;
// Data is read in steps of this size, so memory follows what the file holds
// rather than what its chunk header claims.
constexpr std::size_t kReadStep = 1u << 20;

} // namespace

// Stereo 16-bit at 44100 Hz needs a byte rate of 2 * 44100 * 16 / 8 = 176400 and a block align of
// 4. The product is widened to 64 bits because a large sample rate from the file would overflow
// 32.
bool WavLoader::Format::validatePCM() const
{
    return formatTag == kFormatPCM && (channels == 1 || channels == 2) && sampleRate >= kMinSampleRate &&
           (bitsPerSample == 8 || bitsPerSample == 16) &&
           byteRate == static_cast<std::uint64_t>(channels) * sampleRate * bitsPerSample / 8 &&
           blockAlign == channels * bitsPerSample / 8;
}

bool WavLoader::readMagic(std::istream& stream, std::string* magic)
{
    char bytes[4];
    if (!stream.read(bytes, 4))
        return false;
    magic->assign(bytes, 4);
    return true;
}

// Built byte by byte, lowest first, so the host's byte order does not matter: 0x44 0xAC gives
// 0xAC44, or 44100.
bool WavLoader::readUInt16(std::istream& stream, std::uint16_t* value)
{
    unsigned char bytes[2];
    if (!stream.read(reinterpret_cast<char*>(bytes), 2))
        return false;
    *value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool WavLoader::readUInt32(std::istream& stream, std::uint32_t* value)
{
    unsigned char bytes[4];
    if (!stream.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    *value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
             (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

// The RIFF size is read only to step over it; the chunk loop goes by the stream's own end instead.
bool WavLoader::readHeader(std::istream& stream, std::string* formType)
{
    std::string magic;
    std::uint32_t riffSize = 0;
    return readMagic(stream, &magic) && magic == "RIFF" && readUInt32(stream, &riffSize) && readMagic(stream, formType);
}

bool WavLoader::readChunkHeader(std::istream& stream, std::string* id, std::uint32_t* size)
{
    return readMagic(stream, id) && readUInt32(stream, size);
}

bool WavLoader::fail(const char* reason)
{
    error_ = reason;
    data_.clear();
    return false;
}

bool WavLoader::read(std::istream& stream)
{
    error_.clear();
    data_.clear();
    format_ = Format();
    std::string formType;
    if (!readHeader(stream, &formType) || formType != "WAVE")
        return fail("not a RIFF WAVE file");

    bool sawFormat = false;
    while (stream) {
        std::string id;
        std::uint32_t size = 0;
        // Running out of bytes here is the normal end of the file; the checks after the loop
        // decide whether enough was found.
        if (!readChunkHeader(stream, &id, &size))
            break;
        if (id == "fmt ") {
            if (!readFormatChunk(stream, size))
                return false;
            sawFormat = true;
        } else if (id == "data") {
            if (!readDataChunk(stream, size))
                return false;
        } else {
            // A size beyond the end of the stream sets its end-of-file state, which ends the loop.
            stream.ignore(size);
        }
        // RIFF pads every odd-sized chunk to an even length.
        if (size % 2 != 0)
            stream.ignore(1);
    }
    if (!sawFormat)
        return fail("no \"fmt \" chunk");
    if (data_.empty())
        return fail("no sample data");
    return true;
}

bool WavLoader::readFormatChunk(std::istream& stream, std::uint32_t size)
{
    if (size < kMinFormatSize)
        return fail("\"fmt \" chunk too short");
    Format format;
    if (!readUInt16(stream, &format.formatTag) || !readUInt16(stream, &format.channels) ||
        !readUInt32(stream, &format.sampleRate) || !readUInt32(stream, &format.byteRate) ||
        !readUInt16(stream, &format.blockAlign) || !readUInt16(stream, &format.bitsPerSample))
        return fail("\"fmt \" chunk truncated");
    if (size > kMinFormatSize) {
        std::uint16_t extensionSize = 0;
        if (!readUInt16(stream, &extensionSize))
            return fail("\"fmt \" chunk truncated");
        // A size of 16 has no extension, 18 an empty one, and 40 must announce 22 bytes. A size of
        // 17 always fails here.
        if (size != extensionSize + kExtendedFormatSize)
            return fail("\"fmt \" chunk size does not match its extension");
        format.extension.resize(extensionSize); // at most 64 KiB
        if (extensionSize > 0 && !stream.read(format.extension.data(), extensionSize))
            return fail("\"fmt \" chunk truncated");
    }
    format_ = std::move(format);
    return true;
}

bool WavLoader::readDataChunk(std::istream& stream, std::uint32_t size)
{
    if (size > kMaxDataBytes)
        return fail("sample data too large");
    std::vector<char> data;
    while (data.size() < size) {
        // A chunk of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB. A tiny file claiming 64 MiB
        // fails after the first step is allocated.
        const std::size_t step = std::min<std::size_t>(kReadStep, size - data.size());
        const std::size_t at = data.size();
        data.resize(at + step);
        if (!stream.read(data.data() + at, static_cast<std::streamsize>(step)))
            return fail("\"data\" chunk truncated");
    }
    // An empty chunk also gets here and leaves data_ empty, which read() then reports as no sample
    // data.
    data_ = std::move(data);
    return true;
}

} // namespace zkaudio
