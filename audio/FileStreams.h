// Decoding streams over sound files: Ogg Vorbis, Opus and MP3. Each
// delivers 16-bit signed little-endian PCM, mono or stereo. A stream whose
// file cannot be opened or decoded is still created: it reports why in
// the log once, and every read returns 0.
//
// Streams are made on any thread (object-path loader threads); once handed
// to an emitter they are read on the frame thread only.
#pragma once

#include "audio/AudioInterfaces.h"
#include "audio/LoopCache.h"
#include "audio/SoundFile.h"

#include <memory>
#include <optional>
#include <vector>

struct OggVorbis_File;
struct OggOpusFile;
struct mpg123_handle_struct;

namespace zkaudio {

class VorbisFileStream : public IStreamSource {
public:
    VorbisFileStream(const char* path, bool loop);
    ~VorbisFileStream() override;
    void release() override;
    long read(char* buffer, long size, Info* info) override;

private:
    struct Closer {
        void operator()(OggVorbis_File* file) const;
    };
    FileHandle file_;
    std::unique_ptr<OggVorbis_File, Closer> decoder_;
    bool loop_;
    LoopCache loopCache_;
};

class OpusFileStream : public IStreamSource {
public:
    OpusFileStream(const char* path, bool loop);
    ~OpusFileStream() override;
    void release() override;
    long read(char* buffer, long size, Info* info) override;

private:
    struct Closer {
        void operator()(OggOpusFile* file) const;
    };
    FileHandle file_;
    std::unique_ptr<OggOpusFile, Closer> decoder_;
    std::vector<short> samples_; // aligned staging for the decoder
    bool loop_;
    LoopCache loopCache_;
};

class MpgFileStream : public IStreamSource {
public:
    MpgFileStream(const char* path, bool loop);
    ~MpgFileStream() override;
    void release() override;
    long read(char* buffer, long size, Info* info) override;

private:
    struct Closer {
        void operator()(mpg123_handle_struct* handle) const;
    };
    FileHandle file_;
    std::unique_ptr<mpg123_handle_struct, Closer> decoder_;
    bool loop_;
    LoopCache loopCache_;
    std::size_t outputBlock_ = 0;
    Info info_{Mono16, 0};
    bool haveFormat_ = false;
    // A format change reported together with bytes of the old format; it
    // applies from the next read.
    std::optional<Info> nextFormat_;
};

} // namespace zkaudio
