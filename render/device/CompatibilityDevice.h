#pragma once
// Base of the devices with a fixed-function style of state (fixed-function
// and per-pixel-lit OpenGL, OpenGL ES 2 style). It owns the frame order and
// turns the scene record into clear / projection / view / light / fog calls;
// the back ends only supply those lower-level operations.

#include "render/device/Device.h"

namespace zkdeviceinterface {

class CompatibilityDevice : public Device {
public:
    using FogMode = zkdeviceinterface::FogMode;
    using enum zkdeviceinterface::FogMode;

    // A positional light is a spot light below this cutoff (just under pi,
    // so that cutoffs of pi and 2 pi are points).
    static constexpr float kSpotCutoffLimit = 3.1405928f;

    // Constant, linear and quadratic attenuation of a positional light:
    // (1, 0.1 x range, 2 / range^2). A range below kMinimumLightRange (0,
    // negative or not a number) counts as that minimum, so the terms stay
    // finite and the light still reaches its own position; a larger range
    // than kMaximumLightRange (infinity included) counts as that maximum.
    static constexpr float kMinimumLightRange = 1e-3f;
    static constexpr float kMaximumLightRange = 1e6f;
    static glm::vec3 lightAttenuation(float range);

    // --- Device operations implemented here (render thread) ---------------
    void resize(int width, int height) override;
    void set2DProjection() override;
    void set3DProjection() override;
    bool renderFrame(const SceneDescription& scene, IRenderHandler* handler) override;
    // The camera matrices live here, so that every back end on this base
    // culls, picks and projects the same way; a back end only sends them to
    // its GL state (the hooks below).
    void setWorldMatrix(const glm::dmat4& matrix) override;
    glm::dmat4 getWorldMatrix() const override { return world_; }
    // From the projection and view in force.
    zkmath::Frustum getFrustum() override;
    // Picking and projecting use the camera, also between frames, when the
    // overlay pass has left its pixel projection and identity view in force.
    void getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction) override;
    glm::dvec3 projectPoint(const glm::dvec3& point) override;

    // --- lower-level operations of the back ends, in slot order ------------
    virtual void clear() = 0;
    virtual void beginScene();
    virtual void endScene();
    virtual void present() = 0;
    // The camera's projection (remembered for picking and projecting).
    virtual void setPerspectiveProjection(float aspect, float fovY, float nearDistance, float farDistance);
    virtual void setOrthographicProjection(float left, float right, float bottom, float top, float nearDistance,
                                           float farDistance);
    // Pixels from the top left, z kept; not remembered as the camera's.
    virtual void set2DProjection(int width, int height);
    virtual void setViewMatrix(const glm::dmat4& matrix);
    virtual void setLight(unsigned index, const LightData& light);
    virtual void setLightCount(int count);
    virtual void setFog(FogMode mode, float* rgba, float density, float start, float end);

    int width() const { return width_; }
    int height() const { return height_; }
    // The camera applied last (the frame's, or set3DProjection's).
    const CameraDescription& camera() const { return camera_; }
    const glm::dmat4& viewMatrix() const { return view_; }
    // What the back end draws with (the overlay's pixel projection too).
    const glm::dmat4& projectionMatrix() const { return projection_; }

protected:
    CompatibilityDevice() = default;
    ~CompatibilityDevice() = default;

    // The matrices changed: the back end sends them to its GL state.
    virtual void projectionChanged() {}
    virtual void viewChanged() {}
    virtual void worldChanged() {}

    // Projection by kind, then the view matrix; remembered for set3DProjection.
    void applyCamera(const CameraDescription& camera);
    // World light as light 0, then as many positional lights as the device
    // can use, nearest first; then the count.
    void applyLights(const SceneDescription& scene);

private:
    int width_ = 0;
    int height_ = 0;
    CameraDescription camera_;
    glm::dmat4 projection_{1.0};   // in force
    glm::dmat4 projection3D_{1.0}; // the camera's
    glm::dmat4 view_{1.0};
    glm::dmat4 world_{1.0};
};

} // namespace zkdeviceinterface
