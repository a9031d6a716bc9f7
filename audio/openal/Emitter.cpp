#include "audio/openal/Emitter.h"

#include "audio/openal/AlError.h"
#include "foundation/Log.h"

#include <AL/al.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zkaudio::openal {

namespace {

constexpr float kRolloff = 1.0f;
constexpr double kReferenceShare = 0.5; // full volume up to half the radius
// OpenAL does not attenuate at all when the maximum distance equals the
// reference distance, so a zero radius would be heard at full volume
// everywhere; the smallest radius a sound command gives is used instead.
constexpr double kMinRadius = 0.001;

} // namespace

Emitter::Emitter(EmitterHost* device) : device_(device) {}

Emitter::~Emitter()
{
    removeFromDevice();
}

void Emitter::removeFromDevice()
{
    if (device_)
        device_->removeEmitter(this);
}

void Emitter::release()
{
    delete this;
}

IAudioDevice* Emitter::audioDevice() const
{
    return device_ ? device_->audioDevice() : nullptr;
}

void Emitter::stop()
{
    if (sources_.count() == 0)
        return;
    alSourceStopv(sources_.count(), sources_.names());
    clearAlError();
}

void Emitter::resetSource(ALuint source)
{
    alSourcef(source, AL_PITCH, 1.0f);
    checkAlError();
    alSourcefv(source, AL_POSITION, kOrigin);
    checkAlError();
    alSourcefv(source, AL_VELOCITY, kOrigin);
    checkAlError();
}

void Emitter::setPositionSource(IPositionSource* source)
{
    positionSources_[0].reset(source);
    positionSources_[1].reset();
}

void Emitter::setPositionSources(IPositionSource* left, IPositionSource* right)
{
    positionSources_[0].reset(left);
    positionSources_[1].reset(right);
}

void Emitter::setStoppedPlayingCallback(IStoppedCallback* callback)
{
    stoppedCallback_.reset(callback);
}

void Emitter::setGain(double gain)
{
    gain_ = gain;
    updateGain();
}

void Emitter::updateGain()
{
    if (!device_)
        return;
    double value = device_->gain() * gain_;
    if (!(value >= 0.0))
        value = 0.0; // negative or NaN: silent rather than refused
    for (int i = 0; i < sources_.count(); ++i)
        alSourcef(sources_[i], AL_GAIN, static_cast<ALfloat>(value));
    // A refused gain (say, negative) must not be blamed on a later call.
    clearAlError();
}

void Emitter::setRadius(double radius)
{
    // OpenAL refuses such distances; a broken radius must not stop the sound.
    if (!std::isfinite(radius) || radius < 0.0) {
        LOG_WARNING("audio: set radius: ignoring %g\n", radius);
        return;
    }
    radius_ = radius;
    if (positional_)
        guarded("set radius", [&] { applyDistances(); });
}

void Emitter::applyDistances()
{
    const double radius = std::max(radius_, kMinRadius);
    for (int i = 0; i < sources_.count(); ++i) {
        alSourcef(sources_[i], AL_ROLLOFF_FACTOR, kRolloff);
        checkAlError();
        alSourcef(sources_[i], AL_REFERENCE_DISTANCE, static_cast<ALfloat>(radius * kReferenceShare));
        checkAlError();
        alSourcef(sources_[i], AL_MAX_DISTANCE, static_cast<ALfloat>(radius));
        checkAlError();
    }
}

void Emitter::update()
{
    if (positional_ && sources_.count() > 0)
        refreshPositions();
}

void Emitter::refreshPositions()
{
    EmitterPositionSettings settings{};
    for (int i = 0; i < sources_.count(); ++i) {
        if (positionSources_[i])
            positionSources_[i]->getPositionSettings(&settings);
        alSourcefv(sources_[i], AL_POSITION, settings.position);
        checkAlError();
        alSourcefv(sources_[i], AL_VELOCITY, settings.velocity);
        checkAlError();
    }
}

void Emitter::silence()
{
    silenced_ = true;
    if (sources_.count() > 0) {
        alSourceStopv(sources_.count(), sources_.names());
        clearAlError();
    }
}

void Emitter::deviceGone()
{
    sources_.reset();
    device_ = nullptr;
}

} // namespace zkaudio::openal
