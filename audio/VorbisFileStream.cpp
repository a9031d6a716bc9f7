/*
 * Decodes an Ogg Vorbis file to signed 16-bit little-endian PCM, reading through callbacks on a
 * file the stream holds itself. A failed open leaves no decoder, and every read then returns 0. A
 * looping stream passes each decoded block to loopCache_ and reports the end of each pass to it;
 * while the cache is ready, reads are served from there and the decoder is left alone.
 */
#include "audio/FileStreams.h"

#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstdio>
#include <sys/types.h>

#include "foundation/Log.h"

namespace zkaudio {

namespace {

// vorbisfile reads through these; the stream keeps and closes the file.
size_t vorbisReadFile(void* data, size_t size, size_t count, void* source)
{
    return std::fread(data, size, count, static_cast<std::FILE*>(source));
}

int vorbisSeekFile(void* source, ogg_int64_t offset, int whence)
{
    return fseeko(static_cast<std::FILE*>(source), static_cast<off_t>(offset), whence);
}

long vorbisTellFile(void* source)
{
    return static_cast<long>(ftello(static_cast<std::FILE*>(source)));
}

// With no close callback, ov_clear leaves the file open for its holder to close.
constexpr ov_callbacks kVorbisCallbacks = {vorbisReadFile, vorbisSeekFile, nullptr, vorbisTellFile};
constexpr int kLittleEndian = 0;
constexpr int kWordBytes = 2;
constexpr int kSigned = 1;
// A gap in the stream (OV_HOLE) is skipped; this many in one read end it.
constexpr int kVorbisMaxHoles = 8;

} // namespace

void VorbisFileStream::Closer::operator()(OggVorbis_File* file) const
{
    ov_clear(file);
    delete file;
}

VorbisFileStream::VorbisFileStream(const char* path, bool loop) : file_(openSoundFile(path)), loop_(loop)
{
    if (!file_) {
        LOG_WARNING("audio: cannot open %s\n", path ? path : "(null)");
        return;
    }
    decoder_.reset(new OggVorbis_File{});
    if (ov_open_callbacks(file_.get(), decoder_.get(), nullptr, 0, kVorbisCallbacks) != 0) {
        LOG_WARNING("audio: %s is not an Ogg Vorbis file\n", path);
        decoder_.reset();
        file_.reset();
    }
}

VorbisFileStream::~VorbisFileStream()
{
    decoder_.reset(); // before the file it reads
}

void VorbisFileStream::release()
{
    delete this;
}

long VorbisFileStream::read(char* buffer, long size, Info* info)
{
    if (!decoder_ || size <= 0)
        return 0;
    if (loopCache_.ready())
        return loopCache_.serve(buffer, size, info);
    // ov_read takes an int length, so a larger request is cut; the caller gets a shorter read.
    const int request = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    int section = 0;
    long result = 0;
    bool rewound = false;
    // Up to nine attempts are made; if the last one also meets a gap, OV_HOLE itself is returned.
    for (int holes = 0; holes <= kVorbisMaxHoles; ++holes) {
        result = ov_read(decoder_.get(), buffer, request, kLittleEndian, kWordBytes, kSigned, &section);
        if (result == 0 && loop_ && !rewound) {
            // Zero means the end of the stream. The cache is told before rewinding, since it may
            // now be able to replace the decoder.
            loopCache_.passEnded();
            if (loopCache_.ready())
                return loopCache_.serve(buffer, size, info);
            const int seek = ov_time_seek(decoder_.get(), 0.0);
            if (seek < 0)
                return seek;
            rewound = true; // once per read: an empty stream ends
            result = ov_read(decoder_.get(), buffer, request, kLittleEndian, kWordBytes, kSigned, &section);
        }
        if (result != OV_HOLE)
            break;
    }
    if (result <= 0)
        return result;
    // Asked after each read because a chained file can change channels or rate midway; an
    // unsupported layout is returned as the end of the stream.
    const vorbis_info* vi = ov_info(decoder_.get(), -1);
    if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate <= 0)
        return 0;
    const Info got{vi->channels == 2 ? Stereo16 : Mono16, static_cast<uint32_t>(vi->rate)};
    if (info)
        *info = got;
    if (loop_)
        loopCache_.record(buffer, result, got);
    return result;
}

} // namespace zkaudio
