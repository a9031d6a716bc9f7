#include "audio/FileStreams.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>
#include <sys/types.h>

#include "foundation/Log.h"

namespace zkaudio {

namespace {

// A new format or a loop restart each take one extra decode; a few of them
// in a row mean a file that decodes to nothing.
constexpr int kMaxDecodeAttempts = 8;

ssize_t readFile(void* source, void* data, size_t bytes)
{
    auto* file = static_cast<std::FILE*>(source);
    const size_t got = std::fread(data, 1, bytes, file);
    if (got == 0 && std::ferror(file))
        return -1;
    return static_cast<ssize_t>(got);
}

off_t seekFile(void* source, off_t offset, int whence)
{
    auto* file = static_cast<std::FILE*>(source);
    if (fseeko(file, offset, whence) != 0)
        return -1;
    return ftello(file);
}

// libmpg123 is initialised once per process; streams are made on loader threads.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// Only 16-bit signed output, mono or stereo, at every rate the library knows.
void requestSigned16(mpg123_handle* handle)
{
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
}

} // namespace

void MpgFileStream::Closer::operator()(mpg123_handle_struct* handle) const
{
    mpg123_close(handle);
    mpg123_delete(handle);
}

MpgFileStream::MpgFileStream(const char* path, bool loop) : file_(openSoundFile(path)), loop_(loop)
{
    initLibrary();
    if (!file_) {
        LOG_WARNING("audio: cannot open %s\n", path ? path : "(null)");
        return;
    }
    int error = MPG123_OK;
    decoder_.reset(mpg123_new(nullptr, &error));
    if (decoder_) {
        // Our own message below; the library's notes would flood the log.
        mpg123_param(decoder_.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        requestSigned16(decoder_.get());
        if (mpg123_replace_reader_handle(decoder_.get(), readFile, seekFile, nullptr) != MPG123_OK ||
            mpg123_open_handle(decoder_.get(), file_.get()) != MPG123_OK)
            decoder_.reset();
    }
    if (!decoder_) {
        LOG_WARNING("audio: cannot decode %s as MP3\n", path);
        file_.reset();
        return;
    }
    outputBlock_ = mpg123_outblock(decoder_.get());
}

MpgFileStream::~MpgFileStream()
{
    decoder_.reset(); // before the file it reads
}

void MpgFileStream::release()
{
    delete this;
}

long MpgFileStream::read(char* buffer, long size, Info* info)
{
    if (!decoder_ || size <= 0)
        return 0;
    if (loopCache_.ready())
        return loopCache_.serve(buffer, size, info);
    if (nextFormat_) {
        info_ = *nextFormat_;
        nextFormat_.reset();
    }
    size_t want = static_cast<size_t>(size);
    if (outputBlock_ > 0 && want > outputBlock_)
        want = outputBlock_;
    size_t done = 0;
    int result = MPG123_OK;
    for (int attempt = 0; attempt < kMaxDecodeAttempts; ++attempt) {
        result = mpg123_read(decoder_.get(), reinterpret_cast<unsigned char*>(buffer), want, &done);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            const int format = mpg123_getformat(decoder_.get(), &rate, &channels, &encoding);
            if (format != MPG123_OK)
                return format;
            if ((channels != 1 && channels != 2) || encoding != MPG123_ENC_SIGNED_16 || rate <= 0)
                return -1;
            const Info next{channels == 2 ? Stereo16 : Mono16, static_cast<uint32_t>(rate)};
            if (done > 0 && haveFormat_) {
                // A damaged or spliced file changed format: the bytes decoded
                // before the change are still in the old one. They go out as
                // such; the new format applies from the next read.
                nextFormat_ = next;
                break;
            }
            info_ = next;
            haveFormat_ = true;
            if (done > 0)
                break;
            continue;
        }
        if (result == MPG123_DONE && done == 0 && loop_) {
            loopCache_.passEnded();
            if (loopCache_.ready())
                return loopCache_.serve(buffer, size, info);
            if (mpg123_seek(decoder_.get(), 0, SEEK_SET) < 0)
                return -1;
            continue;
        }
        break;
    }
    if (done > 0 && !haveFormat_)
        return -1; // samples without a format: nothing to play them as
    if (info && haveFormat_)
        *info = info_;
    if (result == MPG123_OK || result == MPG123_DONE || result == MPG123_NEW_FORMAT || done > 0) {
        if (loop_ && done > 0)
            loopCache_.record(buffer, static_cast<long>(done), info_);
        return static_cast<long>(done);
    }
    // A decoder error is an error, not the end of the sound.
    return result < 0 ? result : -1;
}

} // namespace zkaudio
