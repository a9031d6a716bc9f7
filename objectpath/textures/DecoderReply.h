#pragma once
// The decoder program's answer on its reply pipe (DecoderChild.h): a fixed
// header, then the pixels (rows of width x 4 bytes) or the error text. The
// program writes it; its parent reads it and believes nothing in it it has
// not checked. Any thread.

#include "objectpath/textures/ImageDecoderLinux.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zk::imagedecoder {

// The pipe's descriptor in the decoder program (0 is the file, 1 goes
// nowhere, 2 is the parent's standard error).
inline constexpr int kDecoderReplyDescriptor = 3;

inline constexpr std::uint32_t kDecoderReplyMagic = 0x31494d51; // "QMI1" in the file
inline constexpr std::uint64_t kMaxDecoderErrorBytes = 4096;

struct DecoderReplyHeader {
    std::uint32_t magic = kDecoderReplyMagic;
    std::uint32_t ok = 0;   // 1: pixels follow; 0: the error text
    std::int32_t width = 0; // on failure, the size known so far
    std::int32_t height = 0;
    std::int32_t format = 0; // TF_RGBA8 or TF_RGBX8
    std::uint32_t reserved = 0;
    std::uint64_t payloadBytes = 0;
};

// In the decoder program: the decode's outcome to the descriptor. False
// when the pipe fails.
bool writeDecoderReply(int descriptor, bool ok, const DecodedImage& image, const std::string& error);

// In the parent: true when the header describes a reply to read (an image
// within the limits, or an error text of bounded length); the reason
// otherwise.
bool checkDecoderReplyHeader(const DecoderReplyHeader& header, std::string& error);

enum class ReplyRead { Complete, Ended, TimedOut, Failed };

// Reads exactly size bytes of the reply: Complete, or Ended when the reply
// ends first (some of the bytes may have been read), TimedOut or Failed.
using DecoderReplyReader = std::function<ReplyRead(void* buffer, std::size_t size)>;

enum class ReplyVerdict {
    Image,     // out holds the image
    Refused,   // the decoder's own error, printable
    Malformed, // the reason: a reply cut short, too long or not as described
    NoBuffer,  // the image's buffer could not be allocated; the reason
    TimedOut,
};

// In the parent: the whole reply read through read, nothing after it.
// Only an Image fills out (a refusal's sizes are the decoder's word, not
// taken); message holds the text of every other verdict.
ReplyVerdict readDecoderReply(const DecoderReplyReader& read, const std::string& fileArgument, DecodedImage& out,
                              std::string& message);

} // namespace zk::imagedecoder
