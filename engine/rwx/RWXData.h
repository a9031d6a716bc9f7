#pragma once
// CRWXData: the device-side data of one RWX model, shared (by shared
// pointer) by every RWX mesh of every object that shows the model: the
// triangle vertices, the material groups with gamma-decoded colours, the
// clump records for joint animation and one vertex buffer.
// CRWXGroup: the appearance of one group inside one mesh.
//
// Threads: made on a loader thread right after the reader; afterwards only
// read, except that the vertex buffer is made by the first draw on the
// render thread when the device does not allow making it at load time
// (capability 43). The buffer is released on the render thread: through
// the release queue when one is given, else where the last owner lets go.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/formats/RWXLoader.h"
#include "engine/rwx/RwxVertexLayout.h"
#include "objectpath/textures/RenderTaskQueue.h"
#include "objectpath/textures/Texture.h"
#include "render/device/Device.h"

class CRWXData {
public:
    // One material group of the model: the reader's group with its
    // triangle range turned into a vertex range and its colour decoded.
    struct Group {
        int firstVertex = 0; // first triangle x 3
        int vertexCount = 0; // triangle count x 3
        float red = 0.0f;    // model colour raised to the device's gamma
        float green = 0.0f;
        float blue = 0.0f;
        float opacity = 1.0f;
        float ambient = 1.0f;
        float diffuse = 1.0f;
        float specular = 0.0f;
        int clump = 0; // index into clumpInfos()
        int tag = 0;
        std::string texture;
        std::string mask;
        std::string normalMap;
        std::string specularMap;
    };

    // loader may be null (an empty model). releaseQueue: where the vertex
    // buffer's release goes when the last owner is not on the render thread.
    CRWXData(const CRWXLoader* loader, zkdeviceinterface::Device* device,
             std::shared_ptr<zk::engine::IRenderTaskQueue> releaseQueue = nullptr);
    ~CRWXData();
    CRWXData(const CRWXData&) = delete;
    CRWXData& operator=(const CRWXData&) = delete;

    // Render thread (or any thread on devices with capability 43): the
    // vertex buffer, made first when there is none; null while the device
    // refuses it (the next call tries again).
    zkdeviceinterface::Buffer* getVertexBuffer();
    // Makes the vertex buffer in this model's layout, replacing any earlier
    // one. Nothing for a model without vertices.
    void createVertexBuffer();

    zkdeviceinterface::Device* device() const { return device_; }
    bool isFacer() const { return facer_; }
    // Some vertex has a non-zero red, green or blue prelight byte.
    bool hasVertexColors() const { return vertexColors_; }
    // The buffer layout, fixed at construction; the meshes choose their
    // render modes from it (rwxRenderMode).
    const zk::engine::RwxVertexLayout& layout() const { return layout_; }
    std::uint16_t vertexStride() const { return layout_.stride; }
    float boundingRadius() const { return boundingRadius_; }
    const glm::vec3& boundingBoxMin() const { return boxMin_; }
    const glm::vec3& boundingBoxMax() const { return boxMax_; }
    unsigned int vertexCount() const { return static_cast<unsigned int>(vertices_.size()); }
    // Three 52-byte records per triangle (the reader's layout).
    const rwx_array_vertex* vertices() const { return vertices_.empty() ? nullptr : vertices_.data(); }
    unsigned int groupCount() const { return static_cast<unsigned int>(groups_.size()); }
    const Group& group(unsigned int index) const { return groups_[index]; }
    const std::vector<zkmodelio::RwxClumpInfo>& clumpInfos() const { return clumpInfos_; }
    // The tag of the clump a group belongs to (0 for an index out of range).
    int clumpTag(int clump) const;

private:
    using BufferPtr = zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>;

    void releaseBuffer(BufferPtr buffer);

    zkdeviceinterface::Device* device_;
    std::shared_ptr<zk::engine::IRenderTaskQueue> releaseQueue_;
    bool facer_ = false;
    bool vertexColors_ = false;
    zk::engine::RwxVertexLayout layout_;
    float boundingRadius_ = 0.0f;
    glm::vec3 boxMin_{0.0f};
    glm::vec3 boxMax_{0.0f};
    std::vector<rwx_array_vertex> vertices_;
    std::vector<Group> groups_;
    std::vector<zkmodelio::RwxClumpInfo> clumpInfos_;
    BufferPtr vertexBuffer_;
};

// The appearance of one group inside one mesh; the RWX mesh fills every
// field from the model when it makes the group.
class CRWXGroup {
public:
    enum MaterialMode : std::uint8_t {
        MATERIAL_STANDARD = 0,
        MATERIAL_MATCAP = 1,
    };

    void setAmbient(float value) { ambient = value; }
    void setDiffuse(float value) { diffuse = value; }
    void setOpacity(float value) { opacity = value; }
    void setColor(float r, float g, float b, bool tint)
    {
        red = r;
        green = g;
        blue = b;
        colorOverride = tint;
    }
    float getOpacity() const { return opacity; }

    int firstVertex = 0;
    int vertexCount = 0;
    int dataGroup = 0; // index of the group's record in CRWXData
    std::uint8_t renderMode = zkdeviceinterface::Device::RM_DEFAULT;
    std::uint8_t materialMode = MATERIAL_STANDARD;
    bool colorOverride = false;                   // the colour tints the texture
    bool locked = false;                          // texture, mask and colour setters skip the group
    std::shared_ptr<zk::engine::Texture> texture; // the matcap in matcap mode
    std::shared_ptr<zk::engine::Texture> mask;
    std::shared_ptr<zk::engine::Texture> normalMap; // the matcap's normal map in matcap mode
    std::shared_ptr<zk::engine::Texture> specularMap;
    float ambient = 0.25f;
    float diffuse = 1.0f;
    float specular = 0.0f;         // used when drawn without a texture
    float texturedSpecular = 0.0f; // used when drawn with a texture
    float specularAlpha = 0.0f;
    float shininess = 0.0f;
    float red = 1.0f; // linear (gamma-decoded)
    float green = 1.0f;
    float blue = 1.0f;
    float opacity = 0.0f;
};
