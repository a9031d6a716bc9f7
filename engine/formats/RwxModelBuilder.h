#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/formats/PolygonSplitter.h"
#include "engine/formats/RwxModel.h"

namespace zkmodelio {

// Turns the command stream of an RWX text into a clump tree (rwx::Model).
// It keeps the modelling state of the language: current clump, prototype
// blocks, transform stack, current material with its stack and the prelight
// colour. Every error goes to the error handler as one message, and the
// command is skipped; nothing is thrown. Used on the thread that reads the
// model (a loader thread); one builder per model.
class RwxModelBuilder {
public:
    using ErrorHandler = std::function<void(const std::string&)>;

    RwxModelBuilder();
    RwxModelBuilder(const RwxModelBuilder&) = delete;
    RwxModelBuilder& operator=(const RwxModelBuilder&) = delete;

    void setErrorHandler(ErrorHandler handler);
    const rwx::Model& model() const { return model_; }

    // Geometry
    void setPrelightColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    void addVertex(float x, float y, float z, float u, float v);
    void addTriangle(const int* indices, int tag);
    void addQuad(const int* indices, int tag);
    void addPolygon(int count, const int* indices, int tag);
    void setTag(int tag);

    // Materials
    void setColor(float red, float green, float blue);
    void setOpacity(float opacity);
    void setAmbient(float ambient);
    void setDiffuse(float diffuse);
    void setSpecular(float specular);
    void setSurface(float ambient, float diffuse, float specular);
    void setTextures(const std::string& texture, const std::string& mask, const std::string& normalMap,
                     const std::string& specularMap);
    void setLightSampling(const std::string& mode);
    void setGeometrySampling(const std::string& mode);
    void addMaterialMode(const std::string& mode);
    void removeMaterialMode(const std::string& mode);
    void setMaterialMode(const std::string& mode);

    // Transforms
    void setIdentity();
    void translate(float x, float y, float z);
    void scale(float x, float y, float z);
    void rotate(float x, float y, float z, float radians);
    void transform(const glm::mat4& matrix);
    void beginTransform();
    void endTransform();

    // Blocks
    void beginClump();
    void endClump();
    void beginProto(const std::string& name);
    void endProto();
    void addProtoInstance(const std::string& name);
    void addProtoInstanceGeometry(const std::string& name);

private:
    enum TransformType : std::uint8_t {
        kTransformBottom = 0,
        kTransformClump = 1,
        kTransformBlock = 2,
        kTransformProto = 3
    };
    enum MaterialType : std::uint8_t { kMaterialBottom = 0, kMaterialClump = 2, kMaterialProto = 3 };
    struct TransformStackItem {
        glm::mat4 matrix;
        TransformType type;
    };
    struct MaterialStackItem {
        int material;
        MaterialType type;
    };
    // Limits whose first breach is reported once per model.
    enum class Limit : unsigned { Vertices, Triangles, Materials, Clumps, Instances, Depth, TransformDepth, Name };

    void addTriangle(const rwx::Triangle& triangle, int tag);
    const rwx::Material& current() const { return model_.materials[static_cast<std::size_t>(currentMaterial_)]; }
    void setMaterial(const rwx::Material& material);
    // A new material differing from the current one in this value alone,
    // unless the value is (nearly) the same already.
    void changeMaterial(float rwx::Material::*field, float value);
    void pushTransform(TransformType type);
    bool popTransform(TransformType type);
    void pushMaterial(MaterialType type);
    bool popMaterial(MaterialType type);
    bool vertexIndexValid(int number) const;
    bool admitBlock(std::size_t& ignored);
    // Inside a refused clump or prototype block, whose content is dropped.
    bool skipping() const { return ignoredClumps_ + ignoredProtos_ > 0; }
    bool admitName(const std::string& name);
    void reportLimit(Limit limit, const char* message);
    void report(const std::string& message) const;

    rwx::Model model_;
    rwx::Clump* currentClump_ = nullptr;
    int protoDepth_ = 0; // open prototype blocks; nested definitions are kept
    int currentMaterial_ = 0;
    std::vector<TransformStackItem> transformStack_;
    std::vector<MaterialStackItem> materialStack_;
    std::vector<rwx::Clump*> clumpStack_;
    bool wireframe_ = false;
    PolygonSplitter splitter_;
    std::vector<int> tessellatorOutput_;
    ErrorHandler errorHandler_;

    // Bookkeeping for the limits (RwxLimits.h).
    std::size_t vertexCount_ = 0;
    std::size_t triangleCount_ = 0;
    std::size_t clumpCount_ = 1;
    std::size_t instanceCount_ = 0;
    std::size_t ignoredClumps_ = 0;     // refused clump blocks still open (and any inside them)
    std::size_t ignoredProtos_ = 0;     // refused prototype blocks still open (and any inside them)
    std::size_t ignoredTransforms_ = 0; // refused transform blocks still open
    unsigned reportedLimits_ = 0;
};

} // namespace zkmodelio
