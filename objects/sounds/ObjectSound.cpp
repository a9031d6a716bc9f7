#include "objects/sounds/ObjectSound.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "audio/FileStreams.h"
#include "audio/SoundFile.h"
#include "audio/SoundManager.h"
#include "audio/SplitChannels.h"
#include "audio/WavLoader.h"
#include "foundation/ArchiveReader.h"
#include "foundation/Log.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"

namespace zkobjects {

namespace {

using EmitterPtr = ObjectSoundSlot::EmitterPtr;
using SourcePtr = std::unique_ptr<zkaudio::IPositionSource, zkaudio::Deleter>;
using BufferPtr = std::unique_ptr<zkaudio::IBuffer, zkaudio::Deleter>;
using StreamPtr = std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter>;

constexpr int kStereo = 2;
constexpr int kBitsOf8BitSamples = 8;

// The PCM layout of a WAV file's samples.
struct PcmFormat {
    unsigned int channels = 0;
    unsigned int sampleRate = 0;
    unsigned int bits = 0;
};

// Hears the sound at the object: the translation of its world matrix.
class AudioObjectPositionSource final : public zkaudio::IPositionSource {
public:
    explicit AudioObjectPositionSource(std::weak_ptr<StandardObject> object) : object_(std::move(object)) {}

    void release() override { std::unique_ptr<AudioObjectPositionSource> self(this); }

    void getPositionSettings(zkaudio::EmitterPositionSettings* settings) override
    {
        const std::shared_ptr<StandardObject> object = object_.lock();
        if (!object)
            return;
        object->updateRigidBody();
        glm::dmat4 matrix;
        {
            ZKMutex::Lock lock(object->mutex());
            matrix = object->cachedWorldMatrix();
        }
        settings->position[0] = static_cast<float>(matrix[3].x);
        settings->position[1] = static_cast<float>(matrix[3].y);
        settings->position[2] = static_cast<float>(matrix[3].z);
    }

private:
    std::weak_ptr<StandardObject> object_;
};

SourcePtr positionSourceFor(std::shared_ptr<StandardObject> object)
{
    if (!object)
        return nullptr;
    return SourcePtr(std::make_unique<AudioObjectPositionSource>(std::move(object)).release());
}

// A file that exists while a stream opens it (an archive's sound entry).
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }

    // Unlinks the file now: a stream that opened it reads on from its
    // descriptor, and nothing of it is left in the cache to be found.
    void remove()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
        path_.clear();
    }

    // A new empty file beside `neighbour`; false when none can be made.
    bool create(const std::string& neighbour)
    {
        std::string pattern = neighbour + ".XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return false;
        ::close(fd);
        path_ = pattern;
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The first entry of the archive at path inflated into file, within the cap.
bool extractFirstEntry(const std::string& path, const std::string& password, const std::string& file)
{
    zk::engine::ArchiveReader archive;
    if (!archive.open(path) || archive.files().empty())
        return false;
    archive.setMaxEntrySize(kMaxStreamedEntryBytes);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    const bool ok = archive.fileToStream(archive.files().front().name, &out, password);
    out.close();
    return ok && !out.fail();
}

StreamPtr makeStream(zkaudio::SoundFileType type, const std::string& file, bool loop)
{
    switch (type) {
    case zkaudio::SoundFileType::Vorbis:
        return StreamPtr(std::make_unique<zkaudio::VorbisFileStream>(file.c_str(), loop).release());
    case zkaudio::SoundFileType::Opus:
        return StreamPtr(std::make_unique<zkaudio::OpusFileStream>(file.c_str(), loop).release());
    case zkaudio::SoundFileType::Mp3:
        return StreamPtr(std::make_unique<zkaudio::MpgFileStream>(file.c_str(), loop).release());
    default:
        return nullptr;
    }
}

zkaudio::AudioFormat formatOf(unsigned int channels, unsigned int bits)
{
    const bool eight = bits == kBitsOf8BitSamples;
    if (channels == kStereo)
        return eight ? zkaudio::Stereo8 : zkaudio::Stereo16;
    return eight ? zkaudio::Mono8 : zkaudio::Mono16;
}

} // namespace

// The friend of ObjectSoundSlot: everything that reads or changes one.
class ObjectSoundAccess {
public:
    static ObjectSoundSlot& slot(StandardObject& object) { return object.soundSlot(); }

