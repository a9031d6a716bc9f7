#include "objects/sounds/ObjectSoundSlot.h"

#include <utility>

#include "objects/StandardObjectServices.h"

namespace zkobjects {

ObjectSoundSlot::~ObjectSoundSlot()
{
    // The world (and its audio device) went first: nothing may touch the
    // emitter any more.
    (void)emitter_.release();
}

bool ObjectSoundSlot::playing() const
{
    ZKMutex::Lock lock(mutex_);
    return emitter_ != nullptr;
}

ObjectSoundSlot::EmitterPtr ObjectSoundSlot::takeEmitterLocked(StandardObjectServices** services)
{
    *services = servicesLifetime_.expired() ? nullptr : services_;
    return std::move(emitter_);
}

void ObjectSoundSlot::stop()
{
    EmitterPtr emitter;
    StandardObjectServices* services = nullptr;
    {
        ZKMutex::Lock lock(mutex_);
        ++request_;
        emitter = takeEmitterLocked(&services);
    }
    releaseOnAudioThread(services, std::move(emitter));
}

void ObjectSoundSlot::releaseOnAudioThread(StandardObjectServices* services, EmitterPtr emitter)
{
    if (!emitter)
        return;
    if (!services) {
        (void)emitter.release(); // its device is gone with the world
        return;
    }
    auto held = std::make_shared<EmitterPtr>(std::move(emitter));
    services->runOnAudioThread([held] { held->reset(); });
}

} // namespace zkobjects
