#pragma once
// The sound state of one standard object: the emitter that plays its sound
// and the number of the last request. The object owns one and stops it when
// it reloads or ends; the object sounds (ObjectSound.h) fill it.
//
// Threads: any; the fields are behind the slot's own leaf lock, and the
// emitter is released in an audio task.

#include <cstdint>
#include <memory>

#include "audio/AudioInterfaces.h"
#include "foundation/Mutex.h"

namespace zkobjects {

class StandardObjectServices;

class ObjectSoundSlot {
public:
    using EmitterPtr = std::unique_ptr<zkaudio::IEmitter, zkaudio::Deleter>;

    ObjectSoundSlot() = default;
    // An emitter still held here (its world gone before the object) is left
    // alone: its device may be gone too.
    ~ObjectSoundSlot();
    ObjectSoundSlot(const ObjectSoundSlot&) = delete;
    ObjectSoundSlot& operator=(const ObjectSoundSlot&) = delete;

    // Whether an emitter is playing (tests and the world's statistics).
    bool playing() const;
    // Stops the sound, and drops a sound still on its way.
    void stop();

private:
    friend class ObjectSoundAccess;

    // Releases the emitter in an audio task of the world, or leaves it alone
    // when the world (and its device) is gone.
    static void releaseOnAudioThread(StandardObjectServices* services, EmitterPtr emitter);
    // Takes the emitter out (under the lock) with the world to release it in.
    EmitterPtr takeEmitterLocked(StandardObjectServices** services);

    mutable ZKMutex mutex_; // leaf lock: the fields below
    EmitterPtr emitter_;
    std::uint64_t request_ = 0;
    StandardObjectServices* services_ = nullptr;
    std::weak_ptr<const void> servicesLifetime_;
};

} // namespace zkobjects
