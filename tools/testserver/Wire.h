// Frame codec of the test server: written apart from the client SDK's own
// reader and writer, so that a mistake made on one side shows on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelora::testserver {

// Largest value of the two-byte length prefix (type byte plus body).
inline constexpr std::size_t kMaxFrameLength = 65535;

// The keep-alive frame both services send: length 1, type 0x1c, no body.
inline const std::string kKeepAliveFrame("\x00\x01\x1c", 3);

// Reads the big-endian fields of one message body. Every read reports
// whether the field was complete; a failed read leaves the position alone.
class FieldReader {
public:
    explicit FieldReader(std::string_view body) : data_(body) {}

    bool u8(uint8_t& out);
    bool u16(uint16_t& out);
    bool i32(int32_t& out);
    bool u32(uint32_t& out);
    bool f32(float& out);
    bool f64(double& out);
    bool str(std::string& out);     // UInt8 count + bytes
    bool longStr(std::string& out); // UInt16 count + bytes
    bool bytes(std::size_t n, std::string& out);
    std::size_t remaining() const { return data_.size() - pos_; }

private:
    bool take(std::size_t n, const char*& at);
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Builds one frame: two length bytes, the type byte, then the fields.
class FrameBuilder {
public:
    explicit FrameBuilder(uint8_t type);

    FrameBuilder& u8(uint8_t v);
    FrameBuilder& u16(uint16_t v);
    FrameBuilder& i32(int32_t v);
    FrameBuilder& u32(uint32_t v);
    FrameBuilder& f32(float v);
    FrameBuilder& f64(double v);
    FrameBuilder& str(std::string_view v);     // cut at 255 bytes
    FrameBuilder& longStr(std::string_view v); // cut at 65535 bytes
    FrameBuilder& raw(std::string_view v);

    // The finished frame; throws std::length_error when the body does not fit.
    std::string finish() const;

private:
    std::string buf_;
};

// A received message: its type byte and its body.
struct Message {
    uint8_t type = 0;
    std::string body;
};

// Cuts a byte stream into messages. Empty frames (length 0) are skipped.
class FrameAssembler {
public:
    void append(std::string_view bytes) { pending_.append(bytes); }
    std::optional<Message> next();
    // Bytes received but not yet part of a whole frame.
    std::string takeRest();
    std::size_t buffered() const { return pending_.size() - start_; }

private:
    std::string pending_;
    std::size_t start_ = 0;
};

// Someone in the world, as the world server announces him (type 13).
struct AvatarAdd {
    int32_t session = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f, yaw = 0.0f, pitch = 0.0f;
    int32_t avatarType = 0;
    std::string_view name;
    int32_t userId = 0;
};
std::string avatarAddFrame(const AvatarAdd& avatar);

} // namespace quelora::testserver
