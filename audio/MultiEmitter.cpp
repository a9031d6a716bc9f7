/*
 * Lets many objects play through one real emitter. The state hands out instances that carry the
 * objects' position sources; update picks the nearest position for each channel and stores it, and
 * the two sources installed in the real emitter read that stored result when the device asks.
 * State and instances point at each other without owning, so whichever dies first unhooks itself
 * from the other. Volume, fade and mute meet in applyGain, which sets the emitter's gain.
 */
#include "audio/MultiEmitter.h"

#include <algorithm>
#include <limits>

namespace zkaudio {

namespace {

constexpr int kLeft = 0;
constexpr int kRight = 1;

float squaredDistanceTo(const EmitterPositionSettings& settings, float x, float y, float z)
{
    const float dx = settings.position[0] - x;
    const float dy = settings.position[1] - y;
    const float dz = settings.position[2] - z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

MultiEmitterState::MultiEmitterState(std::unique_ptr<IEmitter, Deleter> emitter) : emitter_(std::move(emitter))
{
    // The emitter owns both sources and they point back to this object, so the state has to
    // outlive the emitter and stay at one address.
    if (emitter_)
        emitter_->setPositionSources(new MultiEmitterPositionSource(this, kLeft),
                                     new MultiEmitterPositionSource(this, kRight));
}

MultiEmitterState::~MultiEmitterState()
{
    // Detached first, so that an instance destroyed later skips removeInstance instead of calling
    // into a dead state.
    for (MultiEmitterInstance* instance : instances_)
        instance->state_ = nullptr;
    instances_.clear();
    emitter_.reset();
}

std::unique_ptr<IEmitter, Deleter> MultiEmitterState::addInstance(IPositionSource* left, IPositionSource* right)
{
    std::unique_ptr<IEmitter, Deleter> instance(new MultiEmitterInstance(this, left, right));
    instances_.push_back(static_cast<MultiEmitterInstance*>(instance.get()));
    return instance;
}

void MultiEmitterState::removeInstance(MultiEmitterInstance* instance)
{
    auto found = std::find(instances_.begin(), instances_.end(), instance);
    if (found == instances_.end())
        return;
    instances_.erase(found);
    // isValid() turns false here for good: an instance added afterwards finds no emitter and its
    // play does nothing.
    if (instances_.empty())
        emitter_.reset(); // the last object is gone: the shared sound ends
}

void MultiEmitterState::update(float x, float y, float z, double time)
{
    if (instances_.empty())
        return;
    // The channels are chosen separately, so left and right may end up at different instances.
    float nearestLeft = std::numeric_limits<float>::infinity();
    float nearestRight = std::numeric_limits<float>::infinity();
    for (MultiEmitterInstance* instance : instances_) {
        EmitterPositionSettings left{};
        if (instance->left_)
            instance->left_->getPositionSettings(&left);
        // Without a right source the instance sounds from one point: both channels compete with
        // the same position.
        EmitterPositionSettings right = left;
        if (instance->right_) {
            right = EmitterPositionSettings{};
            instance->right_->getPositionSettings(&right);
        }
        const float leftDistance = squaredDistanceTo(left, x, y, z);
        const float rightDistance = squaredDistanceTo(right, x, y, z);
        // A later instance at an equal distance replaces the earlier one.
        if (leftDistance <= nearestLeft) {
            nearestLeft = leftDistance;
            nearestLeft_ = left;
        }
        if (rightDistance <= nearestRight) {
            nearestRight = rightDistance;
            nearestRight_ = right;
        }
    }
    squaredDistance_ = std::min(nearestLeft, nearestRight);

    lastUpdate_ = time;
    float gain = fadeFrom_;
    // The end is tested first, so the division below never meets an empty span such as the initial
    // 0 to 0. In a fade-out from 10 to 11, time 10.25 gives a = 0.25 and a gain of 0.75.
    if (time >= fadeEnd_) {
        gain = fadeTo_;
    } else if (time >= fadeStart_) {
        const double a = (time - fadeStart_) / (fadeEnd_ - fadeStart_);
        gain = static_cast<float>((1.0 - a) * fadeFrom_ + a * fadeTo_);
    }
    if (gain != fadeGain_) {
        fadeGain_ = gain;
        applyGain();
    }
}

void MultiEmitterState::fadeTowards(float target)
{
    // Repeating the current target must not restart the fade, so callers may ask every frame.
    if (fadeTo_ == target)
        return;
    // The clock is the last update's time. A fade-out turned round at 10.25 with gain 0.75 climbs
    // from 0.75 to 1 by 11.25.
    fadeStart_ = lastUpdate_;
    fadeEnd_ = lastUpdate_ + kFadeSeconds;
    fadeFrom_ = fadeGain_; // a fade reversed halfway starts from the gain reached
    fadeTo_ = target;
}

void MultiEmitterState::fadeIn()
{
    fadeTowards(1.0f);
}

void MultiEmitterState::fadeOut()
{
    fadeTowards(0.0f);
}

void MultiEmitterState::mute()
{
    muted_ = true;
    applyGain();
}

void MultiEmitterState::unmute()
{
    muted_ = false;
    applyGain();
}

void MultiEmitterState::setVolume(double volume)
{
    volume_ = volume;
    applyGain();
}

// Muting leaves volume_ and fadeGain_ alone and both may change meanwhile, so unmute brings back
// their current product, for example 0.5 x 0.75 = 0.375.
void MultiEmitterState::applyGain()
{
    if (emitter_)
        emitter_->setGain(muted_ ? 0.0 : volume_ * fadeGain_);
}

MultiEmitterInstance::MultiEmitterInstance(MultiEmitterState* state, IPositionSource* left, IPositionSource* right)
    : state_(state), left_(left), right_(right)
{
}

MultiEmitterInstance::~MultiEmitterInstance()
{
    if (state_)
        state_->removeInstance(this);
}

void MultiEmitterInstance::release()
{
    delete this;
}

IAudioDevice* MultiEmitterInstance::audioDevice() const
{
    return state_ && state_->emitter_ ? state_->emitter_->audioDevice() : nullptr;
}

void MultiEmitterInstance::setPositionSource(IPositionSource* source)
{
    left_.reset(source);
    right_.reset();
}

void MultiEmitterInstance::setPositionSources(IPositionSource* left, IPositionSource* right)
{
    left_.reset(left);
    right_.reset(right);
}

void MultiEmitterInstance::setStoppedPlayingCallback(IStoppedCallback* callback)
{
    stoppedCallback_.reset(callback);
}

void MultiEmitterInstance::setGain(double gain)
{
    // The volume belongs to the shared sound: the last instance to set it decides for all of them.
    if (state_)
        state_->setVolume(gain);
}

void MultiEmitterInstance::setRadius(double radius)
{
    if (state_ && state_->emitter_)
        state_->emitter_->setRadius(radius);
}

void MultiEmitterInstance::play(bool positional)
{
    // The flag lives in the state, so the first instance to play also decides positional for the
    // others.
    if (!state_ || !state_->emitter_ || state_->started_)
        return;
    state_->emitter_->play(positional);
    state_->started_ = true;
}

void MultiEmitterInstance::stop() {}

MultiEmitterPositionSource::MultiEmitterPositionSource(MultiEmitterState* state, int channel)
    : state_(state), channel_(channel)
{
}

void MultiEmitterPositionSource::release()
{
    delete this;
}

// Hands out what the last update stored, without asking the instances again; before the first
// update that is the zeroed record.
void MultiEmitterPositionSource::getPositionSettings(EmitterPositionSettings* settings)
{
    *settings = channel_ == kLeft ? state_->nearestLeft_ : state_->nearestRight_;
}

} // namespace zkaudio
