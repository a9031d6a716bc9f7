// What an emitter reaches of the device that made it: the device as its
// public interface, the device gain and the removal of the emitter as it
// is destroyed. OpenALDevice implements it; emitters see only this.
// Frame thread only.
#pragma once

namespace zkaudio {
class IAudioDevice;
}

namespace zkaudio::openal {

class Emitter;

class EmitterHost {
public:
    virtual IAudioDevice* audioDevice() = 0;
    // The device's gain, which multiplies every emitter's own.
    virtual double gain() const = 0;
    // Called by each emitter as it is destroyed.
    virtual void removeEmitter(Emitter* emitter) = 0;

protected:
    ~EmitterHost() = default;
};

} // namespace zkaudio::openal
