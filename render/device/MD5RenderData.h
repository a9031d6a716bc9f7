#pragma once
// Device-side skinned MD5 models: the description the engine fills from a
// model, the shared per-model render data and its posed instances.

#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

namespace zkdeviceinterface {

class Device;

// Describes one MD5 model for createMD5RenderData. Owns nothing: the arrays
// are valid only during that call and implementations copy what they keep.
struct MD5DataDescription {
    // Uploaded unchanged as the vertex buffer of GPU implementations.
    struct Vertex {
        float position[3]; // bind pose, file units
        float normal[3];   // unit bind-pose normal
        float texCoord[2];
        float tangent[4];        // not filled by the MD5 mesh
        float weights[4];        // largest first, summing to 1 (all 0 without weights)
        uint8_t jointIndices[4]; // 0 where the weight is unused
    };

    struct Group {
        uint64_t firstIndex; // first index in `indices`
        uint64_t baseVertex; // first vertex in `vertices`; the group's indices count from it
        uint16_t triangleCount;
        char material[64]; // zero-terminated, at most 63 characters
    };

    struct Joint {
        glm::mat4 inverseBindPose; // column-major, file units
        char name[64];             // zero-terminated, cut to 63 characters
    };

    static constexpr size_t NAME_CAPACITY = 64;

    int32_t numGroups = 0;
    int32_t numJoints = 0;
    int32_t numVertices = 0;
    int32_t numIndices = 0;
    const Group* groups = nullptr;
    const Joint* joints = nullptr;
    const Vertex* vertices = nullptr;
    const uint16_t* indices = nullptr;
    float radius = 0.0f; // world units (file units x 0.001)
    float boundingBoxMin[3] = {0, 0, 0};
    float boundingBoxMax[3] = {0, 0, 0};
};

static_assert(sizeof(MD5DataDescription::Vertex) == 68, "MD5 vertex layout is fixed");
static_assert(offsetof(MD5DataDescription::Vertex, normal) == 12);
static_assert(offsetof(MD5DataDescription::Vertex, texCoord) == 24);
static_assert(offsetof(MD5DataDescription::Vertex, tangent) == 32);
static_assert(offsetof(MD5DataDescription::Vertex, weights) == 48);
static_assert(offsetof(MD5DataDescription::Vertex, jointIndices) == 64);

// Copies text into a fixed name field of the description: cut to 63
// characters and always zero-terminated.
void copyMD5Name(char (&destination)[MD5DataDescription::NAME_CAPACITY], const char* text);

class IMD5Instance;

// Immutable per-model data on one device, shared by every mesh of the model.
// May be created and released on a loader thread as long as no instance
// has drawn it; such work must not touch the graphics API.
class IMD5RenderData {
public:
    virtual ~IMD5RenderData() = default;
    virtual void release() = 0;
    // The caller owns the instance and releases it before the render data.
    virtual IMD5Instance* createInstance() = 0;
    virtual Device* device() = 0;
    virtual const MD5DataDescription::Group* groups() const = 0;
    virtual const MD5DataDescription::Joint* joints() const = 0;
    virtual uint64_t numGroups() const = 0;
    virtual uint64_t numJoints() const = 0;
    virtual float radius() const = 0;
    virtual glm::vec3 boundingBoxMin() const = 0;
    virtual glm::vec3 boundingBoxMax() const = 0;
};

// One posed copy of a render data.
class IMD5Instance {
public:
    virtual ~IMD5Instance() = default;
    virtual void release() = 0;
    // Creates the device resources; render thread, once, before renderMesh.
    virtual void setup() = 0;
    // One skinning matrix per joint, in joint order; count == numJoints().
    virtual void setPose(glm::mat4* matrices, unsigned count) = 0;
    // Draws one group as a triangle list with the current material (render thread).
    virtual void renderMesh(unsigned group) = 0;
};

} // namespace zkdeviceinterface
