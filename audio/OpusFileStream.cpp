#include "audio/FileStreams.h"

#include <opus/opusfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

#include "foundation/Log.h"

namespace zkaudio {

namespace {

constexpr uint32_t kOpusRate = 48000; // opusfile always decodes at 48 kHz
// Upper bound of one decode, in samples of all channels.
constexpr long kMaxSamplesPerRead = 48000;
// A gap in the stream (OP_HOLE, a lost page) is skipped as opusdec does;
// this many in one read end it.
constexpr int kMaxHoles = 8;

int opusReadFile(void* source, unsigned char* data, int bytes)
{
    if (bytes <= 0)
        return 0;
    auto* file = static_cast<std::FILE*>(source);
    const size_t got = std::fread(data, 1, static_cast<size_t>(bytes), file);
    if (got == 0 && std::ferror(file))
        return -1;
    return static_cast<int>(got);
}

int opusSeekFile(void* source, opus_int64 offset, int whence)
{
    return fseeko(static_cast<std::FILE*>(source), static_cast<off_t>(offset), whence);
}

opus_int64 tellFile(void* source)
{
    return ftello(static_cast<std::FILE*>(source));
}

// No close: the stream owns the file.
const OpusFileCallbacks kCallbacks = {opusReadFile, opusSeekFile, tellFile, nullptr};

int linkChannels(const OggOpusFile* decoder, int link)
{
    return op_channel_count(decoder, link);
}

} // namespace

void OpusFileStream::Closer::operator()(OggOpusFile* file) const
{
    op_free(file);
}

OpusFileStream::OpusFileStream(const char* path, bool loop) : file_(openSoundFile(path)), loop_(loop)
{
    if (!file_) {
        LOG_WARNING("audio: cannot open %s\n", path ? path : "(null)");
        return;
    }
    int error = 0;
    decoder_.reset(op_open_callbacks(file_.get(), &kCallbacks, nullptr, 0, &error));
    if (!decoder_) {
        LOG_WARNING("audio: %s is not an Opus file\n", path);
        file_.reset();
        return;
    }
    const int channels = linkChannels(decoder_.get(), -1);
    if (channels != 1 && channels != 2) {
        LOG_WARNING("audio: %s has %d channels, only 1 or 2 are played\n", path, channels);
        decoder_.reset();
        file_.reset();
    }
}

OpusFileStream::~OpusFileStream()
{
    decoder_.reset(); // before the file it reads
}

void OpusFileStream::release()
{
    delete this;
}

long OpusFileStream::read(char* buffer, long size, Info* info)
{
    if (!decoder_)
        return 0;
    if (loopCache_.ready())
        return loopCache_.serve(buffer, size, info);
    const long room = std::min(size / 2, kMaxSamplesPerRead);
    if (room <= 0)
        return 0;
    // op_read needs aligned 16-bit samples; the caller's buffer may not be.
    samples_.resize(static_cast<size_t>(room));
    int link = -1;
    int result = 0;
    bool rewound = false;
    for (int holes = 0; holes <= kMaxHoles; ++holes) {
        result = op_read(decoder_.get(), samples_.data(), static_cast<int>(room), &link);
        if (result == 0 && loop_ && !rewound) {
            loopCache_.passEnded();
            if (loopCache_.ready())
                return loopCache_.serve(buffer, size, info);
            const int seek = op_pcm_seek(decoder_.get(), 0);
            if (seek < 0)
                return seek;
            rewound = true; // once per read: an empty stream ends
            result = op_read(decoder_.get(), samples_.data(), static_cast<int>(room), &link);
        }
        if (result != OP_HOLE)
            break;
    }
    if (result <= 0)
        return result;
    const int channels = linkChannels(decoder_.get(), link);
    if (channels != 1 && channels != 2)
        return -1; // a later link with other channels: not playable
    const long bytes = static_cast<long>(result) * channels * 2;
    std::memcpy(buffer, samples_.data(), static_cast<size_t>(bytes));
    const Info got{channels == 2 ? Stereo16 : Mono16, kOpusRate};
    if (info)
        *info = got;
    if (loop_)
        loopCache_.record(buffer, bytes, got);
    return bytes;
}

} // namespace zkaudio
