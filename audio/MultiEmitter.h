// Shared sounds: all objects whose sounds name one channel share one real
// emitter, heard at whichever of their instances is nearest the listener.
// Frame thread only; nothing locks.
#pragma once

#include "audio/AudioInterfaces.h"

#include <memory>
#include <vector>

namespace zkaudio {

class MultiEmitterInstance;

class MultiEmitterState {
public:
    static constexpr double kFadeSeconds = 1.0;

    explicit MultiEmitterState(std::unique_ptr<IEmitter, Deleter> emitter);
    // Instances still alive lose their state and do nothing from then on.
    ~MultiEmitterState();
    MultiEmitterState(const MultiEmitterState&) = delete;
    MultiEmitterState& operator=(const MultiEmitterState&) = delete;

    // A new instance holding the two sources (owned by the instance).
    std::unique_ptr<IEmitter, Deleter> addInstance(IPositionSource* left, IPositionSource* right);
    // Nearest instance to the listener and the fade at time (seconds).
    void update(float x, float y, float z, double time);

    bool isValid() const { return emitter_ != nullptr; }
    float squaredDistance() const { return squaredDistance_; }
    void fadeIn();
    void fadeOut();
    void mute();
    void unmute();

private:
    friend class MultiEmitterInstance;
    friend class MultiEmitterPositionSource;

    void removeInstance(MultiEmitterInstance* instance);
    void setVolume(double volume);
    void applyGain();
    void fadeTowards(float target);

    std::unique_ptr<IEmitter, Deleter> emitter_;
    std::vector<MultiEmitterInstance*> instances_;
    EmitterPositionSettings nearestLeft_{};
    EmitterPositionSettings nearestRight_{};
    bool started_ = false;
    float squaredDistance_ = 0.0f;
    double fadeStart_ = 0.0;
    double fadeEnd_ = 0.0;
    double lastUpdate_ = 0.0;
    float fadeFrom_ = 1.0f;
    float fadeTo_ = 1.0f;
    float fadeGain_ = 1.0f;
    // The volume the objects asked for; the real gain is volume x fade, so a
    // fade never overrides it.
    double volume_ = 1.0;
    bool muted_ = false;
};

// What an object holds of a shared sound.
class MultiEmitterInstance : public IEmitter {
public:
    MultiEmitterInstance(MultiEmitterState* state, IPositionSource* left, IPositionSource* right);
    ~MultiEmitterInstance() override;

    void release() override;
    IAudioDevice* audioDevice() const override;
    void setPositionSource(IPositionSource* source) override;
    void setPositionSources(IPositionSource* left, IPositionSource* right) override;
    // Kept, never called: a shared sound does not stop for one object.
    void setStoppedPlayingCallback(IStoppedCallback* callback) override;
    void setGain(double gain) override;
    void setRadius(double radius) override;
    // Starts the shared sound once; later calls do nothing.
    void play(bool positional) override;
    // Does nothing: other objects still share the sound.
    void stop() override;

private:
    friend class MultiEmitterState;

    MultiEmitterState* state_;
    std::unique_ptr<IPositionSource, Deleter> left_;
    std::unique_ptr<IPositionSource, Deleter> right_;
    std::unique_ptr<IStoppedCallback, Deleter> stoppedCallback_;
};

// Places the real emitter at the nearest instance.
class MultiEmitterPositionSource : public IPositionSource {
public:
    MultiEmitterPositionSource(MultiEmitterState* state, int channel);
    void release() override;
    void getPositionSettings(EmitterPositionSettings* settings) override;

private:
    MultiEmitterState* state_;
    int channel_;
};

} // namespace zkaudio