    // Starts request n and remembers the world; returns n.
    static std::uint64_t begin(ObjectSoundSlot& slot, StandardObjectServices* services)
    {
        ZKMutex::Lock lock(slot.mutex_);
        slot.services_ = services;
        slot.servicesLifetime_ = services->lifetime();
        return ++slot.request_;
    }

    static bool current(ObjectSoundSlot& slot, std::uint64_t request)
    {
        ZKMutex::Lock lock(slot.mutex_);
        return slot.request_ == request;
    }

    // Audio thread: the new emitter replaces the old when the request is
    // still the newest; the one that goes is released here. Returns the
    // emitter kept, or null when the new one was dropped.
    static zkaudio::IEmitter* install(ObjectSoundSlot& slot, std::uint64_t request, EmitterPtr emitter)
    {
        EmitterPtr old;
        zkaudio::IEmitter* kept = nullptr;
        {
            ZKMutex::Lock lock(slot.mutex_);
            if (slot.request_ == request) {
                old = std::exchange(slot.emitter_, std::move(emitter));
                kept = slot.emitter_.get();
            }
        }
        return kept;
    }

    // The stopped callback of `ended`: that emitter goes when it is still
    // the object's (a newer sound on its way is left alone).
    static void ended(ObjectSoundSlot& slot, const zkaudio::IEmitter* ended)
    {
        EmitterPtr emitter;
        StandardObjectServices* services = nullptr;
        {
            ZKMutex::Lock lock(slot.mutex_);
            if (slot.emitter_.get() != ended)
                return;
            emitter = slot.takeEmitterLocked(&services);
        }
        ObjectSoundSlot::releaseOnAudioThread(services, std::move(emitter));
    }

    // Queues setGain on the playing emitter, checked again when it runs.
    static void gain(const std::weak_ptr<StandardObject>& self, ObjectSoundSlot& slot, double gain)
    {
        StandardObjectServices* services = nullptr;
        const zkaudio::IEmitter* emitter = nullptr;
        {
            ZKMutex::Lock lock(slot.mutex_);
            if (!slot.emitter_ || slot.servicesLifetime_.expired())
                return;
            emitter = slot.emitter_.get();
            services = slot.services_;
        }
        services->runOnAudioThread([self, emitter, gain] {
            const std::shared_ptr<StandardObject> object = self.lock();
            if (!object)
                return;
            ObjectSoundSlot& slot = object->soundSlot();
            ZKMutex::Lock lock(slot.mutex_);
            if (slot.emitter_ && slot.emitter_.get() == emitter)
                slot.emitter_->setGain(gain);
        });
    }
};

namespace {

// Releases the object's emitter when a static sound that does not loop
// has played out.
class AudioObjectStoppedPlayingCallback final : public zkaudio::IStoppedCallback {
public:
    AudioObjectStoppedPlayingCallback(std::weak_ptr<StandardObject> object, const zkaudio::IEmitter* emitter)
        : object_(std::move(object)), emitter_(emitter)
    {
    }

    void release() override { std::unique_ptr<AudioObjectStoppedPlayingCallback> self(this); }

