#pragma once
// CMD2Mesh: the drawable of a model in the MD2 key-frame format. The
// constructor reads the file (CMD2Mesh::Loader) and keeps the key frames
// as the file packs them, four bytes a vertex; each draw decodes the two
// neighbouring frames of the played range into world units (the file's z
// made the up axis, x mirrored, units shrunk a hundredfold), blends them on
// the CPU and writes one dynamic vertex buffer, three vertices per triangle
// (winding reversed). Decoding a frame costs about what blending it does,
// and the packed frames take a sixth of the memory of decoded ones, which
// matters because MD2 models are not shared: each object reads its own copy.
//
// Part selectors are ignored: the setters change the whole model.
//
// Threads: constructed on a loader thread (reading only, no device call);
// then used under the owning object's mutex; render and destruction on the
// render thread (the first render makes the vertex buffer).

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/formats/MD2Loader.h"
#include "engine/mesh/Mesh.h"
#include "engine/modelmaterial/ModelMaterial.h"
#include "render/device/Device.h"

class CMD2Mesh : public CMesh {
public:
    using Loader = zk::engine::md2::MD2Loader;

    // One drawn vertex: the layout of VF_V3F_N3F_T2F.
    struct SArrayVertex {
        float position[3];
        float normal[3];
        float texCoord[2];
    };
    static constexpr int kVertexStride = 32;
    static constexpr float kModelScale = 0.01f;
    static constexpr float kDefaultFrameRate = 10.0f;
    static constexpr float kDefaultAmbient = 0.5f;
    static constexpr float kDefaultDiffuse = 0.8f;

    // Reads and decodes the model; a stream that is not a usable MD2 file
    // gives a mesh that stays invalid and draws nothing.
    CMD2Mesh(std::istream& input, zkdeviceinterface::Device* device);
    ~CMD2Mesh() override;

    void render() override;
    bool isTriangleMesh() const override { return true; }
    unsigned int getVertexCount() const override { return static_cast<unsigned int>(vertexCount_); }
    // Frame 0, stride 32 (position first); null when reading failed.
    const float* getVertices(int& stride) const override;
    void setTexture(TexturePtr texture, const std::string& selector) override;
    void setAmbient(float factor, const std::string& selector) override;
    void setDiffuse(float factor, const std::string& selector) override;
    void setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector) override;
    void setOpacity(float opacity, const std::string& selector) override;
    // The colour tints the model; without tint its texture goes.
    void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint, bool second,
                  const std::string& selector) override;
    bool hasTransparentParts() const override;
    // "animation a b": play frames a to b (each end kept when out of range);
    // "framerate r": frames per second. Always false.
    bool meshCommand(const std::string& command, const std::string& arguments) override;
    unsigned int getGroupCount() const override { return valid_ ? 1u : 0u; }
    TexturePtr getTexture(unsigned int group) const override;

    bool valid() const { return valid_; }
    int frameCount() const { return frameCount_; }
    int firstFrame() const { return firstFrame_; }
    int lastFrame() const { return lastFrame_; }
    float frameRate() const { return frameRate_; }
    // Current position in frames.
    double time() const { return time_; }
    // The vertices of the last draw.
    const std::vector<SArrayVertex>& blendBuffer() const { return blend_; }
    const zk::engine::ModelMaterial& material() const { return material_; }
    glm::vec3 color() const { return colour_; }

private:
    // A decoded key-frame vertex.
    struct KeyVertex {
        glm::vec3 position;
        glm::vec3 normal;
    };

    void decode(Loader& loader);
    // Key vertex v of frame f in world units.
    KeyVertex keyVertex(std::size_t frame, std::size_t vertex) const;
    // Blends frames f0 and f1 by t into the blend buffer.
    void blendFrames(int f0, int f1, float t);
    // Advances the time and picks the frames to blend.
    void advance(int& f0, int& f1, float& t);
    void upload();

    zkdeviceinterface::Device* device_;
    zk::engine::ModelMaterial material_{kDefaultAmbient, kDefaultDiffuse};
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertexBuffer_;
    TexturePtr texture_;
    glm::vec3 colour_{1.0f};
    int vertexCount_ = 0; // three per triangle
    int frameCount_ = 0;
    std::size_t keyVertexCount_ = 0; // vertices per key frame in the file
    std::vector<zk::engine::md2::KeyFrame> frames_;
    std::vector<zk::engine::md2::PackedVertex> packed_; // frame after frame
    std::vector<std::uint32_t> cornerKeys_;             // the key vertex of each drawn vertex
    std::vector<SArrayVertex> frame0_;
    std::vector<KeyVertex> blendedKeys_;
    std::vector<SArrayVertex> blend_;
    double time_ = 0.0;
    float frameRate_ = kDefaultFrameRate;
    int firstFrame_ = 0;
    int lastFrame_ = 0;
    bool valid_ = false;
};
