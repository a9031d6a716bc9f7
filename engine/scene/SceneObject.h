#pragma once
// What the scene knows of a world object: the three operations it calls.
// The object base of the objects library implements it; every registered
// object is owned by shared pointers, and the scene keeps only weak ones.

#include <glm/vec3.hpp>

namespace zk {

class SceneObject {
public:
    virtual ~SceneObject() = default;

    // Dynamic entries only: advances the object (animators, facing) and
    // returns its current world position. Called by Scene::prepare on the
    // frame thread with the scene lock held, so it must not call the scene
    // nor let go of the last reference to a registered object.
    virtual glm::vec3 update() = 0;
    // Frame thread, no scene lock held.
    virtual void render() = 0;
    virtual void renderDesignMode() = 0;
};

} // namespace zk