    void soundStopped() override
    {
        if (const std::shared_ptr<StandardObject> object = object_.lock())
            ObjectSoundAccess::ended(object->soundSlot(), emitter_);
    }

private:
    std::weak_ptr<StandardObject> object_;
    const zkaudio::IEmitter* emitter_;
};

// The sources of one positional sound: both speakers when both are named
// (a name without an object gives none), else the object itself; a right
// speaker alone becomes the left source.
std::pair<SourcePtr, SourcePtr> positionSources(StandardObject& object, const SoundSettings& settings,
                                                StandardObjectServices& services)
{
    SourcePtr left;
    SourcePtr right;
    if (!settings.leftSpeaker.empty() && !settings.rightSpeaker.empty()) {
        if (zk::UserContext* context = services.getUserContext(object.owner())) {
            ZKMutex::Lock lock(context->getNamedObjectsMutex());
            const auto first = [&](const std::string& name) -> SourcePtr {
                const zk::UserContext::NamedRange range = context->getNamedObjects(name);
                if (range.first == range.second || !range.first->second)
                    return nullptr;
                return positionSourceFor(range.first->second->sharedStandardObject());
            };
            left = first(settings.leftSpeaker);
            right = first(settings.rightSpeaker);
        }
    }
    if (!left && !right)
        left = positionSourceFor(object.sharedStandardObject());
    else if (!left)
        left = std::move(right);
    return {std::move(left), std::move(right)};
}

// Audio thread: places, installs and starts the new emitter.
void startEmitter(const std::shared_ptr<StandardObject>& object, const SoundSettings& settings, std::uint64_t request,
                  EmitterPtr emitter, const std::string& path)
{
    StandardObjectServices& services = *object->services();
    if (settings.positional) {
        auto [left, right] = positionSources(*object, settings, services);
        EmitterPtr shared;
        if (!settings.channel.empty())
            shared = createOrAttachMultiEmitter(services, path, settings.channel, emitter.get(), left.get(),
                                                right.get());
        if (shared) {
            // The instance owns the sources; the new emitter went into the
            // shared sound or was released.
            (void)left.release();
            (void)right.release();
            (void)emitter.release();
            emitter = std::move(shared);
        } else {
            emitter->setPositionSources(left.release(), right.release());
        }
    }
    zkaudio::IEmitter* kept = ObjectSoundAccess::install(object->soundSlot(), request, std::move(emitter));
    if (!kept)
        return;
    kept->setStoppedPlayingCallback(
        std::make_unique<AudioObjectStoppedPlayingCallback>(object->sharedStandardObject(), kept).release());
    kept->setGain(settings.volume);
    kept->setRadius(settings.radius);
    kept->play(settings.positional);
}

// Audio thread: a WAV sound from its samples.
void playStatic(const std::shared_ptr<StandardObject>& object, const SoundSettings& settings, std::uint64_t request,
                const std::vector<char>& samples, PcmFormat format, const std::string& path)
{
    zkaudio::IAudioDevice* device = object->services()->getAudioDevice();
    if (!device || !ObjectSoundAccess::current(object->soundSlot(), request))
        return;
    const unsigned int bytesPerSample = format.bits / 8;
    const unsigned int frameBytes = format.channels * bytesPerSample;
    // Whole frames only: a torn last frame would shift the channels.
    const auto size = static_cast<unsigned int>(samples.size() / frameBytes * frameBytes);
    if (size == 0)
        return;
    EmitterPtr emitter;
    if (format.channels == kStereo && settings.positional) {
        // One mono buffer per speaker.
        std::vector<char> left(size / 2);
        std::vector<char> right(size / 2);
        char* out[kStereo] = {left.data(), right.data()};
        if (format.bits == kBitsOf8BitSamples)
            zkaudio::splitChannels8(kStereo, size, samples.data(), out);
        else
            zkaudio::splitChannels16(kStereo, size, samples.data(), out);
        const zkaudio::AudioFormat mono = formatOf(1, format.bits);
        BufferPtr leftBuffer(device->createStaticBuffer(left.size(), left.data(), mono, format.sampleRate));
        BufferPtr rightBuffer(device->createStaticBuffer(right.size(), right.data(), mono, format.sampleRate));
        if (!leftBuffer || !rightBuffer)
            return;
        emitter.reset(device->createSource(leftBuffer.get(), rightBuffer.get(), true, settings.loop));
        if (!emitter)
            return;
        (void)leftBuffer.release();
        (void)rightBuffer.release();
    } else {
        BufferPtr buffer(device->createStaticBuffer(size, samples.data(), formatOf(format.channels, format.bits),
                                                    format.sampleRate));
        if (!buffer)
            return;
        emitter.reset(device->createSource(buffer.get(), true, settings.loop));
        if (!emitter)
            return;
        (void)buffer.release();
    }
    startEmitter(object, settings, request, std::move(emitter), path);
}

// Loader thread: reads the downloaded file and queues the audio task.
void soundDownloaded(const std::weak_ptr<StandardObject>& self, const std::weak_ptr<const void>& world,
                     const SoundSettings& settings, std::uint64_t request, const std::string& path)
{
    if (world.expired())
        return;
    const std::shared_ptr<StandardObject> object = self.lock();
    if (!object || !ObjectSoundAccess::current(object->soundSlot(), request))
        return;
    StandardObjectServices* services = object->services();
    ObjectPath* objectPath = services->getObjectPath();
    const std::string password = objectPath ? objectPath->getObjectPassword() : std::string();
    zkaudio::SoundFileChoice choice = zkaudio::chooseSoundFile(path, password);

    if (choice.type == zkaudio::SoundFileType::Wav) {
        zkaudio::WavLoader wav;
        if (!choice.wav || !wav.read(*choice.wav)) {
            LOG_WARNING("Sound %s: %s\n", settings.name.c_str(), wav.error().c_str());
            return;
        }
        if (!wav.format().validatePCM()) {
            LOG_WARNING("Sound %s: not PCM of 1 or 2 channels and 8 or 16 bits\n", settings.name.c_str());
            return;
        }
        const PcmFormat format{wav.format().channels, wav.format().sampleRate, wav.format().bitsPerSample};
        auto samples = std::make_shared<std::vector<char>>(std::move(wav.data()));
        services->runOnAudioThread([object, settings, request, samples, format, path] {
            playStatic(object, settings, request, *samples, format, path);
        });
        return;
    }
    if (choice.type == zkaudio::SoundFileType::Unsupported) {
        LOG_WARNING("Sound %s: not a WAV, Ogg Vorbis, Opus or MP3 file\n", settings.name.c_str());
        return;
    }

    // Streamed: the decoder reads a file; an archive's entry is extracted
    // first, into a file that goes as soon as the stream has opened it,
    // before the sound can start on the audio thread.
    TemporaryFile entry;
    std::string file = path;
    if (choice.fromArchive) {
        if (!entry.create(path) || !extractFirstEntry(path, password, entry.path())) {
            LOG_WARNING("Sound %s: the archive's sound cannot be extracted (or exceeds %llu bytes)\n",
                        settings.name.c_str(), static_cast<unsigned long long>(kMaxStreamedEntryBytes));
            return;
        }
        file = entry.path();
    }
    auto stream = std::make_shared<StreamPtr>(makeStream(choice.type, file, settings.loop));
    entry.remove();
    services->runOnAudioThread([object, settings, request, stream, path] {
        zkaudio::IAudioDevice* device = object->services()->getAudioDevice();
        if (!device || !*stream || !ObjectSoundAccess::current(object->soundSlot(), request))
            return;
        EmitterPtr emitter(device->createSource(stream->release()));
        if (emitter)
            startEmitter(object, settings, request, std::move(emitter), path);
    });
}

} // namespace

