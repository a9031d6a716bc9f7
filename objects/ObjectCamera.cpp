#include "objects/ObjectCamera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "foundation/Quaternion.h"
#include "objects/StandardObject.h"

namespace zkobjects {

namespace {

constexpr float kHalfTurn = 3.14159265358979f;
// Centres closer than this give no direction to look along.
constexpr float kMinimumDistance = 1e-6f;

// The object's rotation; a standard object's changes under its mutex as its
// animators run.
glm::quat rotationOf(BaseObject& object)
{
    if (auto* standard = dynamic_cast<StandardObject*>(&object)) {
        ZKMutex::Lock lock(standard->mutex());
        return standard->rotation();
    }
    return object.rotation();
}

} // namespace

ObjectCamera::ObjectCamera(const std::shared_ptr<BaseObject>& viewpoint, const std::shared_ptr<BaseObject>& lookedAt,
                           zk::engine::CameraProjection* projection)
    : Camera(projection), viewpoint_(viewpoint), lookedAt_(lookedAt)
{
}

glm::dvec3 ObjectCamera::eyePoint(BaseObject& object)
{
    const BaseObject::BoundingBox box = object.boundingBox();
    const glm::vec3 centre = (box.minimum + box.maximum) * 0.5f;
    return glm::dvec3(object.getWorldMatrix() * glm::dvec4(glm::dvec3(centre), 1.0));
}

glm::dvec3 ObjectCamera::getPosition() const
{
    const auto viewpoint = viewpoint_.lock();
    return viewpoint ? eyePoint(*viewpoint) : glm::dvec3(0.0);
}

zkdeviceinterface::CameraDescription ObjectCamera::description() const
{
    zkdeviceinterface::CameraDescription result = Camera::description();
    const auto viewpoint = viewpoint_.lock();
    if (!viewpoint)
        return result;
    const auto lookedAt = lookedAt_.lock();
    const glm::dvec3 eye = eyePoint(*viewpoint);

    zkmath::Quaternion q;
    const glm::vec3 away = lookedAt ? glm::vec3(eye - eyePoint(*lookedAt)) : glm::vec3(0.0f);
    if (lookedAt && glm::length(away) > kMinimumDistance) {
        // Looking along -d: d is turned onto the view's +z. Straight up or
        // down, lookAt borrows another vertical instead of giving NaN.
        q = zkmath::Quaternion::lookAt(away, glm::vec3(0.0f, 1.0f, 0.0f)).getConjugate();
    } else {
        // No target (or one at the eye itself): the way the viewpoint faces.
        q = zkmath::Quaternion(glm::vec3(0.0f, 1.0f, 0.0f), kHalfTurn) *
            zkmath::Quaternion(rotationOf(*viewpoint)).getConjugate();
    }
    q.normalize();
    const zkmath::BasicMatrix4x4<double> rotation = q.getMatrix();
    result.viewMatrix = glm::make_mat4(rotation.m) * glm::translate(glm::dmat4(1.0), -eye);
    return result;
}

} // namespace zkobjects
