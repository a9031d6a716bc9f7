/*
 * Reads the fields in front of a gzip stream's compressed data, from a file or a stream the caller
 * holds open. Both constructors end in read(), which takes the fields strictly in stored order,
 * since an optional one can only be found by getting past those before it. Without the two magic
 * bytes, or without a file, the members keep their defaults.
 */
#include "foundation/GzipInfo.h"

#include <fstream>
#include <istream>

#include "foundation/Log.h"

namespace zk::util {

namespace {

constexpr int kMagic0 = 0x1f;
constexpr int kMagic1 = 0x8b;
constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

// Reads a zero-terminated text (or up to the end of the stream), keeping at
// most kMaxTextLength bytes of it.
std::string readZeroTerminated(std::istream& in)
{
    std::string text;
    for (int c = in.get(); c != std::char_traits<char>::eof() && c != 0; c = in.get()) {
        // Bytes past the limit are still taken from the stream, so that the next field starts
        // right after the zero.
        if (text.size() < GzipInfo::kMaxTextLength)
            text.push_back(static_cast<char>(c));
    }
    return text;
}

} // namespace

GzipInfo::GzipInfo(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LOG_WARNING("Error reading file %s", path.c_str());
        return;
    }
    read(in);
}

GzipInfo::GzipInfo(std::istream& in)
{
    read(in);
}

void GzipInfo::read(std::istream& in)
{
    if (in.get() != kMagic0 || in.get() != kMagic1)
        return;
    ok_ = true;

    method_ = static_cast<unsigned char>(in.get());
    flags_ = static_cast<unsigned char>(in.get());
    unsigned char time[4] = {};
    in.read(reinterpret_cast<char*>(time), sizeof time);
    // The lowest byte comes first, whatever the machine's own order: 78 56 34 12 gives 0x12345678.
    modificationTime_ = static_cast<std::uint32_t>(time[0]) | (static_cast<std::uint32_t>(time[1]) << 8) |
                        (static_cast<std::uint32_t>(time[2]) << 16) | (static_cast<std::uint32_t>(time[3]) << 24);
    in.get(); // extra flags
    in.get(); // operating system

    if (flags_ & kFlagExtra) {
        const int lo = in.get();
        const int hi = in.get();
        // The length is stored low byte first: 0x02 then 0x01 skips 258 bytes. A negative value is
        // the end of the stream.
        if (lo >= 0 && hi >= 0)
            in.ignore(lo | (hi << 8));
    }
    if (flags_ & kFlagName)
        originalFileName_ = readZeroTerminated(in);
    // The comment is not kept, only passed over to reach the checksum.
    if (flags_ & kFlagComment)
        readZeroTerminated(in);
    if (flags_ & kFlagHeaderCrc)
        in.ignore(2);
}

} // namespace zk::util
