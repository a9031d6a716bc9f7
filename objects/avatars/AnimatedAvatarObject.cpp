/*
 * Fetches the avatar's named animations and feeds its speed filter from the positions it is drawn
 * at. Derived classes supply the download, the applying of an archive, the slots and the filter
 * through virtual methods.
 */
#include "objects/avatars/AnimatedAvatarObject.h"

#include "foundation/FrameClock.h"
#include "objects/StandardObjectServices.h"

namespace zkobjects {

AnimatedAvatarObject::AnimatedAvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                                           StandardObjectServices* services, zk::avatars::AnimationNames names)
    : AvatarObject(sessionId, name, definition, services), names_(std::move(names)), sampler_(CTiming::getTime())
{
}

bool AnimatedAvatarObject::hasAnimation(int slot) const
{
    ZKMutex::Lock lock(mutex());
    return hasSlotLocked(slot);
}

void AnimatedAvatarObject::setPositionFilterEnabled(bool enabled)
{
    ZKMutex::Lock lock(mutex());
    speedFilterLocked().setWindowSize(enabled ? zk::avatars::SpeedFilter::kMinimumWindow : 1);
}

void AnimatedAvatarObject::requestAnimations()
{
    ObjectPath* objectPath = servicesAlive() ? services()->getObjectPath() : nullptr;
    if (!objectPath)
        return;
    // Weak, so a pending download does not keep the avatar alive. shared_from_this() needs a
    // shared_ptr owner, so this cannot be called from a constructor.
    const std::weak_ptr<AnimatedAvatarObject> self = std::static_pointer_cast<AnimatedAvatarObject>(shared_from_this());
    for (int slot = 0; slot < zk::avatars::kSlotCount; ++slot) {
        if (names_[slot].empty())
            continue;
        download(*objectPath, names_[slot], [self, slot](bool ok, const std::string& localPath) {
            if (!ok)
                return;
            if (const std::shared_ptr<AnimatedAvatarObject> object = self.lock())
                object->applyDownloaded(slot, localPath);
        });
    }
}

void AnimatedAvatarObject::beforeRenderLocked()
{
    // Frames too close to the last sample give none, and the filter keeps its speed. A move of 0.5
    // units in 50 ms gives 10 units per second.
    if (const auto sample = sampler_.sample(position(), CTiming::getTime()))
        zk::avatars::applySample(speedFilterLocked(), *sample);
}

} // namespace zkobjects
