/*
 * Turns a target position and rotation into the view matrix and projection a renderer needs. The
 * base description() fills in the projection, and each subclass adds its own view matrix on top.
 * Picking goes through description() too, so a ray follows the same view as the drawn frame. The
 * projection may be borrowed or owned: projection_ is the pointer in use, owned_ holds it when the
 * camera must delete it.
 */
#include "engine/camera/Camera.h"

#include <algorithm>
#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "foundation/Quaternion.h"

namespace zk::engine {

namespace {

glm::dmat4 translation(const glm::dvec3& offset)
{
    glm::dmat4 t(1.0);
    t[3] = glm::dvec4(offset, 1.0);
    return t;
}

} // namespace

// Borrows the projection: the caller must keep it alive.
Camera::Camera(CameraProjection* projection) : projection_(projection) {}

Camera::~Camera() = default;

zkdeviceinterface::CameraDescription Camera::description() const
{
    zkdeviceinterface::CameraDescription result;
    if (projection_)
        result.projection = projection_->description();
    return result;
}

void Camera::setProjection(CameraProjection* projection, bool owned)
{
    if (projection == projection_) {
        // Same object: only the ownership changes hands.
        if (owned && !owned_)
            owned_.reset(projection);
        else if (!owned && owned_)
            (void)owned_.release();
        return;
    }
    // Deletes the previous projection if it was owned; a borrowed one is left alone.
    owned_.reset(owned ? projection : nullptr);
    projection_ = projection;
}

void Camera::setProjection(std::unique_ptr<CameraProjection> projection)
{
    CameraProjection* raw = projection.get();
    // Already in use: the argument must let go first, or its destructor would delete the
    // projection still in use.
    if (raw == projection_) {
        (void)projection.release();
        setProjection(raw, true);
        return;
    }
    owned_ = std::move(projection);
    projection_ = raw;
}

PickingRay Camera::getPickingRay(int width, int height, int x, int y) const
{
    if (!projection_)
        return {};
    return projection_->getPickingRay(description().viewMatrix, width, height, x, y);
}

glm::dmat4 TrackingCamera::viewFrom(const glm::dvec3& position) const
{
    const zkmath::BasicMatrix4x4<double> rotation = zkmath::Quaternion(targetRotation_).getMatrix();
    // Rightmost applies first: the world moves so the eye is at the origin, then turns.
    return glm::make_mat4(rotation.m) * translation(-position);
}

zkdeviceinterface::CameraDescription FirstPersonCamera::description() const
{
    zkdeviceinterface::CameraDescription result = Camera::description();
    result.viewMatrix = viewFrom(targetPosition_);
    return result;
}

glm::dvec3 ThirdPersonCamera::getPosition() const
{
    // The conjugate takes the view-space offset back to world space; with no rotation it is (0, 0,
    // distance_).
    glm::dvec3 offset(glm::conjugate(targetRotation_) * glm::vec3(0.0f, 0.0f, distance_));
    // Limits how far the eye sinks below the target; x and z stay, so it then sits closer than
    // distance_.
    offset.y = std::max(offset.y, -kMaxDrop);
    return targetPosition_ + offset;
}

zkdeviceinterface::CameraDescription ThirdPersonCamera::description() const
{
    zkdeviceinterface::CameraDescription result = Camera::description();
    result.viewMatrix = viewFrom(getPosition());
    return result;
}

MapCamera::MapCamera(float extent, float zNear, float zFar) : TrackingCamera(nullptr)
{
    setProjection(std::make_unique<OrthographicProjection>(-extent, extent, extent, -extent, zNear, zFar));
}

glm::dmat4 MapCamera::downwardRotation()
{
    constexpr double c = 3.422854177870249e-8;
    constexpr double s = 0.9999999657714582;
    // GLM takes columns: world (0, 0, 1) becomes about (0, 1, 0) in view.
    return glm::dmat4(glm::dvec4(1, 0, 0, 0), glm::dvec4(0, c, -s, 0), glm::dvec4(0, s, c, 0), glm::dvec4(0, 0, 0, 1));
}

zkdeviceinterface::CameraDescription MapCamera::description() const
{
    zkdeviceinterface::CameraDescription result = Camera::description();
    // targetRotation_ is left out, so the map does not turn with the target.
    result.viewMatrix = downwardRotation() * translation(-targetPosition_);
    return result;
}

} // namespace zk::engine
