/*
 * Turns a scene record into the ordered calls of a back end with fixed-function style state, and
 * keeps the matrices those calls depend on. renderFrame drives the sequence: camera, frustum,
 * scene update, lights, fog, then the handler's passes between beginScene and endScene. Each
 * matrix setter stores its value first and then calls a hook, so a back end can read the new
 * matrix from there. The projection in force and the camera's projection are stored apart, which
 * lets pixel drawing replace the first while picking goes on using the second.
 */
#include "render/device/CompatibilityDevice.h"

#include <algorithm>

#include "render/device/CameraMath.h"

namespace zkdeviceinterface {

// Only the size is stored. A pixel projection already in force keeps the old size until
// set2DProjection runs again, while picking and projecting use the new size from their next call.
void CompatibilityDevice::resize(int width, int height)
{
    width_ = width;
    height_ = height;
}

void CompatibilityDevice::set2DProjection()
{
    set2DProjection(width_, height_);
    setViewMatrix(glm::dmat4(1.0));
}

void CompatibilityDevice::set3DProjection()
{
    // Copy first: applyCamera stores its argument over camera_.
    const CameraDescription camera = camera_;
    applyCamera(camera);
}

// Writes both projection_ and projection3D_, so the camera's projection comes back into force and
// picking follows it.
void CompatibilityDevice::setPerspectiveProjection(float aspect, float fovY, float nearDistance, float farDistance)
{
    ProjectionDescription description;
    description.kind = PROJECTION_PERSPECTIVE;
    const float params[4] = {aspect, fovY, nearDistance, farDistance};
    std::copy(params, params + 4, description.params);
    projection_ = projection3D_ = zkdeviceinterface::projectionMatrix(description, projection3D_);
    projectionChanged();
}

void CompatibilityDevice::setOrthographicProjection(float left, float right, float bottom, float top,
                                                    float nearDistance, float farDistance)
{
    ProjectionDescription description;
    description.kind = PROJECTION_ORTHOGRAPHIC;
    const float params[6] = {left, right, bottom, top, nearDistance, farDistance};
    std::copy(params, params + 6, description.params);
    projection_ = projection3D_ = zkdeviceinterface::projectionMatrix(description, projection3D_);
    projectionChanged();
}

void CompatibilityDevice::set2DProjection(int width, int height)
{
    // ortho(0, width, height, 0, 1, -1): depth runs the other way from
    // windowProjectionMatrix, so z reaches the depth buffer unchanged.
    ProjectionDescription description;
    description.kind = PROJECTION_ORTHOGRAPHIC;
    const float params[6] = {0.0f, float(width), float(height), 0.0f, 1.0f, -1.0f};
    std::copy(params, params + 6, description.params);
    // projection3D_ is left alone here, so getPickingRay and projectPoint still see the camera.
    // With height 600, y = 0 lands at +1 and y = 600 at -1, which puts the origin at the top.
    projection_ = zkdeviceinterface::projectionMatrix(description, projection_);
    projectionChanged();
}

void CompatibilityDevice::setViewMatrix(const glm::dmat4& matrix)
{
    view_ = matrix;
    viewChanged();
}

void CompatibilityDevice::setWorldMatrix(const glm::dmat4& matrix)
{
    world_ = matrix;
    worldChanged();
}

zkmath::Frustum CompatibilityDevice::getFrustum()
{
    // The product is formed in double and narrowed only afterwards, so large translations in the
    // view lose less precision than with float factors.
    const glm::mat4 m(projection_ * view_);
    return zkmath::Frustum(&m[0][0]);
}

void CompatibilityDevice::getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction)
{
    pickingRay(projection3D_ * camera_.viewMatrix, x, y, width_, height_, origin, direction);
}

glm::dvec3 CompatibilityDevice::projectPoint(const glm::dvec3& point)
{
    // Unlike the picking ray, this includes world_, so the point is given in the space of the
    // world matrix last set.
    return projectToWindow(projection3D_ * camera_.viewMatrix * world_, point, width_, height_);
}

glm::vec3 CompatibilityDevice::lightAttenuation(float range)
{
    // NaN fails the first comparison too.
    const float r = range >= kMinimumLightRange ? std::min(range, kMaximumLightRange) : kMinimumLightRange;
    // A range of 10 gives (1, 1, 0.02). Without the clamp above, a range of 0 would divide by zero
    // and an infinite one would make the linear term infinite.
    return glm::vec3(1.0f, 0.1f * r, 2.0f / (r * r));
}

