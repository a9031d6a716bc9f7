#pragma once
// What the animated avatars share whatever their model kind: the names of
// their four animations (rest, walk, run, fast run), one download per name
// once the model is in, the velocity sampled from the positions the avatar
// is drawn at, and the speed filter that velocity feeds. A model kind (MD5,
// RWX) says how an animation is fetched and applied, and where its filter
// and slots live.
//
// Threads: the downloads' arrivals on loader threads, the sampling on the
// frame thread; the filter and slots under the object's mutex().

#include <memory>
#include <string>

#include "objectpath/ObjectPath.h"
#include "objects/avatars/AvatarAnimation.h"
#include "objects/avatars/AvatarDefinition.h"
#include "objects/avatars/AvatarObject.h"

namespace zkobjects {

class AnimatedAvatarObject : public AvatarObject {
public:
    const zk::avatars::AnimationNames& animationNames() const { return names_; }
    // The animation in the slot has arrived (takes the object's lock).
    bool hasAnimation(int slot) const;
    // Speed filter window 10 when enabled, 1 when disabled.
    void setPositionFilterEnabled(bool enabled) override;

protected:
    AnimatedAvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                         StandardObjectServices* services, zk::avatars::AnimationNames names);

    // One download per animation named (an empty name can only fail, so it
    // is not asked for); each arrival goes to applyDownloaded.
    void requestAnimations();
    void beforeRenderLocked() override;

private:
    virtual void download(ObjectPath& objectPath, const std::string& name, ObjectPath::Callback done) = 0;
    // Loader thread: the downloaded archive plays in the slot; false when
    // nothing was applied.
    virtual bool applyDownloaded(int slot, const std::string& localPath) = 0;
    // Under mutex().
    virtual zk::avatars::SpeedFilter& speedFilterLocked() = 0;
    virtual bool hasSlotLocked(int slot) const = 0;

    zk::avatars::AnimationNames names_;
    zk::avatars::SpeedSampler sampler_;
};

} // namespace zkobjects
