// The OpenAL implementation of the audio device, and its sample buffers.
// Frame thread only; no locks, no threads of its own.
#pragma once

#include "audio/AudioInterfaces.h"
#include "audio/openal/AlObjects.h"
#include "audio/openal/EmitterHost.h"

#include <AL/alc.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace zkaudio::openal {

class Emitter;
class OpenALDevice;

// A block of samples held by OpenAL.
class Buffer : public IBuffer {
public:
    // Throws std::runtime_error with the OpenAL error name on failure (the
    // half-made buffer is freed). size must be a whole number of frames.
    Buffer(OpenALDevice* device, unsigned long size, const void* data, AudioFormat format, unsigned int sampleRate);
    ~Buffer() override;

    void release() override;
    IAudioDevice* audioDevice() const override;
    unsigned int sampleRate() const override { return sampleRate_; }
    AudioFormat format() const override { return format_; }

    // The OpenAL buffer name (0 once the device has gone).
    ALuint buffer() const { return names_.size() ? names_[0] : 0; }

    // The device is being destroyed first: free the OpenAL buffer now.
    void deviceGone();

private:
    AlBuffers names_;
    OpenALDevice* device_;
    AudioFormat format_;
    unsigned int sampleRate_;
};

class OpenALDevice : public IAudioDevice, public EmitterHost {
public:
    OpenALDevice();
    ~OpenALDevice() override;
    OpenALDevice(const OpenALDevice&) = delete;
    OpenALDevice& operator=(const OpenALDevice&) = delete;

    void release() override;
    bool initialize() override;
    IBuffer* createStaticBuffer(unsigned long size, const void* data, AudioFormat format,
                                unsigned int sampleRate) override;
    IEmitter* createSource(IBuffer* buffer, bool ownsBuffer, bool loop) override;
    IEmitter* createSource(IBuffer* left, IBuffer* right, bool ownsBuffers, bool loop) override;
    IEmitter* createSource(IStreamSource* source) override;
    void setListener(const float* position, const float* velocity, const float* orientation) override;
    void setGain(double gain) override;
    void update() override;

    // EmitterHost. removeEmitter is safe during update().
    IAudioDevice* audioDevice() override { return this; }
    void removeEmitter(Emitter* emitter) override;
    double gain() const override { return gain_; }

    // Buffers register themselves so that a device destroyed before them
    // can free their OpenAL names while its context still exists.
    void addBuffer(Buffer* buffer);
    void removeBuffer(Buffer* buffer);

private:
    struct DeviceCloser {
        void operator()(ALCdevice* device) const;
    };
    struct ContextDestroyer {
        void operator()(ALCcontext* context) const;
    };

    // Registers the emitter make() builds (it may throw an OpenAL error);
    // one that got no sources is discarded, its buffers left to the caller.
    template <typename Make>
    IEmitter* addStaticEmitter(Make make);

    // Declared before the context so that the context is destroyed first.
    std::unique_ptr<ALCdevice, DeviceCloser> device_;
    std::unique_ptr<ALCcontext, ContextDestroyer> context_;
    std::vector<Emitter*> emitters_;
    std::vector<Buffer*> buffers_;
    double gain_ = 1.0;
    // Index of the next emitter that update() visits; removeEmitter keeps it
    // pointing at the same emitter when an earlier entry goes.
    std::size_t nextUpdate_ = 0;
};

} // namespace zkaudio::openal
