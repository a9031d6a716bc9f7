/*
 * Both ends of the decoder program's reply pipe. The writer sends the header as raw struct bytes
 * and then the payload, so the two programs must share one DecoderReplyHeader layout. The reader
 * takes the header first, has checkDecoderReplyHeader vet it, and lets its numbers size a buffer
 * after that. The finished image reaches the caller once the pipe has also been seen to end.
 */
#include "objectpath/textures/DecoderReply.h"

#include "objectpath/textures/DecodeFailures.h"
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/FileTextureLoader.h"

#include <unistd.h>

#include <cerrno>

namespace zk::imagedecoder {

namespace {

using Device = zkdeviceinterface::Device;

// A pipe may accept part of a buffer, so this goes on from where the last write stopped. An
// interrupted write is repeated; a result of zero counts as failure, which keeps the loop from
// spinning.
bool writeAll(int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

bool writeDecoderReply(int descriptor, bool ok, const DecodedImage& image, const std::string& error)
{
    DecoderReplyHeader header;
    header.ok = ok ? 1 : 0;
    header.width = image.width;
    header.height = image.height;
    header.format = ok ? image.format : 0;
    // Cut to the length checkDecoderReplyHeader accepts; a longer text would make the parent
    // reject the whole reply and lose the reason.
    const std::string text = error.substr(0, kMaxDecoderErrorBytes);
    header.payloadBytes = ok ? image.pixels.size() : text.size();
    if (!writeAll(descriptor, &header, sizeof header))
        return false;
    return ok ? writeAll(descriptor, image.pixels.data(), image.pixels.size())
              : writeAll(descriptor, text.data(), text.size());
}

bool checkDecoderReplyHeader(const DecoderReplyHeader& header, std::string& error)
{
    if (header.magic != kDecoderReplyMagic || header.ok > 1) {
        error = "the image decoder's reply is malformed";
        return false;
    }
    // A refusal's width, height and format go unchecked, since readDecoderReply doesn't use them.
    if (!header.ok) {
        if (header.payloadBytes > kMaxDecoderErrorBytes) {
            error = "the image decoder's error text is too long";
            return false;
        }
        return true;
    }
    const bool knownFormat = header.format == Device::TF_RGBA8 || header.format == Device::TF_RGBX8;
    // Widened to 64 bits before multiplying, so large sizes can't overflow int. 4096 x 2048 x 4 is
    // 33554432, exactly kMaxImageBytes, and still passes; a negative side gives a meaningless
    // product but fails the tests for less than 1.
    const std::uint64_t bytes = std::uint64_t(header.width) * std::uint64_t(header.height) * 4;
    if (!knownFormat || header.width < 1 || header.height < 1 ||
        !zk::textureloader::imageBufferFits(header.width, header.height) || bytes > decoderlimits::kMaxImageBytes ||
        header.payloadBytes != bytes) {
        error = "the image decoder's reply is malformed";
        return false;
    }
    return true;
}

ReplyVerdict readDecoderReply(const DecoderReplyReader& read, const std::string& fileArgument, DecodedImage& out,
                              std::string& message)
{
    // Cleared first, so each early return leaves out empty. TimedOut returns with message empty
    // too.
    out = DecodedImage();
    message.clear();
    constexpr const char* kIncomplete = "no complete reply";
    constexpr const char* kMalformed = "the image decoder's reply is malformed";
    DecoderReplyHeader header;
    ReplyRead result = read(&header, sizeof header);
    if (result == ReplyRead::TimedOut)
        return ReplyVerdict::TimedOut;
    if (result != ReplyRead::Complete) {
        message = kIncomplete;
        return ReplyVerdict::Malformed;
    }
    if (!checkDecoderReplyHeader(header, message))
        return ReplyVerdict::Malformed;
    DecodedImage image;
    std::string text;
    if (header.ok) {
        if (!allocateImage(image, header.width, header.height, 4, fileArgument, message))
            return ReplyVerdict::NoBuffer;
        result = read(image.pixels.data(), image.pixels.size());
    } else {
        text.resize(std::size_t(header.payloadBytes));
        result = read(text.data(), text.size());
    }
    if (result == ReplyRead::TimedOut)
        return ReplyVerdict::TimedOut;
    if (result != ReplyRead::Complete) {
        message = kIncomplete;
        return ReplyVerdict::Malformed;
    }
    // Nothing may follow the reply.
    char extra = 0;
    // Ended is the one good outcome: a byte arriving here means the payload was longer than the
    // header said.
    result = read(&extra, 1);
    if (result == ReplyRead::TimedOut)
        return ReplyVerdict::TimedOut;
    if (result != ReplyRead::Ended) {
        message = kMalformed;
        return ReplyVerdict::Malformed;
    }
    if (!header.ok) {
        // Shown only through the log, which escapes what it holds.
        message = std::move(text);
        return ReplyVerdict::Refused;
    }
    image.format = header.format;
    out = std::move(image);
    return ReplyVerdict::Image;
}

} // namespace zk::imagedecoder
