// Frame fields of the universe and world protocol: big-endian integers and
// IEEE floats, length-prefixed texts. A frame is UInt16 length (of the type
// byte and body), UInt8 type, body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zksdk {

// Largest value of the frame's length field: the type byte plus the body.
constexpr std::size_t kMaxFrameLength = 65535;
constexpr std::size_t kFrameHeaderSize = 2;
constexpr std::size_t kMaxStringLength = 255;
constexpr std::size_t kMaxLongStringLength = 65535;
constexpr std::size_t kDefaultWriterHint = 64;

namespace Endian {
bool systemIsLittleEndian();
}

// Reads the fields of one received message (its type byte first). Owns nothing.
// Every read returns false, and leaves target and position as they were, when
// the field is not complete (readString is the one exception: see there).
class PacketReader {
public:
    PacketReader(const std::uint8_t* data, std::size_t size) : start_(data), end_(data + size), pos_(data) {}

    bool readUInt8(std::uint8_t* value);
    bool readInt16(std::int16_t* value);
    bool readUInt16(std::uint16_t* value);
    bool readInt32(std::int32_t* value);
    bool readUInt32(std::uint32_t* value);
    bool readFloat(float* value);
    bool readFloat(double* value); // a Float field widened
    bool readDouble(double* value);
    // Consumes the count byte even when fewer bytes than it announces follow.
    bool readString(std::string* value);
    bool readLongString(std::string* value);
    // The same without a copy: the view points into the message.
    bool readLongString(std::string_view* value);
    bool read(void* dest, std::size_t count);
    std::size_t getRemainingBytes() const { return static_cast<std::size_t>(end_ - pos_); }
    std::size_t position() const { return static_cast<std::size_t>(pos_ - start_); }

private:
    const std::uint8_t* start_;
    const std::uint8_t* end_;
    const std::uint8_t* pos_;
};

// Builds one frame. The two length bytes are reserved at construction and
// filled by getData.
class PacketWriter {
public:
    explicit PacketWriter(std::size_t sizeHint = kDefaultWriterHint);

    void writeInt8(std::int8_t value);
    void writeUInt8(std::uint8_t value);
    void writeInt16(std::int16_t value);
    void writeUInt16(std::uint16_t value);
    void writeInt32(std::int32_t value);
    void writeUInt32(std::uint32_t value);
    void writeFloat(float value);
    void writeDouble(double value);
    // Texts longer than their field allows are cut (255 and 65535 bytes).
    void writeString(const std::string& text);
    void writeString(const char* text); // null writes an empty text
    void writeLongString(const std::string& text);
    void writeLongString(const char* text, std::size_t length);
    void write(const void* bytes, std::size_t count);

    // Whether type byte and body fit the frame's 16-bit length field.
    bool fitsFrame() const { return bytes_.size() - kFrameHeaderSize <= kMaxFrameLength; }
    // Size of the whole frame, prefix included.
    std::size_t size() const { return bytes_.size(); }
    // Fills the length prefix and returns the frame; null (and *size 0) when
    // the message is too long for one frame, which would corrupt the stream.
    const std::uint8_t* getData(int* size);

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace zksdk
