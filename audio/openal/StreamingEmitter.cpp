/*
 * Plays a stream by collecting its bytes in one block and queueing each finished block on OpenAL
 * sources. Every update() first takes back played buffers; then it either fills the first block
 * and creates the sources, or tops up the queue of those already there. Free buffers form one pool
 * that all sources draw from. A block is finished when it is full, when the format changes or when
 * the stream ends, and bytes of a new format wait in carry_ until the block before them is queued.
 * Once stream_ is null nothing more is read, but what was collected or queued can still play.
 */
#include "audio/SplitChannels.h"
#include "audio/openal/AlError.h"
#include "audio/openal/Emitter.h"
#include "audio/openal/OpenALDevice.h"
#include "foundation/Log.h"

#include <AL/al.h>

#include <cstdio>
#include <cstring>

namespace zkaudio::openal {

namespace {

constexpr ALenum kStreamFirstAlFormat = 0x1100;
// A stream that keeps failing before it ever played is given up after this
// many reads, so that its emitter does not wait for ever.
constexpr int kMaxStartErrors = 16;

bool isStereo(AudioFormat format)
{
    return format == Stereo8 || format == Stereo16;
}

unsigned int sampleBytes(AudioFormat format)
{
    return (format == Mono16 || format == Stereo16) ? 2 : 1;
}

unsigned int streamFrameBytes(AudioFormat format)
{
    return sampleBytes(format) * (isStereo(format) ? 2 : 1);
}

// A change of either value matters, since buffers queued together on one source must agree in
// both.
bool sameFormat(const IStreamSource::Info& a, const IStreamSource::Info& b)
{
    return a.format == b.format && a.sampleRate == b.sampleRate;
}

} // namespace

StreamingEmitter::StreamingEmitter(EmitterHost* device, IStreamSource* stream) : Emitter(device), stream_(stream)
{
    // An error here stays silent; the emitter then has no buffers to feed.
    guarded("create stream buffers", [&] { buffers_.generate(kBufferCount); });
    for (std::size_t i = 0; i < buffers_.size(); ++i)
        freeBuffers_.push(buffers_[i]);
    // Without buffers no block could ever be queued, so the stream is given up here and not read
    // for nothing.
    if (buffers_.size() == 0)
        stream_.reset();
}

StreamingEmitter::~StreamingEmitter()
{
    removeFromDevice();
    stop();
    unqueueProcessedBuffers();
    // Sources before buffers: a buffer still queued cannot be deleted.
    sources_.reset();
    buffers_.reset();
}

// Starts nothing itself: a later update() creates the sources once the first block is ready, and
// startSources() then reads positional_ to choose between one source and two.
void StreamingEmitter::play(bool positional)
{
    positional_ = positional;
}

void StreamingEmitter::silence()
{
    Emitter::silence();
    releaseStream();
}

void StreamingEmitter::deviceGone()
{
    sources_.reset();
    buffers_.reset();
    // These are plain copies of the names just deleted, so they must not be handed out again.
    freeBuffers_ = {};
    releaseStream();
    device_ = nullptr;
}

void StreamingEmitter::releaseStream()
{
    stream_.reset();
}

void StreamingEmitter::unqueueProcessedBuffers()
{
    for (int i = 0; i < sources_.count(); ++i) {
        ALint processed = 0;
        alGetSourcei(sources_[i], AL_BUFFERS_PROCESSED, &processed);
        for (ALint n = 0; n < processed; ++n) {
            ALuint name = 0;
            alSourceUnqueueBuffers(sources_[i], 1, &name);
            // Only a name that really came off the queue is free; refilling one that is still
            // queued would fail.
            if (alGetError() == AL_NO_ERROR)
                freeBuffers_.push(name);
        }
    }
    // Leaves no error behind for the next checkAlError() to blame on an unrelated call.
    clearAlError();
}

void StreamingEmitter::update()
{
    if (silenced_)
        return;
    Emitter::update();
    unqueueProcessedBuffers();
    if (allQueued())
        return;
    if (sources_.count() == 0)
        startPlaying();
    else
        feed();
}

// Appends one read to the block. The stream answers with a byte count, 0 at its end or a negative
// number for an error; an error leaves the block and the known format untouched.
StreamingEmitter::ReadResult StreamingEmitter::readIntoBlock()
{
    const std::size_t room = kBlockBytes - fill_;
    IStreamSource::Info info = streamInfo_;
    const long result = stream_->read(block_.data() + fill_, static_cast<long>(room), &info);
    if (result == 0) {
        releaseStream();
        return ReadResult::End;
    }
    if (result < 0)
        return ReadResult::Error;
    if (static_cast<unsigned long>(result) > room) {
        LOG_WARNING("audio: stream delivered more than asked, dropped\n");
        releaseStream();
        return ReadResult::End;
    }
    streamInfo_ = info;
    const auto bytes = static_cast<std::size_t>(result);
    // With 1000 bytes of Mono16 in the block, a read of 500 bytes in Stereo16 goes to carry_;
    // fill_ stays 1000 and the block is closed. An empty block just takes the new format.
    if (fill_ > 0 && !sameFormat(info, blockInfo_)) {
        carry_.assign(block_.data() + fill_, block_.data() + fill_ + bytes);
        carryInfo_ = info;
        blockClosed_ = true;
        return ReadResult::Data;
    }
    blockInfo_ = info;
    fill_ += bytes;
    return ReadResult::Data;
}

bool StreamingEmitter::blockReady() const
{
    // The last condition lets a partial block play after the stream has ended; it would otherwise
    // wait for bytes that never come.
    return fill_ > 0 && (blockClosed_ || fill_ == kBlockBytes || !stream_);
}

// Unlike releaseStream(), also discards what was already read, so blockReady() turns false and no
// further start is tried.
void StreamingEmitter::dropStream()
{
    releaseStream();
    fill_ = 0;
    blockClosed_ = false;
    carry_.clear();
}

void StreamingEmitter::startPlaying()
{
    // One read per update while the first block fills.
    if (stream_ && !blockReady() && readIntoBlock() == ReadResult::Error) {
        // Counts errors over the whole start, as a good read in between does not reset it here;
        // the 16th drops the stream.
        if (++readErrors_ >= kMaxStartErrors) {
            LOG_WARNING("audio: stream gives only decoding errors, dropped\n");
            dropStream();
        }
        return;
    }
    if (blockReady())
        startSources();
}

// Serves the first start and each change of format. False means the stream was dropped, possibly
// with no sources left, so callers must look at their count again.
bool StreamingEmitter::startSources()
{
    if (blockInfo_.format < Mono8 || blockInfo_.format > Stereo16 || blockInfo_.sampleRate == 0) {
        LOG_WARNING("audio: stream reports an unusable format, dropped\n");
        dropStream();
        return false;
    }
    // OpenAL places only mono sound in space, so positional stereo needs one source per channel.
    const int count = (positional_ && isStereo(blockInfo_.format)) ? 2 : 1;
    // Sources of an earlier format have played out: they are made anew,
    // as many as the new format needs.
    sources_.reset();
    if (!sources_.generate(count)) {
        // No free voice: this emitter stays silent for good.
        dropStream();
        return false;
    }
    // Remembered so that queueReadyBlock() can tell whether a later block still fits these
    // sources.
    sourcesInfo_ = blockInfo_;
    updateGain();
    for (int i = 0; i < count; ++i) {
        const ALuint source = sources_[i];
        resetSource(source);
        alSourcei(source, AL_SOURCE_RELATIVE, positional_ ? AL_FALSE : AL_TRUE);
        checkAlError();
    }
    if (positional_) {
        applyDistances();
        refreshPositions();
    }
    // Comes before the play call, because a source started with an empty queue stops at once.
    queueBlock();
    alSourcePlayv(sources_.count(), sources_.names());
    checkAlError();
    return true;
}

// True means the block was used up and feed() may go on; false ends its loop for this update and
// usually keeps the block for a later one.
bool StreamingEmitter::queueReadyBlock()
{
    if (sameFormat(blockInfo_, sourcesInfo_)) {
        if (freeBuffers_.size() < static_cast<std::size_t>(sources_.count()))
            return false;
        queueBlock();
        return true;
    }
    // A new format: OpenAL takes it only on sources with nothing queued, so
    // what is queued in the old one plays out first.
    for (int i = 0; i < sources_.count(); ++i) {
        // Played buffers count as queued until they are taken back, which update() has done just
        // before feed().
        ALint queued = 0;
        alGetSourcei(sources_[i], AL_BUFFERS_QUEUED, &queued);
        checkAlError();
        if (queued > 0)
            return false;
    }
    return startSources();
}

void StreamingEmitter::feed()
{
    for (;;) {
        if (blockReady()) {
            if (!queueReadyBlock())
                break;
            continue;
        }
        const auto count = static_cast<std::size_t>(sources_.count());
        // Each block needs one buffer per source. With two sources, 3 free buffers mean that one
        // has returned a block the other still holds, so reading waits until the numbers are even.
        if (!stream_ || count == 0 || freeBuffers_.empty() || freeBuffers_.size() % count != 0)
            break;
        // An error ends the stream; the last, partial block still plays.
        if (readIntoBlock() == ReadResult::Error)
            releaseStream();
    }
    // A change of format may have failed in startSources() and left none.
    if (sources_.count() == 0)
        return;
    ALint queued = 0;
    // The first source stands for both: they are started by one call and receive their blocks in
    // pairs.
    alGetSourcei(sources_[0], AL_BUFFERS_QUEUED, &queued);
    ALint state = AL_STOPPED;
    alGetSourcei(sources_[0], AL_SOURCE_STATE, &state);
    checkAlError();
    // Ran dry or was stopped: go on with what is queued.
    if (state != AL_PLAYING && queued > 0) {
        alSourcePlayv(sources_.count(), sources_.names());
        checkAlError();
    }
}

void StreamingEmitter::queueBlock()
{
    const auto count = static_cast<unsigned int>(sources_.count());
    const AudioFormat format = blockInfo_.format;
    // Cuts a partial last frame: 1002 bytes of Stereo16, at 4 bytes a frame, become 1000.
    const std::size_t bytes = fill_ - fill_ % streamFrameBytes(format);
    fill_ = 0;
    blockClosed_ = false;
    if (bytes > 0 && freeBuffers_.size() >= count) {
        const ALsizei rate = static_cast<ALsizei>(blockInfo_.sampleRate);
        if (count == 1) {
            const ALuint buffer = freeBuffers_.front();
            alBufferData(buffer, kStreamFirstAlFormat + format, block_.data(), static_cast<ALsizei>(bytes), rate);
            checkAlError();
            // Taken from the pool only after the upload succeeded, so a buffer that failed to fill
            // stays free.
            freeBuffers_.pop();
            alSourceQueueBuffers(sources_[0], 1, &buffer);
            checkAlError();
        } else {
            queueSplitBlock(bytes, rate);
        }
    }
    // Must come last, as it overwrites the start of block_, which alBufferData() has copied by
    // now.
    takeCarry();
}

void StreamingEmitter::queueSplitBlock(std::size_t bytes, ALsizei rate)
{
    // Positional stereo: one mono half per source.
    if (!split_)
        split_.reset(new char[2][kBlockBytes]);
    // Splitting keeps the sample width, so 4000 bytes of Stereo16 become two Mono16 halves of 2000
    // bytes.
    const AudioFormat mono = sampleBytes(blockInfo_.format) == 2 ? Mono16 : Mono8;
    if (mono == Mono16) {
        splitChannels16(2, block_.data(), split_.get(), bytes);
    } else {
        char* out[2] = {split_[0], split_[1]};
        splitChannels8(2, static_cast<unsigned int>(bytes), block_.data(), out);
    }
    for (int i = 0; i < sources_.count(); ++i) {
        const ALuint buffer = freeBuffers_.front();
        alBufferData(buffer, kStreamFirstAlFormat + mono, split_[i], static_cast<ALsizei>(bytes / 2), rate);
        checkAlError();
        freeBuffers_.pop();
        alSourceQueueBuffers(sources_[i], 1, &buffer);
        checkAlError();
    }
}

void StreamingEmitter::takeCarry()
{
    if (carry_.empty())
        return;
    // Always fits, since the carried bytes came from the free part of a block of the same size.
    std::memcpy(block_.data(), carry_.data(), carry_.size());
    fill_ = carry_.size();
    blockInfo_ = carryInfo_;
    carry_.clear();
}

// Turns the fixed rows of out into the pointer list the shared splitter takes. Sizes above one
// block are cut to it, a single channel is copied as it is, and more than kMaxSplitChannels writes
// nothing.
void StreamingEmitter::splitChannels16(unsigned int channels, const char* data, char (*out)[kBlockBytes],
                                       std::size_t bytes)
{
    if (bytes > kBlockBytes)
        bytes = kBlockBytes;
    if (channels <= 1) {
        std::memcpy(out[0], data, bytes);
        return;
    }
    if (channels > kMaxSplitChannels)
        return;
    char* outputs[kMaxSplitChannels];
    for (unsigned int j = 0; j < channels; ++j)
        outputs[j] = out[j];
    zkaudio::splitChannels16(channels, static_cast<unsigned int>(bytes), data, outputs);
}

} // namespace zkaudio::openal
