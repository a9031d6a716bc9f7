#pragma once
// Scene test objects: each holds its registration like a world object does
// and writes its draws and updates into a call log.

#include <atomic>
#include <memory>
#include <string>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/scene/Scene.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace scenetest {

class TestObject final : public zk::SceneObject, public std::enable_shared_from_this<TestObject> {
public:
    TestObject(std::string name, zktest::CallLog* log) : name_(std::move(name)), log_(log) {}

    // Registers the object (replacing an earlier registration).
    void addTo(zk::Scene& scene, zk::SceneLayer layer, const glm::vec3& position, float radius = 1.0f,
               float range = std::numeric_limits<float>::max(), bool dynamic = false)
    {
        position_ = position;
        handle = zk::SceneObjectHandle(&scene, scene.add(layer, weak_from_this(), position, radius, range, dynamic));
    }

    glm::vec3 update() override
    {
        ++updates;
        if (log_)
            log_->add("update", name_);
        return position_;
    }
    void render() override
    {
        ++renders;
        if (log_)
            log_->add("render", name_);
    }
    void renderDesignMode() override
    {
        ++renders;
        if (log_)
            log_->add("renderDesignMode", name_);
    }

    void moveTo(const glm::vec3& position) { position_ = position; }
    const std::string& name() const { return name_; }

    zk::SceneObjectHandle handle;
    std::atomic<int> updates{0};
    std::atomic<int> renders{0};

private:
    std::string name_;
    zktest::CallLog* log_;
    glm::vec3 position_{0.0f};
};

// A 90-degree camera at the origin looking down -z, near 0.1, far 10000.
inline zkmath::Frustum forwardFrustum()
{
    const glm::mat4 projection = glm::perspective(glm::radians(90.0f), 1.0f, 0.1f, 10000.0f);
    return zkmath::Frustum(glm::value_ptr(projection));
}

} // namespace scenetest
