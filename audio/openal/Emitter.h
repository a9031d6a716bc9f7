// Emitters: one playing sound on one or two OpenAL sources. A placed stereo
// sound plays as two mono sources, each placed by its own position source,
// because OpenAL spatialises mono sources only.
// Frame thread only.
#pragma once

#include "audio/AudioInterfaces.h"
#include "audio/openal/AlObjects.h"
#include "audio/openal/EmitterHost.h"

#include <array>
#include <cstddef>
#include <memory>
#include <queue>
#include <vector>

namespace zkaudio::openal {

class Buffer;

class Emitter : public IEmitter {
public:
    void release() override;
    IAudioDevice* audioDevice() const override;
    void setPositionSource(IPositionSource* source) override;
    void setPositionSources(IPositionSource* left, IPositionSource* right) override;
    void setStoppedPlayingCallback(IStoppedCallback* callback) override;
    void setGain(double gain) override;
    void setRadius(double radius) override;
    void stop() override;

    // Once per frame from the device: positions follow their sources. May
    // throw an OpenAL error; the device catches it and silences the emitter.
    virtual void update();
    // Applies device gain x own gain to the sources (device gain changed).
    void updateGain();

    // The device could not keep the emitter going: stop it for good.
    virtual void silence();
    // The device is being destroyed first: free the OpenAL objects now and
    // never touch the device again.
    virtual void deviceGone();

    int sourceCount() const { return sources_.count(); }
    ALuint sourceName(int index) const { return sources_[index]; }
    double gain() const { return gain_; }
    double radius() const { return radius_; }

protected:
    explicit Emitter(EmitterHost* device);
    ~Emitter() override;

    // Position refresh: a source without its own position source takes the
    // values of the one before it. Throws on an OpenAL error.
    void refreshPositions();
    // Rolloff, reference and maximum distance from the radius. Throws.
    void applyDistances();
    // Normal pitch, at the origin, not moving. Throws on an OpenAL error.
    static void resetSource(ALuint source);
    void removeFromDevice();

    static constexpr ALfloat kOrigin[3] = {0.0f, 0.0f, 0.0f};

    EmitterHost* device_;
    std::unique_ptr<IPositionSource, Deleter> positionSources_[2];
    std::unique_ptr<IStoppedCallback, Deleter> stoppedCallback_;
    AlSources sources_;
    bool positional_ = false;
    bool silenced_ = false;
    double gain_ = 1.0;
    double radius_ = 1000.0;
};

// Plays buffers held whole by OpenAL (short sounds).
class StaticEmitter : public Emitter {
public:
    // May throw an OpenAL error; the buffers then stay the caller's.
    StaticEmitter(EmitterHost* device, Buffer* buffer, bool ownsBuffer, bool loop);
    StaticEmitter(EmitterHost* device, Buffer* left, Buffer* right, bool ownsBuffers, bool loop);
    ~StaticEmitter() override;

    // Got its OpenAL source(s).
    bool valid() const;
    void play(bool positional) override;
    void update() override;
    // An emitter that failed to get its sources is discarded without
    // releasing the caller's buffers.
    void disownBuffers() { ownsBuffers_ = false; }

private:
    void setUp(bool loop);

    Buffer* buffers_[2] = {nullptr, nullptr};
    bool ownsBuffers_ = false;
    bool playing_ = false;
};

// Decodes a stream while it plays through a small ring of queued buffers.
// A block holds bytes of one stream format only. When the stream changes
// format (a damaged or spliced file can), the block before the change is
// queued as it is, and once the sources have played out everything in the
// old format they are made anew for the new one: OpenAL queues one format
// per source.
class StreamingEmitter : public Emitter {
public:
    static constexpr std::size_t kBlockBytes = 38400; // 0.2 s of 48 kHz 16-bit stereo
    static constexpr int kBufferCount = 4;

    // Takes ownership of the stream at once.
    StreamingEmitter(EmitterHost* device, IStreamSource* stream);
    ~StreamingEmitter() override;

    // Only stores positional: the emitter starts by itself at the next
    // device update.
    void play(bool positional) override;
    void update() override;
    void silence() override;
    void deviceGone() override;

    // The OpenAL buffers in the order they are first queued (tests).
    ALuint bufferName(std::size_t index) const { return buffers_[index]; }
    // The stream has ended and everything it gave is queued: once the
    // sources stop, nothing more will play.
    bool allQueued() const { return !stream_ && fill_ == 0; }

    // Splits the first bytes of an interleaved 16-bit block into one block
    // per channel.
    static void splitChannels16(unsigned int channels, const char* data, char (*out)[kBlockBytes],
                                std::size_t bytes = kBlockBytes);

private:
    enum class ReadResult { Data, End, Error };

    void unqueueProcessedBuffers();
    void startPlaying();
    void feed();
    // One read into the block. Bytes in another format than the block's
    // are set aside (carry_) and close the block.
    ReadResult readIntoBlock();
    // The block is closed, full, or the last one of an ended stream.
    bool blockReady() const;
    // Queues the ready block, first making the sources anew when its format
    // differs from theirs and they have played out; false when it has to
    // wait (no free buffers, or old-format buffers still playing).
    bool queueReadyBlock();
    // Makes and sets up the sources for the block's format, queues the block
    // and starts playing; false (stream released) when no voice is free.
    bool startSources();
    // Queues fill_ bytes (cut to whole frames) as one buffer per source,
    // then moves the bytes set aside into the emptied block.
    void queueBlock();
    // Positional stereo: one mono half of the block per source.
    void queueSplitBlock(std::size_t bytes, ALsizei rate);
    void takeCarry();
    void releaseStream();
    // Releases the stream and forgets what it gave that is not queued yet.
    void dropStream();

    std::unique_ptr<IStreamSource, Deleter> stream_;
    // The format the stream last reported; kept for streams that report it
    // only when it changes.
    IStreamSource::Info streamInfo_{Mono16, 0};
    // Format of the bytes in block_, and of the buffers queued on the sources.
    IStreamSource::Info blockInfo_{Mono16, 0};
    IStreamSource::Info sourcesInfo_{Mono16, 0};
    std::unique_ptr<char[][kBlockBytes]> split_;
    std::array<char, kBlockBytes> block_{};
    std::size_t fill_ = 0;
    bool blockClosed_ = false;
    // Bytes of a new format read after the block's own.
    std::vector<char> carry_;
    IStreamSource::Info carryInfo_{Mono16, 0};
    int readErrors_ = 0;
    AlBuffers buffers_;
    std::queue<ALuint> freeBuffers_;
};

} // namespace zkaudio::openal
