#pragma once
// Projections of the cameras: the projection part of the frame's camera
// record, and the picking ray through a window pixel. Render thread (the
// world's frame and picking run there).

#include <glm/glm.hpp>

#include "render/device/Device.h"

namespace zk::engine {

// Two world-space points under a window pixel: on the near plane, then on
// the far plane.
struct PickingRay {
    glm::dvec3 nearPoint{0.0};
    glm::dvec3 farPoint{0.0};
};

class CameraProjection {
public:
    virtual ~CameraProjection() = default;
    virtual zkdeviceinterface::ProjectionDescription description() const = 0;
    // view: the camera's view matrix; width and height: the viewport in
    // pixels; (x, y): the pixel, y counted from the top.
    virtual PickingRay getPickingRay(const glm::dmat4& view, int width, int height, int x, int y) const = 0;
};

// A right-handed perspective into the depth range -1..1, the vertical field
// of view in radians.
class PerspectiveProjection final : public CameraProjection {
public:
    static constexpr double kDefaultFov = 1.5707963267948966; // a quarter turn
    static constexpr double kDefaultAspectRatio = 1.0;
    static constexpr double kDefaultNear = 0.01;
    static constexpr double kDefaultFar = 80.0;

    PerspectiveProjection() = default;

    void setFov(double radians) { fov_ = radians; }
    void setAspectRatio(double aspect) { aspect_ = aspect; }
    void setClippingPlanes(double nearPlane, double farPlane)
    {
        near_ = nearPlane;
        far_ = farPlane;
    }
    double getFov() const { return fov_; }
    double getAspectRatio() const { return aspect_; }
    double getNearPlane() const { return near_; }
    double getFarPlane() const { return far_; }

    // Kind 0 with aspect, fov, near and far; the two unused floats are 0.
    zkdeviceinterface::ProjectionDescription description() const override;
    // Unprojects through this projection's own aspect ratio (not width /
    // height). A viewport without area gives two zero points.
    PickingRay getPickingRay(const glm::dmat4& view, int width, int height, int x, int y) const override;

    // The matrix getPickingRay unprojects through.
    glm::dmat4 matrix() const;

private:
    double fov_ = kDefaultFov;
    double aspect_ = kDefaultAspectRatio;
    double near_ = kDefaultNear;
    double far_ = kDefaultFar;
};

class OrthographicProjection final : public CameraProjection {
public:
    OrthographicProjection(float left, float right, float bottom, float top, float nearPlane, float farPlane);

    // Kind 1 with the six values as given.
    zkdeviceinterface::ProjectionDescription description() const override;
    // Picking is not offered through an orthographic view: two zero points.
    PickingRay getPickingRay(const glm::dmat4& view, int width, int height, int x, int y) const override;

private:
    float values_[6];
};

} // namespace zk::engine