void CompatibilityDevice::beginScene() {}
void CompatibilityDevice::endScene() {}
void CompatibilityDevice::setLight(unsigned, const LightData&) {}
void CompatibilityDevice::setLightCount(int) {}
void CompatibilityDevice::setFog(FogMode, float*, float, float, float) {}

void CompatibilityDevice::applyCamera(const CameraDescription& camera)
{
    camera_ = camera;
    const float* p = camera.projection.params;
    switch (camera.projection.kind) {
    case PROJECTION_PERSPECTIVE:
        // The meaning of params depends on the kind: aspect, field of view, near, far here, and
        // left, right, bottom, top, near, far for the orthographic case.
        setPerspectiveProjection(p[0], p[1], p[2], p[3]);
        break;
    case PROJECTION_ORTHOGRAPHIC:
        setOrthographicProjection(p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
    default:
        break; // keep the projection in force
    }
    setViewMatrix(camera.viewMatrix);
}

void CompatibilityDevice::applyLights(const SceneDescription& scene)
{
    LightData world;
    world.type = LIGHT_DIRECTIONAL;
    const glm::vec4 black(0.0f, 0.0f, 0.0f, 1.0f);
    // A disabled world light is still sent as light 0, with black diffuse and specular, because
    // its ambient term has to stay in effect.
    world.diffuse = scene.worldLightEnabled ? glm::vec4(scene.diffuse, 1.0f) : black;
    world.specular = scene.worldLightEnabled ? glm::vec4(scene.specular, 1.0f) : black;
    world.ambient = glm::vec4(scene.ambient, 1.0f);
    world.position = glm::vec3(0.0f);
    world.direction = scene.direction;
    setLight(0, world);

    // Light 0 is the world light; a device reporting no lights gets none
    // of the positional ones (never a wrapped-around limit).
    const int limit = std::max(getDeviceCaps().lightCount - 1, 0);
    const size_t available = scene.lights ? scene.lightCount : 0;
    // With 8 device lights and 10 in the scene, limit is 7, n is 7 and the final count is 8. A
    // null light array counts as empty.
    const int n = static_cast<int>(std::min(available, static_cast<size_t>(limit)));
    for (int i = 1; i <= n; ++i) {
        const PositionalLight& source = scene.lights[i - 1];
        LightData light;
        light.type = source.cutoff < kSpotCutoffLimit ? LIGHT_SPOT : LIGHT_POINT;
        light.diffuse = glm::vec4(source.color, 1.0f);
        light.specular = light.diffuse;
        // Scene ambient comes from light 0 alone; positional lights must not add to it.
        light.ambient = glm::vec4(0.0f);
        light.position = source.position;
        light.direction = source.direction;
        light.range = source.range;
        light.cutoff = source.cutoff;
        setLight(static_cast<unsigned>(i), light);
    }
    setLightCount(n + 1);
}

bool CompatibilityDevice::renderFrame(const SceneDescription& scene, IRenderHandler* handler)
{
    clear();
    if (handler) {
        applyCamera(scene.camera);
        // Must follow applyCamera, since getFrustum reads the projection and view in force.
        const zkmath::Frustum frustum = getFrustum();
        handler->updateScene(frustum);
        applyLights(scene);
        float fogColor[4] = {scene.fogColor.r, scene.fogColor.g, scene.fogColor.b, 1.0f};
        setFog(static_cast<FogMode>(scene.fogMode), fogColor, scene.fogDensity, scene.fogStart, scene.fogEnd);
        beginScene();
        handler->renderOpaqueDeferred(this);
        handler->renderOpaqueForward(this);
        // Without its translation the view keeps the background centred on the eye. The depth mode
        // and the full view are put back before the transparencies, which need the real camera
        // position.
        setViewMatrix(viewWithoutTranslation(scene.camera.viewMatrix));
        setDepthMode(true, false);
        handler->renderBackground(this);
        setDepthMode(true, true);
        setViewMatrix(scene.camera.viewMatrix);
        handler->renderTransparencies(this);
        handler->render2D(this);
        endScene();
    }
    // Without a handler the frame is just cleared and presented, and still counts as rendered.
    present();
    return true;
}

} // namespace zkdeviceinterface
