// A camera at a fixed eye looking at a fixed point, for a view of one
// object; the eye and the point may be moved between frames.
//
// Threads: the render thread, as every camera.
#pragma once

#include <glm/gtc/matrix_transform.hpp>

#include "engine/camera/Camera.h"

namespace worldtest {

class LookAtCamera final : public zk::engine::Camera {
public:
    LookAtCamera(zk::engine::CameraProjection* projection, const glm::dvec3& eye, const glm::dvec3& target)
        : Camera(projection), eye_(eye), target_(target)
    {
    }
    void lookAt(const glm::dvec3& eye, const glm::dvec3& target)
    {
        eye_ = eye;
        target_ = target;
    }
    glm::dvec3 getPosition() const override { return eye_; }
    zkdeviceinterface::CameraDescription description() const override
    {
        zkdeviceinterface::CameraDescription result = Camera::description();
        result.viewMatrix = glm::lookAt(eye_, target_, glm::dvec3(0.0, 1.0, 0.0));
        return result;
    }

private:
    glm::dvec3 eye_;
    glm::dvec3 target_;
};

} // namespace worldtest
