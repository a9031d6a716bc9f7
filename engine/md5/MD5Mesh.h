#pragma once
// MD5Mesh: the drawable of a skinned MD5 model. createRenderData turns a
// read MD5MeshLoader into the device-neutral description and asks the
// device for render data (GPU skinning), falling back to skinning on the
// CPU (SoftwareMD5RenderData). The render data is shared by every mesh of
// one model; each mesh has its own instance, pose, textures, colours and
// material, and takes its pose from an animator. File units are scaled by
// 0.001 into world units (skinning matrices, radius, bounding box).
//
// Part selectors: setTexture and setColor address the groups whose
// material (the mesh block's shader name) equals the selector exactly, or
// every group for the empty selector; the material setters (ambient,
// diffuse, specular, opacity) change the whole mesh.
//
// Threads: made (and createRenderData run) on a loader thread without any
// device call; setAnimator and loadAnimation on loader threads under the
// owning object's mutex; render, renderDesignMode and destruction on the
// render thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/md5/MD5Animator.h"
#include "engine/mesh/Mesh.h"
#include "engine/modelmaterial/ModelMaterial.h"
#include "render/device/Device.h"

namespace zk::engine {

class MD5AnimationLoader;
class MD5MeshLoader;

class MD5Mesh : public CMesh {
public:
    // File units to world units.
    static constexpr float kModelScale = 0.001f;
    static constexpr float kDefaultAmbient = 0.5f;
    static constexpr float kDefaultDiffuse = 0.5f;

    // The render data of a successfully loaded model; the caller owns it
    // (a shared pointer with the device-object deleter). Never null: the
    // device's own, or else skinning on the CPU. Loader thread.
    static zkdeviceinterface::IMD5RenderData* createRenderData(zkdeviceinterface::Device* device,
                                                               const MD5MeshLoader* loader);

    explicit MD5Mesh(const std::shared_ptr<zkdeviceinterface::IMD5RenderData>& renderData);
    ~MD5Mesh() override;

    // The render data, whose skeleton new animators bind to.
    zkdeviceinterface::IMD5RenderData* data() const { return renderData_.get(); }
    void setAnimator(std::shared_ptr<IMD5Animator> animator) { animator_ = std::move(animator); }
    const std::shared_ptr<IMD5Animator>& animator() const { return animator_; }
    // Plays the loader's animation on this mesh's skeleton (joints matched by name).
    void loadAnimation(const MD5AnimationLoader* loader);
    void loadAnimation(const MD5AnimationLoader& loader) { loadAnimation(&loader); }
    // Sets the instance up (render thread).
    void setup();
    // Hands the animator's pose to the instance as skinning matrices.
    void updatePose();

    void render() override;
    void renderDesignMode() override;
    void setTexture(TexturePtr texture, const std::string& selector) override;
    void setAmbient(float factor, const std::string& selector) override;
    void setDiffuse(float factor, const std::string& selector) override;
    void setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector) override;
    void setOpacity(float opacity, const std::string& selector) override;
    // The colour tints the selected groups; without tint their textures go.
    void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint, bool second,
                  const std::string& selector) override;
    bool hasTransparentParts() const override;
    unsigned int getGroupCount() const override { return static_cast<unsigned int>(groups_.size()); }
    TexturePtr getTexture(unsigned int group) const override;
    BoundingBox boundingBox() const override;

    // The skinning matrices last handed to the instance.
    const std::vector<glm::mat4>& poseMatrices() const { return poseMatrices_; }
    const ModelMaterial& material() const { return material_; }
    bool ready() const { return ready_; }

private:
    struct Group {
        zkdeviceinterface::MD5DataDescription::Group record;
        TexturePtr texture;
        glm::vec3 colour{1.0f};
    };

    template <typename Change>
    void forSelected(const std::string& selector, Change change);

    zkdeviceinterface::Device* device_ = nullptr;
    // Declared before the instance: the instance is released first.
    std::shared_ptr<zkdeviceinterface::IMD5RenderData> renderData_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::IMD5Instance> instance_;
    std::vector<glm::mat4> inverseBindPoses_;
    std::vector<glm::mat4> poseMatrices_;
    std::vector<Group> groups_;
    ModelMaterial material_{kDefaultAmbient, kDefaultDiffuse};
    std::shared_ptr<IMD5Animator> animator_;
    bool ready_ = false;
};

} // namespace zk::engine
