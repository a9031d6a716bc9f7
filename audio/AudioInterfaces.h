// The audio subsystem as the rest of the program sees it: abstract
// interfaces, the sample-format enumeration and the device factory.
//
// Every audio object runs on the frame thread (the thread that runs the
// simulation step); nothing here locks. Objects other than the device are
// freed through release(), normally by holding them in
// std::unique_ptr<T, zkaudio::Deleter>.
//
// No operation of these interfaces throws: an OpenAL error or a broken sound
// is reported in the log and the sound is dropped, so one bad sound
// never takes the frame down.
#pragma once

#include <cstdint>

namespace zkaudio {

// Interleaved PCM; 16-bit samples signed little-endian, 8-bit unsigned. The
// order is fixed: the OpenAL buffer format is 0x1100 + value.
enum AudioFormat : int32_t {
    Mono8 = 0,
    Mono16 = 1,
    Stereo8 = 2,
    Stereo16 = 3,
};

// Filled by a position source for one emitter channel. Callers zero the whole
// record first; floats 3 to 8 are never set or read.
struct EmitterPositionSettings {
    float position[3];
    float unused[6];
    float velocity[3];
};

class IAudioDevice;

class IAudioObject {
public:
    virtual void release() = 0;
    virtual ~IAudioObject() = default;
};

struct Deleter {
    void operator()(IAudioObject* object) const
    {
        if (object)
            object->release();
    }
};

class IAudioDeviceObject : public IAudioObject {
public:
    virtual IAudioDevice* audioDevice() const = 0;
};

class IBuffer : public IAudioDeviceObject {
public:
    virtual unsigned int sampleRate() const = 0;
    virtual AudioFormat format() const = 0;
};

class IPositionSource : public IAudioObject {
public:
    // Asked once per frame for every playing positional emitter, and at play.
    virtual void getPositionSettings(EmitterPositionSettings* settings) = 0;
};

class IStoppedCallback : public IAudioObject {
public:
    // Runs inside the device's update(), once per start of a static emitter
    // that is found no longer playing. It must not release emitters of the
    // device synchronously (hand that to the audio task queue).
    virtual void soundStopped() = 0;
};

class IEmitter : public IAudioDeviceObject {
public:
    // Takes ownership of the source; the previous sources are released and
    // the second slot becomes empty.
    virtual void setPositionSource(IPositionSource* source) = 0;
    // One source per channel (either may be null); takes ownership of both.
    virtual void setPositionSources(IPositionSource* left, IPositionSource* right) = 0;
    // Takes ownership of the callback (null allowed), releasing the old one.
    virtual void setStoppedPlayingCallback(IStoppedCallback* callback) = 0;
    // Volume factor of this emitter; the device gain multiplies it.
    virtual void setGain(double gain) = 0;
    // Full volume up to half the radius, silence from the radius on.
    virtual void setRadius(double radius) = 0;
    // positional false plays at the listener's own place.
    virtual void play(bool positional) = 0;
    // A streaming emitter resumes at the next update while its stream still
    // delivers data, and a shared sound ignores stop: release the emitter to
    // silence it for good.
    virtual void stop() = 0;
};

class IStreamSource : public IAudioObject {
public:
    struct Info {
        AudioFormat format;
        uint32_t sampleRate;
    };
    // Writes at most size bytes of interleaved PCM; > 0 bytes written, 0 at
    // the end of a stream that does not loop (or without a decoder), < 0 on a
    // decoder error. Runs on the frame thread once handed to an emitter.
    virtual long read(char* buffer, long size, Info* info) = 0;
};

class IAudioDevice : public IAudioObject {
public:
    // Opens the output; false when it cannot (destroy the device then).
    virtual bool initialize() = 0;
    // Copies size bytes into a new device buffer; null on failure.
    virtual IBuffer* createStaticBuffer(unsigned long size, const void* data, AudioFormat format,
                                        unsigned int sampleRate) = 0;
    // Null when no voice is free; the buffer then stays the caller's.
    virtual IEmitter* createSource(IBuffer* buffer, bool ownsBuffer, bool loop) = 0;
    virtual IEmitter* createSource(IBuffer* left, IBuffer* right, bool ownsBuffers, bool loop) = 0;
    // Takes ownership of the stream at once; never null.
    virtual IEmitter* createSource(IStreamSource* source) = 0;
    // Three floats of position, three of velocity, six of orientation (at, up).
    virtual void setListener(const float* position, const float* velocity, const float* orientation) = 0;
    // Master volume, applied at once to every emitter.
    virtual void setGain(double gain) = 0;
    // Once per frame: positions, stream feeding, stopped sounds.
    virtual void update() = 0;
};

// A new, not yet initialised device for the driver name "openal" (exactly);
// null for every other name. Free it with release() or delete.
IAudioDevice* createDevice(const char* driverName);

} // namespace zkaudio
