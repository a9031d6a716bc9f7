#include "audio/openal/AlError.h"
#include "audio/openal/Emitter.h"
#include "audio/openal/OpenALDevice.h"

#include <AL/al.h>

namespace zkaudio::openal {

StaticEmitter::StaticEmitter(EmitterHost* device, Buffer* buffer, bool ownsBuffer, bool loop) : Emitter(device)
{
    buffers_[0] = buffer;
    setUp(loop);
    // Ownership only once construction can no longer fail: on failure the
    // caller keeps its buffers.
    ownsBuffers_ = ownsBuffer;
}

StaticEmitter::StaticEmitter(EmitterHost* device, Buffer* left, Buffer* right, bool ownsBuffers, bool loop)
    : Emitter(device)
{
    buffers_[0] = left;
    buffers_[1] = right;
    setUp(loop);
    ownsBuffers_ = ownsBuffers;
}

void StaticEmitter::setUp(bool loop)
{
    const int count = buffers_[1] ? 2 : 1;
    if (!sources_.generate(count))
        return; // no free voice: not valid
    for (int i = 0; i < count; ++i) {
        const ALuint source = sources_[i];
        alSourcei(source, AL_BUFFER, static_cast<ALint>(buffers_[i]->buffer()));
        checkAlError();
        resetSource(source);
        alSourcei(source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
        checkAlError();
    }
    applyDistances();
    // With the device gain from the start: a sound made while sound is off
    // stays silent even before its owner sets its gain.
    updateGain();
}

StaticEmitter::~StaticEmitter()
{
    removeFromDevice();
    stop();
    sources_.reset();
    if (ownsBuffers_) {
        for (Buffer* buffer : buffers_) {
            if (buffer)
                buffer->release();
        }
    }
}

bool StaticEmitter::valid() const
{
    return sources_.count() > 0 && (!buffers_[1] || sources_.count() == 2);
}

void StaticEmitter::play(bool positional)
{
    if (silenced_ || sources_.count() == 0)
        return;
    positional_ = positional;
    guarded("play", [&] {
        if (positional) {
            refreshPositions();
            applyDistances();
            for (int i = 0; i < sources_.count(); ++i) {
                alSourcei(sources_[i], AL_SOURCE_RELATIVE, AL_FALSE);
                checkAlError();
            }
        } else {
            // Heard at the listener's own place, wherever it was placed before.
            for (int i = 0; i < sources_.count(); ++i) {
                alSourcei(sources_[i], AL_SOURCE_RELATIVE, AL_TRUE);
                checkAlError();
                alSourcefv(sources_[i], AL_POSITION, kOrigin);
                checkAlError();
            }
        }
        // One call, so both channels start on the same sample.
        alSourcePlayv(sources_.count(), sources_.names());
        checkAlError();
        playing_ = true;
    });
}

void StaticEmitter::update()
{
    if (silenced_) {
        // A sound the device had to stop still ends for its owner.
        if (playing_) {
            playing_ = false;
            if (stoppedCallback_)
                stoppedCallback_->soundStopped();
        }
        return;
    }
    Emitter::update();
    if (!playing_ || sources_.count() == 0)
        return;
    ALint state = AL_STOPPED;
    alGetSourcei(sources_[0], AL_SOURCE_STATE, &state);
    checkAlError();
    if (state != AL_PLAYING) {
        playing_ = false;
        if (stoppedCallback_)
            stoppedCallback_->soundStopped();
    }
}

} // namespace zkaudio::openal
