/*
 * Turns typed fields into big-endian frames and back. FieldReader walks over a borrowed message
 * body, FrameBuilder collects fields behind two reserved length bytes that finish() fills in, and
 * FrameAssembler cuts received bytes into messages whose bodies a FieldReader can then read. Reads
 * must follow the order in which the fields were written, because a frame carries no field names
 * or types. Failed reads are reported by return value, while an oversized frame throws from
 * finish().
 */
#include "tools/testserver/Wire.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace quelora::testserver {

namespace {

uint64_t loadBig(const char* p, std::size_t n)
{
    uint64_t v = 0;
    // Bytes 01 2C give 1 * 256 + 44 = 300. The cast to uint8_t matters where char is signed: a
    // byte of FF would otherwise widen to all ones and overwrite the higher bytes.
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

void storeBig(std::string& out, uint64_t v, std::size_t n)
{
    // The test comes before the decrement, so the unsigned index covers n-1 down to 0 without
    // wrapping.
    for (std::size_t i = n; i-- > 0;)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

bool FieldReader::take(std::size_t n, const char*& at)
{
    // Comparing with what remains, instead of adding n to pos_, can't overflow for a huge n. On
    // success the pointer leads into the viewed body and is valid as long as that body is.
    if (remaining() < n)
        return false;
    at = data_.data() + pos_;
    pos_ += n;
    return true;
}

bool FieldReader::u8(uint8_t& out)
{
    const char* p;
    if (!take(1, p))
        return false;
    out = static_cast<uint8_t>(p[0]);
    return true;
}

bool FieldReader::u16(uint16_t& out)
{
    const char* p;
    if (!take(2, p))
        return false;
    out = static_cast<uint16_t>(loadBig(p, 2));
    return true;
}

bool FieldReader::u32(uint32_t& out)
{
    const char* p;
    if (!take(4, p))
        return false;
    out = static_cast<uint32_t>(loadBig(p, 4));
    return true;
}

bool FieldReader::i32(int32_t& out)
{
    uint32_t v;
    if (!u32(v))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool FieldReader::f32(float& out)
{
    uint32_t v;
    if (!u32(v))
        return false;
    out = std::bit_cast<float>(v);
    return true;
}

bool FieldReader::f64(double& out)
{
    const char* p;
    if (!take(8, p))
        return false;
    out = std::bit_cast<double>(loadBig(p, 8));
    return true;
}

bool FieldReader::str(std::string& out)
{
    const std::size_t start = pos_;
    uint8_t n;
    const char* p;
    // The count may already be consumed when the bytes turn out to be missing, so the position
    // goes back to before the count.
    if (!u8(n) || !take(n, p)) {
        pos_ = start;
        return false;
    }
    out.assign(p, n);
    return true;
}

bool FieldReader::longStr(std::string& out)
{
    const std::size_t start = pos_;
    uint16_t n;
    const char* p;
    if (!u16(n) || !take(n, p)) {
        pos_ = start;
        return false;
    }
    out.assign(p, n);
    return true;
}

bool FieldReader::bytes(std::size_t n, std::string& out)
{
    const char* p;
    if (!take(n, p))
        return false;
    out.assign(p, n);
    return true;
}

FrameBuilder::FrameBuilder(uint8_t type)
{
    buf_.reserve(64);
    // Room for the length, which is not known until finish().
    buf_.append(2, '\0');
    buf_.push_back(static_cast<char>(type));
}

FrameBuilder& FrameBuilder::u8(uint8_t v)
{
    storeBig(buf_, v, 1);
    return *this;
}
FrameBuilder& FrameBuilder::u16(uint16_t v)
{
    storeBig(buf_, v, 2);
    return *this;
}
FrameBuilder& FrameBuilder::u32(uint32_t v)
{
    storeBig(buf_, v, 4);
    return *this;
}
FrameBuilder& FrameBuilder::i32(int32_t v)
{
    return u32(static_cast<uint32_t>(v));
}
FrameBuilder& FrameBuilder::f32(float v)
{
    return u32(std::bit_cast<uint32_t>(v));
}
FrameBuilder& FrameBuilder::f64(double v)
{
    storeBig(buf_, std::bit_cast<uint64_t>(v), 8);
    return *this;
}

FrameBuilder& FrameBuilder::str(std::string_view v)
{
    // Cutting first keeps the count and the bytes in agreement: 300 bytes are sent as count 255
    // and 255 bytes.
    v = v.substr(0, 255);
    u8(static_cast<uint8_t>(v.size()));
    buf_.append(v);
    return *this;
}

FrameBuilder& FrameBuilder::longStr(std::string_view v)
{
    v = v.substr(0, 65535);
    u16(static_cast<uint16_t>(v.size()));
    buf_.append(v);
    return *this;
}

FrameBuilder& FrameBuilder::raw(std::string_view v)
{
    buf_.append(v);
    return *this;
}

std::string FrameBuilder::finish() const
{
    // The prefix counts the type byte but not itself, so a frame without fields has length 1.
    const std::size_t length = buf_.size() - 2;
    if (length > kMaxFrameLength)
        throw std::length_error("frame body too long");
    // Works on a copy, so the builder stays unchanged and finish() may be called again.
    std::string out = buf_;
    out[0] = static_cast<char>(length >> 8);
    out[1] = static_cast<char>(length & 0xFF);
    return out;
}

std::optional<Message> FrameAssembler::next()
{
    for (;;) {
        if (buffered() < 2)
            break;
        const std::size_t length = loadBig(pending_.data() + start_, 2);
        // Skipping length 0 also protects the code below, where length - 1 would wrap around.
        if (length == 0) {
            start_ += 2;
            continue;
        }
        if (buffered() < 2 + length)
            break;
        Message m;
        // For the bytes 00 03 09 41 42 the length is 3, the type 9 and the body the two bytes 41
        // 42; start_ moves on by 5.
        m.type = static_cast<uint8_t>(pending_[start_ + 2]);
        m.body.assign(pending_, start_ + 3, length - 1);
        start_ += 2 + length;
        return m;
    }
    // Drop consumed bytes now and then instead of after every frame.
    if (start_ > 0 && (start_ > 65536 || start_ == pending_.size())) {
        pending_.erase(0, start_);
        start_ = 0;
    }
    return std::nullopt;
}

std::string FrameAssembler::takeRest()
{
    std::string rest = pending_.substr(start_);
    // Both are reset together, since start_ is an index into pending_.
    pending_.clear();
    start_ = 0;
    return rest;
}

// The fields must stay in this order; each empty text at the end still takes one byte, its zero
// count.
std::string avatarAddFrame(const AvatarAdd& avatar)
{
    return FrameBuilder(13)
        .i32(avatar.session)
        .f32(avatar.x)
        .f32(avatar.y)
        .f32(avatar.z)
        .f32(avatar.yaw)
        .f32(avatar.pitch)
        .i32(avatar.avatarType)
        .str(avatar.name)
        .i32(avatar.userId)
        .str("")
        .str("")
        .finish();
}

} // namespace quelora::testserver