void setObjectSound(StandardObject& object, const SoundSettings& settings)
{
    // Throws std::bad_weak_ptr when nobody holds the object.
    std::weak_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(object.shared_from_this());
    StandardObjectServices* services = object.services();
    ObjectPath* objectPath = services ? services->getObjectPath() : nullptr;
    if (!objectPath)
        return;
    const std::uint64_t request = ObjectSoundAccess::begin(object.soundSlot(), services);
    std::weak_ptr<const void> world = services->lifetime();
    // The playing sound goes on until the new one replaces it.
    objectPath->downloadSound(settings.name, settings.objectPathName,
                              [self, world, settings, request](bool ok, const std::string& localPath) {
                                  if (ok)
                                      soundDownloaded(self, world, settings, request, localPath);
                              });
}

void stopObjectSound(StandardObject& object)
{
    object.soundSlot().stop();
}

void setObjectSoundGain(StandardObject& object, double gain)
{
    std::weak_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(object.shared_from_this());
    ObjectSoundAccess::gain(self, object.soundSlot(), gain);
}

EmitterPtr createOrAttachMultiEmitter(StandardObjectServices& services, const std::string& sound,
                                      const std::string& channel, zkaudio::IEmitter* emitter,
                                      zkaudio::IPositionSource* left, zkaudio::IPositionSource* right)
{
    zkaudio::SoundManager* manager = services.world() ? services.world()->getSoundManager() : nullptr;
    if (!manager)
        return nullptr;
    bool handedOver = false;
    EmitterPtr instance = manager->createOrAttachSharedSound(sound, channel, left, right, [&]() -> zkaudio::IEmitter* {
        if (handedOver)
            return nullptr;
        handedOver = true;
        return emitter;
    });
    // The channel already had its shared sound: this emitter is not needed.
    if (instance && !handedOver && emitter)
        emitter->release();
    return instance;
}

EmitterPtr tryAttachMultiEmitter(StandardObjectServices& services, const std::string& sound,
                                 zkaudio::IPositionSource* left, zkaudio::IPositionSource* right)
{
    zkaudio::SoundManager* manager = services.world() ? services.world()->getSoundManager() : nullptr;
    if (!manager)
        return nullptr;
    return manager->createOrAttachSharedSound(sound, std::string(), left, right,
                                              []() -> zkaudio::IEmitter* { return nullptr; });
}

void updateMultiEmitters(StandardObjectServices& services, const glm::vec3& listener, double time)
{
    if (zkaudio::SoundManager* manager = services.world() ? services.world()->getSoundManager() : nullptr)
        manager->update(listener, time);
}

} // namespace zkobjects
