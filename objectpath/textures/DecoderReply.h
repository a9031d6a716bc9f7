#pragma once
// The decoder program's answer on its reply pipe (DecoderChild.h): a fixed
// header, then the pixels (rows of width x 4 bytes) or the error text. The
// program writes it; its parent reads it and believes nothing in it it has
// not checked. Any thread.

#include "objectpath/textures/ImageDecoderLinux.h"

#include <cstdint>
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

// An error text from the decoder, printable: control bytes become '?'.
std::string printableDecoderError(std::string text);

} // namespace zk::imagedecoder
