#pragma once
// The view of the "camera" action command: the eye sits at the centre of
// one object (the viewpoint) and looks at the centre of another, or, with
// no second object, the way the viewpoint faces, turned half a turn about
// the vertical. It follows both as they move, recomputing the view from
// their placement whenever the world asks, and never keeps them alive: with
// the viewpoint gone it shows the identity view at the origin.
//
// Threads: the world asks on the frame thread; the objects' matrices and
// boxes are read through their own locks.

#include <memory>

#include "engine/camera/Camera.h"
#include "objects/BaseObject.h"

namespace zkobjects {

class ObjectCamera : public zk::engine::Camera {
public:
    // lookedAt may be empty; the projection is borrowed.
    ObjectCamera(const std::shared_ptr<BaseObject>& viewpoint, const std::shared_ptr<BaseObject>& lookedAt,
                 zk::engine::CameraProjection* projection);

    glm::dvec3 getPosition() const override;
    zkdeviceinterface::CameraDescription description() const override;

    // The centre of the object's box in world coordinates.
    static glm::dvec3 eyePoint(BaseObject& object);

private:
    std::weak_ptr<BaseObject> viewpoint_;
    std::weak_ptr<BaseObject> lookedAt_;
};

} // namespace zkobjects
