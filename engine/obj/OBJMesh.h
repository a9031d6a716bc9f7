#pragma once
// zk::engine::OBJMesh: the mesh of an object whose model is an OBJ file.
// It draws the shared render data and holds, per object and per group, the
// appearance that action commands change: material, colour, opacity and
// the colour, opacity, normal and specular textures. Part selectors: empty
// for every group, otherwise the groups whose OBJ group name equals the
// selector exactly (digits are a name like any other). Mask textures and
// locks are not kept by this kind.
//
// Threads: made on a loader thread (the texture loader is called there);
// then used under the owning object's mutex; drawn and destroyed on the
// render thread. No lock of its own.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/mesh/Mesh.h"
#include "engine/obj/OBJRenderData.h"

namespace zk::engine {

class OBJMesh final : public CMesh {
public:
    // Returns the texture of that name (sRGB or linear), or null for none.
    using TextureLoader =
        std::function<std::shared_ptr<Texture>(zkdeviceinterface::Device* device, const std::string& name, bool sRGB)>;

    struct Group {
        int firstIndex = 0;
        int indexCount = 0;
        zkdeviceinterface::Material material;
        TexturePtr colorTexture;
        TexturePtr opacityTexture;
        TexturePtr normalMap;
        TexturePtr specularMap;
        std::string name;
        float ambientFactor = 0.0f;
        float diffuseFactor = 0.0f;
        glm::vec3 color{1.0f};
    };

    // The loader is used only while constructing.
    OBJMesh(std::shared_ptr<OBJRenderData> data, const TextureLoader& textureLoader);

    // The material an MTL material stands for, by its illumination model.
    static zkdeviceinterface::Material convertMaterial(const MTLMaterial& material);

    void render() override;
    // The placeholder first, then the model.
    void renderDesignMode() override;
    bool isTriangleMesh() const override { return true; }
    // The shared vertices and their 16-bit indices; for models of several
    // chunks the triangles' corner positions (stride 12) without indices.
    unsigned int getVertexCount() const override;
    const float* getVertices(int& stride) const override;
    unsigned int getIndexCount() const override;
    const std::uint16_t* getIndices() const override;
    void setTexture(TexturePtr texture, const std::string& selector) override;
    void setNormalMap(TexturePtr map, const std::string& selector) override;
    void setSpecularMap(TexturePtr map, const std::string& selector) override;
    void setAmbient(float factor, const std::string& selector) override;
    void setDiffuse(float factor, const std::string& selector) override;
    void setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector) override;
    void setOpacity(float opacity, const std::string& selector) override;
    // The alpha byte and the second flag are not used.
    void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint, bool second,
                  const std::string& selector) override;
    bool hasTransparentParts() const override;
    BoundingBox boundingBox() const override;

    const std::vector<Group>& groups() const { return groups_; }
    const std::shared_ptr<OBJRenderData>& data() const { return data_; }

private:
    template <typename Change>
    void forSelected(const std::string& selector, Change change);
    // Draws indices [first, first + count), chunk by chunk.
    void drawRange(std::uint32_t first, std::uint32_t count);
    bool chunked() const;

    std::shared_ptr<OBJRenderData> data_;
    std::vector<Group> groups_;
};

} // namespace zk::engine
