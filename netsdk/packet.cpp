/*
 * Turns values into the big-endian byte frames of the wire and back. PacketReader walks a cursor
 * over bytes it is given: a read checks what remains, decodes, then advances, and returns false on
 * short input. PacketWriter appends to a vector whose first two bytes are held for the body
 * length, which getData fills in when the frame is finished. Strings carry their length in front,
 * one byte for the short kind and two for the long.
 */
#include "netsdk/internal/Packet.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zksdk {

bool Endian::systemIsLittleEndian()
{
    return std::endian::native == std::endian::little;
}

namespace {

// Builds the value by shifts, so the result is the same on either host byte order. Working in the
// unsigned type keeps the shifts free of sign trouble: the bytes FF FE give 0xFFFE, which becomes
// -2 as int16_t. There is no bounds check here; callers check first.
template <typename T>
T loadBigEndian(const std::uint8_t* p)
{
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<U>((value << 8) | p[i]);
    return static_cast<T>(value);
}

template <typename T>
void storeBigEndian(std::vector<std::uint8_t>& out, T value)
{
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    // The test runs before the decrement, so the unsigned index ends at 0 without wrapping. For a
    // 16-bit 0x0102, i is 1 and then 0, giving the bytes 01 02.
    for (std::size_t i = sizeof(T); i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

} // namespace

// ---- PacketReader ----

bool PacketReader::readUInt8(std::uint8_t* value)
{
    if (getRemainingBytes() < 1)
        return false;
    *value = *pos_++;
    return true;
}

bool PacketReader::readInt16(std::int16_t* value)
{
    if (getRemainingBytes() < 2)
        return false;
    *value = loadBigEndian<std::int16_t>(pos_);
    pos_ += 2;
    return true;
}

bool PacketReader::readUInt16(std::uint16_t* value)
{
    if (getRemainingBytes() < 2)
        return false;
    *value = loadBigEndian<std::uint16_t>(pos_);
    pos_ += 2;
    return true;
}

bool PacketReader::readInt32(std::int32_t* value)
{
    if (getRemainingBytes() < 4)
        return false;
    *value = loadBigEndian<std::int32_t>(pos_);
    pos_ += 4;
    return true;
}

bool PacketReader::readUInt32(std::uint32_t* value)
{
    if (getRemainingBytes() < 4)
        return false;
    *value = loadBigEndian<std::uint32_t>(pos_);
    pos_ += 4;
    return true;
}

bool PacketReader::readFloat(float* value)
{
    std::uint32_t bits;
    if (!readUInt32(&bits))
        return false;
    *value = std::bit_cast<float>(bits);
    return true;
}

// Reads four bytes, not eight: the wire value is a float that is widened. Use readDouble for an
// eight-byte field.
bool PacketReader::readFloat(double* value)
{
    float f;
    if (!readFloat(&f))
        return false;
    *value = f;
    return true;
}

bool PacketReader::readDouble(double* value)
{
    if (getRemainingBytes() < 8)
        return false;
    *value = std::bit_cast<double>(loadBigEndian<std::uint64_t>(pos_));
    pos_ += 8;
    return true;
}

bool PacketReader::readString(std::string* value)
{
    std::uint8_t count;
    if (!readUInt8(&count))
        return false;
    // On a short body the count byte has already been consumed, so the reader cannot simply be
    // tried again after false.
    if (getRemainingBytes() < count)
        return false;
    value->assign(reinterpret_cast<const char*>(pos_), count);
    pos_ += count;
    return true;
}

bool PacketReader::readLongString(std::string* value)
{
    std::string_view view;
    if (!readLongString(&view))
        return false;
    value->assign(view);
    return true;
}

// The view points into the packet's own bytes and is valid only as long as they are.
// Socket::handleMessages reuses or drops that buffer after the handler, so text to be kept must be
// copied, as the std::string overload does.
bool PacketReader::readLongString(std::string_view* value)
{
    if (getRemainingBytes() < 2)
        return false;
    const std::uint16_t count = loadBigEndian<std::uint16_t>(pos_);
    pos_ += 2;
    if (getRemainingBytes() < count)
        return false;
    *value = std::string_view(reinterpret_cast<const char*>(pos_), count);
    pos_ += count;
    return true;
}

bool PacketReader::read(void* dest, std::size_t count)
{
    if (getRemainingBytes() < count)
        return false;
    if (count > 0)
        std::memcpy(dest, pos_, count);
    pos_ += count;
    return true;
}

// ---- PacketWriter ----

PacketWriter::PacketWriter(std::size_t sizeHint)
{
    bytes_.reserve(sizeHint + kFrameHeaderSize);
    // Placeholder for the body length, unknown until getData.
    bytes_.push_back(0);
    bytes_.push_back(0);
}

void PacketWriter::writeInt8(std::int8_t value)
{
    bytes_.push_back(static_cast<std::uint8_t>(value));
}
void PacketWriter::writeUInt8(std::uint8_t value)
{
    bytes_.push_back(value);
}
void PacketWriter::writeInt16(std::int16_t value)
{
    storeBigEndian(bytes_, value);
}
void PacketWriter::writeUInt16(std::uint16_t value)
{
    storeBigEndian(bytes_, value);
}
void PacketWriter::writeInt32(std::int32_t value)
{
    storeBigEndian(bytes_, value);
}
void PacketWriter::writeUInt32(std::uint32_t value)
{
    storeBigEndian(bytes_, value);
}
void PacketWriter::writeFloat(float value)
{
    storeBigEndian(bytes_, std::bit_cast<std::uint32_t>(value));
}
void PacketWriter::writeDouble(double value)
{
    storeBigEndian(bytes_, std::bit_cast<std::uint64_t>(value));
}

void PacketWriter::writeString(const std::string& text)
{
    // The text is cut before its count is written, so the count and the bytes that follow agree.
    const std::size_t n = std::min(text.size(), kMaxStringLength);
    writeUInt8(static_cast<std::uint8_t>(n));
    write(text.data(), n);
}

void PacketWriter::writeString(const char* text)
{
    // A null pointer is written as an empty string.
    writeString(std::string(text ? text : ""));
}

void PacketWriter::writeLongString(const std::string& text)
{
    writeLongString(text.data(), text.size());
}

void PacketWriter::writeLongString(const char* text, std::size_t length)
{
    // Null text gives a count of 0, and write returns on 0 before it looks at the pointer.
    const std::size_t n = text ? std::min(length, kMaxLongStringLength) : 0;
    writeUInt16(static_cast<std::uint16_t>(n));
    write(text, n);
}

void PacketWriter::write(const void* bytes, std::size_t count)
{
    if (count == 0)
        return;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + count);
}

// Returns the whole frame, or null with size 0 when it does not fit, which Socket::Send reports as
// ZK_RC_STRING_TOO_LONG. The pointer belongs to the writer and may dangle after a further write.
const std::uint8_t* PacketWriter::getData(int* size)
{
    if (!fitsFrame()) {
        *size = 0;
        return nullptr;
    }
    const std::size_t length = bytes_.size() - kFrameHeaderSize;
    // The length leaves out the header: a body of 300 bytes (0x012C) gets 01 2C in front.
    bytes_[0] = static_cast<std::uint8_t>(length >> 8);
    bytes_[1] = static_cast<std::uint8_t>(length & 0xff);
    *size = static_cast<int>(bytes_.size());
    return bytes_.data();
}

} // namespace zksdk
