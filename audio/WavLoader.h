// Reads a whole WAV (RIFF) file into memory. World sounds are untrusted:
// sizes are checked against what the file really holds before anything is
// kept, and every failure is a false result with a reason in error().
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace zkaudio {

class WavLoader {
public:
    // Sample data larger than this is refused (some 6 minutes of 48 kHz
    // 16-bit stereo): a world sound is short.
    static constexpr std::uint32_t kMaxDataBytes = 64u << 20;

    struct Format {
        std::uint16_t formatTag = 0;
        std::uint16_t channels = 0;
        std::uint32_t sampleRate = 0;
        std::uint32_t byteRate = 0;
        std::uint16_t blockAlign = 0;
        std::uint16_t bitsPerSample = 0;
        std::vector<char> extension;

        // Plain PCM the device can play: tag 1, 1 or 2 channels, at least
        // 7333 Hz, 8 or 16 bits, consistent byte rate and block align.
        bool validatePCM() const;
    };

    // Reads the whole file; false when it breaks the format (see error()).
    bool read(std::istream& stream);

    const Format& format() const { return format_; }
    // The samples of the "data" chunk; the caller may take them.
    std::vector<char>& data() { return data_; }
    // Why the last read failed.
    const std::string& error() const { return error_; }

    // Each returns false when the stream failed.
    static bool readHeader(std::istream& stream, std::string* formType);
    static bool readChunkHeader(std::istream& stream, std::string* id, std::uint32_t* size);
    static bool readMagic(std::istream& stream, std::string* magic);
    static bool readUInt16(std::istream& stream, std::uint16_t* value);
    static bool readUInt32(std::istream& stream, std::uint32_t* value);

private:
    bool fail(const char* reason);
    bool readFormatChunk(std::istream& stream, std::uint32_t size);
    bool readDataChunk(std::istream& stream, std::uint32_t size);

    std::vector<char> data_;
    Format format_;
    std::string error_;
};

} // namespace zkaudio
