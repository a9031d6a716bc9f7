#pragma once
// The avatar manager and avatar objects behind the world's own interfaces
// for them. The world declares those interfaces in its own folder, above
// this library, so the adapters take them as template parameters and the
// world instantiates them:
//
//   world.setAvatarManager(std::make_unique<
//       zk::AvatarManagerAdapter<zk::IAvatarManager, zk::IOwnAvatar>>(world.services()));
//
// ManagerInterface: clear(), createAvatarObject(int, const std::string&,
// unsigned) const returning std::shared_ptr<OwnAvatarInterface>,
// loadAvatarList(const YAML::Node&), reloadAvatarObjects(),
// renderAll(const zkmath::Frustum&), renderNames(const zkmath::Frustum&),
// avatarChat(int, const std::string&, bool).
// OwnAvatarInterface: object() const, setAvatarPosition(const glm::vec3&,
// float, float), render(), renderName(), setChatMessage(const std::string&,
// bool), setPositionFilterEnabled(bool).
//
// Threads: as AvatarManager and AvatarObject.

#include <memory>
#include <string>

#include "objects/avatars/AvatarManager.h"

namespace zk {

template <class OwnAvatarInterface>
class OwnAvatarAdapter final : public OwnAvatarInterface {
public:
    explicit OwnAvatarAdapter(std::shared_ptr<zkobjects::AvatarObject> object) : object_(std::move(object)) {}

    std::shared_ptr<zkobjects::StandardObject> object() const override { return object_; }
    void setAvatarPosition(const glm::vec3& feet, float yaw, float pitch) override
    {
        object_->setAvatarPosition(feet, yaw, pitch);
    }
    void render() override { object_->render(); }
    void renderName() override { object_->renderName(); }
    void setChatMessage(const std::string& text, bool action) override { object_->setChatMessage(text, action); }
    void setPositionFilterEnabled(bool enabled) override { object_->setPositionFilterEnabled(enabled); }

    const std::shared_ptr<zkobjects::AvatarObject>& avatarObject() const { return object_; }

private:
    std::shared_ptr<zkobjects::AvatarObject> object_;
};

template <class ManagerInterface, class OwnAvatarInterface>
class AvatarManagerAdapter final : public ManagerInterface {
public:
    explicit AvatarManagerAdapter(zkobjects::StandardObjectServices* services) : manager_(services) {}

    void clear() override { manager_.clear(); }
    std::shared_ptr<OwnAvatarInterface> createAvatarObject(int session, const std::string& name,
                                                           unsigned type) const override
    {
        return std::make_shared<OwnAvatarAdapter<OwnAvatarInterface>>(manager_.createAvatarObject(session, name, type));
    }
    void loadAvatarList(const YAML::Node& document) override { manager_.loadAvatarList(document); }
    void reloadAvatarObjects() override { manager_.reloadAvatarObjects(); }
    void renderAll(const zkmath::Frustum& frustum) override { manager_.renderAll(frustum); }
    void renderNames(const zkmath::Frustum& frustum) override { manager_.renderNames(frustum); }
    void avatarChat(int session, const std::string& text, bool action) override
    {
        manager_.avatarChat(session, text, action);
    }

    // Everything else (network events, picking, the chooser's list).
    AvatarManager& manager() { return manager_; }
    const AvatarManager& manager() const { return manager_; }

private:
    AvatarManager manager_;
};

} // namespace zk
