/*
 * Opens the default sound device with one OpenAL context, makes the buffers and emitters that play
 * on it, and updates those emitters on each update() call. Callers get raw pointers and release
 * the objects themselves; the device only lists them, and each object leaves its list as it is
 * destroyed. Creation needs the context made current by initialize(). OpenAL errors are thrown by
 * checkAlError() and end at guarded(), so a failed creation gives null and a failed emitter is
 * silenced alone. The listener starts from the constants below until setListener() replaces them.
 */
#include "audio/openal/OpenALDevice.h"

#include "audio/openal/AlError.h"
#include "audio/openal/Emitter.h"
#include "audio/openal/SoundLibraryMessages.h"
#include "foundation/Log.h"

#include <AL/al.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace zkaudio::openal {

namespace {

constexpr ALenum kFirstAlFormat = 0x1100; // AL_FORMAT_MONO8; the order matches AudioFormat
constexpr float kSpeedOfSound = 34.33f;   // world units per second
constexpr ALfloat kListenerPosition[3] = {0.0f, 0.0f, 1.0f};
constexpr ALfloat kListenerVelocity[3] = {0.0f, 0.0f, 0.0f};
constexpr ALfloat kListenerOrientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};

// The range check relies on the formats being consecutive. It also protects the addition in
// Buffer's constructor, which would turn another value into an unrelated OpenAL format.
bool validFormat(AudioFormat format)
{
    return format >= Mono8 && format <= Stereo16;
}

// Bytes for one sample on every channel: Mono8 gives 1 * 1 = 1, Stereo16 gives 2 * 2 = 4.
unsigned int frameBytes(AudioFormat format)
{
    const unsigned int channels = (format == Stereo8 || format == Stereo16) ? 2 : 1;
    const unsigned int sampleBytes = (format == Mono16 || format == Stereo16) ? 2 : 1;
    return channels * sampleBytes;
}

// Said once per process: every world entered tries the device again.
void sayNoSoundDevice()
{
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        LOG_WARNING("audio: no sound device; the program runs without sound\n");
}

// Gives null for a null pointer, for another implementation of IBuffer, and for a buffer whose
// device is a different one or has gone, since deviceGone() clears its pointer.
Buffer* ownBuffer(OpenALDevice* device, IBuffer* buffer)
{
    auto* own = dynamic_cast<Buffer*>(buffer);
    if (own && own->audioDevice() == device)
        return own;
    return nullptr;
}

} // namespace

Buffer::Buffer(OpenALDevice* device, unsigned long size, const void* data, AudioFormat format, unsigned int sampleRate)
    : device_(device), format_(format), sampleRate_(sampleRate)
{
    names_.generate(1);
    // The sum is the OpenAL format only while Mono8 is 0 and the others follow in OpenAL's order:
    // offset 3 gives 0x1103, AL_FORMAT_STEREO16.
    alBufferData(names_[0], kFirstAlFormat + format, data, static_cast<ALsizei>(size),
                 static_cast<ALsizei>(sampleRate));
    // If this throws, ~Buffer() does not run, but the finished member names_ is still destroyed.
    // The device has not listed the buffer yet, so nothing has to be taken back there.
    checkAlError();
}

Buffer::~Buffer()
{
    // Null after deviceGone(): the buffer may then be released later without reaching a destroyed
    // device.
    if (device_)
        device_->removeBuffer(this);
}

void Buffer::release()
{
    delete this;
}

IAudioDevice* Buffer::audioDevice() const
{
    return device_;
}

void Buffer::deviceGone()
{
    names_.reset();
    device_ = nullptr;
}

void OpenALDevice::DeviceCloser::operator()(ALCdevice* device) const
{
    alcCloseDevice(device);
}

