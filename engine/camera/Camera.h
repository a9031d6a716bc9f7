#pragma once
// Cameras: they turn what the world tells them (a target position and a
// view rotation) into the camera part of the frame's scene record, and a
// window pixel into a picking ray. Render thread.

#include <memory>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/camera/CameraProjection.h"
#include "render/device/Device.h"

namespace zk::engine {

class Camera {
public:
    // The projection is borrowed: the camera never deletes it.
    explicit Camera(CameraProjection* projection);
    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    virtual glm::dvec3 getPosition() const = 0;
    // Called once per frame by the world; no camera here moves by itself.
    virtual void update(double, double) {}
    // The projection's description and the identity view.
    virtual zkdeviceinterface::CameraDescription description() const;

    // Drops the old projection (deleting it when it was owned) and takes
    // the new one, owned or borrowed. Setting the projection already held
    // only changes whether it is owned.
    void setProjection(CameraProjection* projection, bool owned);
    void setProjection(std::unique_ptr<CameraProjection> projection);
    CameraProjection* getProjection() const { return projection_; }

    // Through this camera's own view; y counted from the top.
    PickingRay getPickingRay(int width, int height, int x, int y) const;

private:
    CameraProjection* projection_ = nullptr;
    std::unique_ptr<CameraProjection> owned_; // projection_ when the camera owns it
};

// A camera that follows a body. The rotation is the VIEW rotation: it turns
// world directions into camera directions (the inverse of the body's own
// orientation).
class TrackingCamera : public Camera {
public:
    using Camera::Camera;

    void setTarget(const glm::dvec3& position, const glm::quat& rotation)
    {
        targetPosition_ = position;
        targetRotation_ = rotation;
    }
    const glm::dvec3& getTargetPosition() const { return targetPosition_; }
    const glm::quat& getTargetRotation() const { return targetRotation_; }

protected:
    // R(rotation) x T(-position), R in the layout of Quaternion::getMatrix.
    glm::dmat4 viewFrom(const glm::dvec3& position) const;

    glm::dvec3 targetPosition_{0.0};
    glm::quat targetRotation_{1.0f, 0.0f, 0.0f, 0.0f};
};

// The eye at the target.
class FirstPersonCamera final : public TrackingCamera {
public:
    using TrackingCamera::TrackingCamera;

    glm::dvec3 getPosition() const override { return targetPosition_; }
    zkdeviceinterface::CameraDescription description() const override;
};

// The eye `distance` behind the target along the view's +z, never more than
// kMaxDrop below it.
class ThirdPersonCamera final : public TrackingCamera {
public:
    static constexpr float kDefaultDistance = 0.5f;
    static constexpr double kMaxDrop = 0.1;

    using TrackingCamera::TrackingCamera;

    void setDistance(float distance) { distance_ = distance; }
    float getDistance() const { return distance_; }

    glm::dvec3 getPosition() const override;
    zkdeviceinterface::CameraDescription description() const override;

private:
    float distance_ = kDefaultDistance;
};

// Looks straight down on the target through its own orthographic
// projection; the target rotation is ignored.
class MapCamera final : public TrackingCamera {
public:
    // The projection spans -extent..extent, with bottom and top swapped so
    // that world +z runs down the screen.
    MapCamera(float extent, float zNear, float zFar);

    glm::dvec3 getPosition() const override { return targetPosition_; }
    zkdeviceinterface::CameraDescription description() const override;

    // A quarter turn about x taking world +y onto view -z; the constants are
    // the single-precision cosine and sine of that turn.
    static glm::dmat4 downwardRotation();
};

} // namespace zk::engine
