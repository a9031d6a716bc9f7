#pragma once
// CRWXMesh: the drawable of an RWX model. Every object that shows a model
// shares its CRWXData (vertices, groups, one vertex buffer) and has its own
// CRWXMesh with its own copy of the groups, so that action commands can
// recolour, retexture, relight or lock the parts of one object only.
//
// Part selectors (PartSelector.h): empty selects every group; a decimal
// number selects the groups whose own tag or whose clump's tag equals it;
// any other text selects nothing. Locked groups ignore the texture, mask
// and colour setters; every other setter changes them as well.
//
// Threads: made on a loader thread (the texture loader is called there);
// then used by one thread at a time under the owning object's mutex; drawn
// and destroyed on the render thread. No lock of its own.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/mesh/Mesh.h"
#include "engine/rwx/RWXData.h"

namespace zk::engine {
class PartSelector;
}

class CRWXMesh : public CMesh {
public:
    // Returns the texture of that name (sRGB or linear), or null for none.
    using TextureLoader = std::function<std::shared_ptr<zk::engine::Texture>(zkdeviceinterface::Device* device,
                                                                             const std::string& name, bool sRGB)>;

    // The loader is used only while constructing.
    CRWXMesh(std::shared_ptr<CRWXData> data, const TextureLoader& textureLoader);
    ~CRWXMesh() override;

    void render() override;
    bool isTriangleMesh() const override { return true; }
    unsigned int getVertexCount() const override;
    // The model's 52-byte records, three per triangle (not indexed).
    const float* getVertices(int& stride) const override;
    void setMatCapMaterial(TexturePtr matcap, TexturePtr normalMap, const std::string& selector) override;
    void setTexture(TexturePtr texture, const std::string& selector) override;
    void setMaskTexture(TexturePtr mask, const std::string& selector) override;
    void setMaterialLocked(bool locked, const std::string& selector) override;
    void setNormalMap(TexturePtr map, const std::string& selector) override;
    void setSpecularMap(TexturePtr map, const std::string& selector) override;
    void setAmbient(float factor, const std::string& selector) override;
    void setDiffuse(float factor, const std::string& selector) override;
    void setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector) override;
    // opacity = the model's opacity of the group x factor.
    void setOpacity(float factor, const std::string& selector) override;
    bool isFacer() const override;
    void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint, bool second,
                  const std::string& selector) override;
    bool hasTransparentParts() const override;
    // "rwxdescription": writes the groups to the log as info lines.
    bool meshCommand(const std::string& command, const std::string& arguments) override;
    unsigned int getGroupCount() const override { return groupCount_; }
    TexturePtr getTexture(unsigned int group) const override;
    BoundingBox boundingBox() const override;

    // The group's current appearance (index below getGroupCount()).
    const CRWXGroup& group(unsigned int index) const { return groups_[index]; }
    // True when the groups live in their own allocation (more than three).
    bool groupsAllocated() const { return groups_ != inlineGroups_.data(); }

protected:
    static constexpr unsigned int kInlineGroups = 3;

    // A mesh without data and three default groups: the base of meshes that
    // are filled by copying (animated meshes).
    CRWXMesh();
    // Copies the data reference, the radius and every group (textures as
    // shared references, colours, factors, locks, modes).
    CRWXMesh(const CRWXMesh& other);
    CRWXMesh& operator=(const CRWXMesh&) = delete;

    // Render thread: binds the model's buffer unless it is bound; false
    // when there is nothing to draw with (no data, no buffer, bind failed).
    bool bindModelBuffer();
    // Sets the device state of one group's material.
    void setGroupMaterial(const CRWXGroup& group);
    void drawGroup(const CRWXGroup& group);

    const std::shared_ptr<CRWXData>& data() const { return data_; }
    CRWXGroup* groups() { return groups_; }

private:
    void allocateGroups(unsigned int count);
    void copyGroups(const TextureLoader& textureLoader);
    // Calls change(group) for every selected group; lockable setters skip
    // locked groups.
    template <typename Change>
    void forSelected(const std::string& selector, bool skipLocked, Change change);
    bool selects(const CRWXGroup& group, const zk::engine::PartSelector& selector) const;
    std::uint8_t renderModeFor(const CRWXGroup& group) const;
    float modelOpacity(const CRWXGroup& group) const;

    std::shared_ptr<CRWXData> data_;
    unsigned int groupCount_ = 0;
    CRWXGroup* groups_ = nullptr; // inlineGroups_ or allocatedGroups_
    std::array<CRWXGroup, kInlineGroups> inlineGroups_;
    std::unique_ptr<CRWXGroup[]> allocatedGroups_;
};