void OpenALDevice::ContextDestroyer::operator()(ALCcontext* context) const
{
    // OpenAL does not destroy a context that is still current, so it is detached first. Another
    // context that is current stays so.
    if (alcGetCurrentContext() == context)
        alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

OpenALDevice::OpenALDevice() = default;

OpenALDevice::~OpenALDevice()
{
    // Audio objects should all be gone by now. Those that are not (an object
    // that outlived its world) lose their OpenAL objects here, while the
    // context still exists, and never touch this device again.
    if (!emitters_.empty() || !buffers_.empty()) {
        LOG_ERROR("audio: %zu emitters and %zu buffers outlive their device\n", emitters_.size(), buffers_.size());
        // The names to be freed belong to this context, and OpenAL calls act on whichever context
        // is current.
        if (context_)
            alcMakeContextCurrent(context_.get());
        // Walks copies, so an object that leaves the lists meanwhile cannot invalidate the loops.
        const std::vector<Emitter*> emitters = emitters_;
        for (Emitter* emitter : emitters)
            emitter->deviceGone();
        const std::vector<Buffer*> buffers = buffers_;
        for (Buffer* buffer : buffers)
            buffer->deviceGone();
    }
}

void OpenALDevice::release()
{
    delete this;
}

bool OpenALDevice::initialize()
{
    if (context_)
        return true;
    // Has to precede alcOpenDevice(), because OpenAL Soft reads its log setting when the first
    // device is opened.
    routeSoundLibraryMessages();
    try {
        device_.reset(alcOpenDevice(nullptr));
        if (!device_) {
            sayNoSoundDevice();
            return false;
        }
        context_.reset(alcCreateContext(device_.get(), nullptr));
        // alcMakeContextCurrent(null) succeeds, so a missing context is checked on its own.
        if (!context_ || !alcMakeContextCurrent(context_.get()))
            throw std::runtime_error("failed to make context current");
        checkAlError();
        alListenerfv(AL_POSITION, kListenerPosition);
        checkAlError();
        alListenerfv(AL_VELOCITY, kListenerVelocity);
        checkAlError();
        alListenerfv(AL_ORIENTATION, kListenerOrientation);
        checkAlError();
        // Volume falls in a straight line from a source's reference distance to its maximum
        // distance; nearer or farther places count as those limits.
        alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
        checkAlError();
        alSpeedOfSound(kSpeedOfSound);
        checkAlError();
        return true;
    } catch (const std::exception&) {
        // The program runs without sound; the caller destroys the device.
        return false;
    }
}

IBuffer* OpenALDevice::createStaticBuffer(unsigned long size, const void* data, AudioFormat format,
                                          unsigned int sampleRate)
{
    if (!validFormat(format) || !data || sampleRate == 0) {
        LOG_WARNING("audio: create buffer: invalid sample format or rate\n");
        return nullptr;
    }
    // OpenAL refuses a partial last frame; a sound file may well end in one.
    size -= size % frameBytes(format);
    // With Stereo16, 1003 bytes have become 1000 by now, while 3 bytes have become 0 and are
    // refused. The upper limit keeps the cast to ALsizei in Buffer within range.
    if (size == 0 || size > static_cast<unsigned long>(INT_MAX)) {
        LOG_WARNING("audio: create buffer: unusable size of sample data\n");
        return nullptr;
    }
    Buffer* result = nullptr;
    guarded("create buffer", [&] {
        // Held by the unique_ptr until it is listed, so a throw from addBuffer() frees it and the
        // result stays null.
        std::unique_ptr<Buffer, Deleter> buffer(new Buffer(this, size, data, format, sampleRate));
        addBuffer(buffer.get());
        result = buffer.release();
    });
    return result;
}

template <typename Make>
IEmitter* OpenALDevice::addStaticEmitter(Make make)
{
    IEmitter* result = nullptr;
    guarded("create emitter", [&] {
        std::unique_ptr<StaticEmitter, Deleter> emitter(make());
        // Running out of voices does not throw, so the constructor has already taken ownership of
        // the buffers. Without disownBuffers() the discarded emitter would release buffers that
        // the caller still holds.
        if (!emitter->valid()) {
            emitter->disownBuffers();
            return;
        }
        emitters_.push_back(emitter.get());
        result = emitter.release();
    });
    return result;
}

IEmitter* OpenALDevice::createSource(IBuffer* buffer, bool ownsBuffer, bool loop)
{
    Buffer* own = ownBuffer(this, buffer);
    if (!own) {
        LOG_WARNING("audio: create emitter: no buffer of this device\n");
        return nullptr;
    }
    return addStaticEmitter([&] { return new StaticEmitter(this, own, ownsBuffer, loop); });
}

IEmitter* OpenALDevice::createSource(IBuffer* left, IBuffer* right, bool ownsBuffers, bool loop)
{
    Buffer* ownLeft = ownBuffer(this, left);
    Buffer* ownRight = ownBuffer(this, right);
    // One buffer may play on both channels, but owning it twice would free it twice.
    if (!ownLeft || !ownRight || (ownsBuffers && ownLeft == ownRight)) {
        LOG_WARNING("audio: create emitter: needs two buffers of this device\n");
        return nullptr;
    }
    return addStaticEmitter([&] { return new StaticEmitter(this, ownLeft, ownRight, ownsBuffers, loop); });
}

IEmitter* OpenALDevice::createSource(IStreamSource* source)
{
    // Takes the stream at once, even if construction fails.
    std::unique_ptr<IStreamSource, Deleter> stream(source);
    // No validity check as for static emitters: the constructor keeps a failure to get buffers to
    // itself, and the emitter is listed and returned all the same.
    std::unique_ptr<StreamingEmitter, Deleter> emitter(new StreamingEmitter(this, stream.release()));
    emitters_.push_back(emitter.get());
    return emitter.release();
}

// A null argument leaves that property of the listener as it was.
void OpenALDevice::setListener(const float* position, const float* velocity, const float* orientation)
{
    guarded("set listener", [&] {
        if (position) {
            alListenerfv(AL_POSITION, position);
            checkAlError();
        }
        if (velocity) {
            alListenerfv(AL_VELOCITY, velocity);
            checkAlError();
        }
        if (orientation) {
            alListenerfv(AL_ORIENTATION, orientation);
            checkAlError();
        }
    });
}

void OpenALDevice::setGain(double gain)
{
    // Stored before the walk, because emitters read it back through gain(); those made later pick
    // it up when they are set up.
    gain_ = gain;
    for (Emitter* emitter : emitters_)
        emitter->updateGain();
}

void OpenALDevice::update()
{
    // Indexed walk: a stopped callback may create or destroy emitters.
    for (nextUpdate_ = 0; nextUpdate_ < emitters_.size();) {
        // The index moves on before the call, so it already names the next emitter if this one is
        // removed during its own update.
        Emitter* emitter = emitters_[nextUpdate_++];
        if (!guarded("update", [&] { emitter->update(); }))
            emitter->silence();
    }
    // Back at 0, no index is below it, so removals between updates leave it alone.
    nextUpdate_ = 0;
}

void OpenALDevice::removeEmitter(Emitter* emitter)
{
    auto found = std::find(emitters_.begin(), emitters_.end(), emitter);
    if (found == emitters_.end())
        return;
    const auto index = static_cast<std::size_t>(found - emitters_.begin());
    emitters_.erase(found);
    // While entry 2 updates, nextUpdate_ is 3. If entry 2 goes, old entry 3 moves to 2 and the
    // index follows; without this it would be skipped. Removing entry 5 changes nothing here.
    if (index < nextUpdate_)
        --nextUpdate_;
}

void OpenALDevice::addBuffer(Buffer* buffer)
{
    buffers_.push_back(buffer);
}

void OpenALDevice::removeBuffer(Buffer* buffer)
{
    auto found = std::find(buffers_.begin(), buffers_.end(), buffer);
    if (found != buffers_.end())
        buffers_.erase(found);
}

} // namespace zkaudio::openal
