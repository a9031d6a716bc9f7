/*
 * Applies RWX modelling commands, one call each, to the clump tree in model_. Calls act on shared
 * state: currentClump_, the top of transformStack_ and the material at currentMaterial_, so their
 * order matters. Vertices are transformed as they are added and faces name them by number within
 * the clump, so a face must follow its vertices. Clump and prototype blocks switch currentClump_
 * and push both stacks, so their transforms and materials end with them. Materials are appended,
 * not edited, because triangle ranges refer to them by index.
 */
#include "engine/formats/RwxModelBuilder.h"

#include <array>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec4.hpp>

#include "engine/formats/RwxLimits.h"

namespace zkmodelio {

namespace {

// Size of the two local arrays in addPolygon, so raising it costs stack space for each polygon.
constexpr int kBuilderMaxPolygonCorners = 256;
// Material values closer than this count as unchanged.
constexpr float kMaterialEpsilon = 0.00001f;

// The negated comparison makes NaN count as different, even from NaN. 0.5 against 0.500001 is
// unchanged, 0.5 against 0.501 is a change. Since an unchanged value is not stored, small steps
// add up against the stored one until they exceed the epsilon.
bool differs(float a, float b)
{
    return !(std::fabs(a - b) < kMaterialEpsilon);
}

// "leaf" becomes "leaf.zip" and "leaf.bmp" stays as it is. An empty name stays empty, so that no
// mask does not turn into a file called ".zip".
std::string maskWithEnding(const std::string& mask)
{
    // A bare mask name refers to a zipped mask bitmap.
    if (!mask.empty() && mask.find('.') == std::string::npos)
        return mask + ".zip";
    return mask;
}

} // namespace

RwxModelBuilder::RwxModelBuilder()
{
    // Points into this very object, so a copied or moved builder would keep writing to the old
    // one's root.
    currentClump_ = &model_.root;
    // Material 0 holds the defaults and must exist before the first command, because current()
    // indexes the list without a check.
    model_.materials.emplace_back();
    transformStack_.push_back({glm::mat4(1.0f), kTransformBottom});
    // The bottom entries of both stacks are not popped, so back() is valid throughout the
    // builder's life.
    materialStack_.push_back({0, kMaterialBottom});
}

void RwxModelBuilder::setErrorHandler(ErrorHandler handler)
{
    // An empty handler is allowed; report then drops its messages.
    errorHandler_ = std::move(handler);
}

void RwxModelBuilder::report(const std::string& message) const
{
    if (errorHandler_)
        errorHandler_(message);
}

void RwxModelBuilder::reportLimit(Limit limit, const char* message)
{
    // A hostile file could hit a limit on every line; say it once.
    const unsigned bit = 1u << static_cast<unsigned>(limit);
    // Each Limit owns the bit at its enum position: Materials is 2, so its bit is 4. A new
    // enumerator must still fit into an unsigned.
    if ((reportedLimits_ & bit) == 0) {
        reportedLimits_ |= bit;
        report(message);
    }
}

// A name of exactly the maximum length passes. The caller decides what a refusal means:
// setTextures drops its command, prototypes and instances go on with a shortened name.
bool RwxModelBuilder::admitName(const std::string& name)
{
    if (name.size() <= rwx::limits::kMaxNameLength)
        return true;
    reportLimit(Limit::Name, "name too long");
    return false;
}

// ---------------------------------------------------------------- geometry

void RwxModelBuilder::setPrelightColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    if (skipping())
        return;
    // The colour belongs to the clump, so a new clump starts with zeros and the outer clump's
    // colour is in force again after the end.
    currentClump_->prelight = {red, green, blue};
}

void RwxModelBuilder::addVertex(float x, float y, float z, float u, float v)
{
    if (skipping())
        return;
    // The count covers the whole model, prototypes included, and does not go down. Once it is
    // reached, later vertices are dropped too, so the numbers of stored vertices do not shift.
    if (vertexCount_ >= rwx::limits::kMaxVertices) {
        reportLimit(Limit::Vertices, "too many vertices in model");
        return;
    }
    ++vertexCount_;
    rwx::Vertex vertex;
    // The matrix is applied here, so later transform commands leave this vertex alone. The same
    // holds for the prelight colour copied below.
    vertex.position = glm::vec3(transformStack_.back().matrix * glm::vec4(x, y, z, 1.0f));
    vertex.red = currentClump_->prelight[0];
    vertex.green = currentClump_->prelight[1];
    vertex.blue = currentClump_->prelight[2];
    vertex.u = u;
    vertex.v = v;
    currentClump_->vertices.push_back(vertex);
}

bool RwxModelBuilder::vertexIndexValid(int number) const
{
    // Vertex numbers start at 1: with 8 vertices, 1 to 8 pass and 0 or 9 fail. The lower bound is
    // tested first so that a negative number is not cast to a huge unsigned one.
    return number >= 1 && static_cast<std::size_t>(number) <= currentClump_->vertices.size();
}

void RwxModelBuilder::addTriangle(const int* indices, int tag)
{
    if (skipping())
        return;
    // In wireframe mode the triangle is dropped before its indices are looked at, so a bad index
    // goes unreported then.
    if (wireframe_)
        return;
    rwx::Triangle triangle;
    for (int i = 0; i < 3; ++i) {
        // The indices are checked before anything is stored, so a bad one leaves the model as it
        // was.
        if (!vertexIndexValid(indices[i])) {
            report("vertex index out of range in triangle command");
            return;
        }
        triangle.indices[static_cast<std::size_t>(i)] = indices[i] - 1;
    }
    addTriangle(triangle, tag);
}

void RwxModelBuilder::addQuad(const int* indices, int tag)
{
    // indices must hold four numbers; they are checked there like those of other polygons.
    addPolygon(4, indices, tag);
}

void RwxModelBuilder::addPolygon(int count, const int* indices, int tag)
{
    if (skipping())
        return;
    if (count <= 2) {
        report("polygon with invalid index count");
        return;
    }
    // Must come before the loop, which writes count entries into arrays of this fixed size.
    if (count > kBuilderMaxPolygonCorners) {
        report("polygon exceeds maximum index count");
        return;
    }
    // Not initialised; the spans below cover just the first count entries, which the loop has
    // filled.
    std::array<int, kBuilderMaxPolygonCorners> ids;
    std::array<glm::vec3, kBuilderMaxPolygonCorners> corners;
    for (int i = 0; i < count; ++i) {
        if (!vertexIndexValid(indices[i])) {
            report("vertex index out of range polygon");
            return;
        }
        const auto slot = static_cast<std::size_t>(i);
        ids[slot] = indices[i] - 1;
        corners[slot] = currentClump_->vertices[static_cast<std::size_t>(ids[slot])].position;
    }

    // A member rather than a local, so its storage is reused from polygon to polygon. It must be
    // emptied, or the loop below could add an earlier polygon's triangles again.
    tessellatorOutput_.clear();
    const auto n = static_cast<std::size_t>(count);
    if (!splitter_.split(std::span(corners.data(), n), std::span(ids.data(), n), tessellatorOutput_)) {
        report("polygon could not be split into triangles");
        return;
    }
    // The output is read as triples of 0-based vertex indices: 6 entries give triangles at 0 and
    // 3. An incomplete last triple would be skipped.
    for (std::size_t i = 0; i + 2 < tessellatorOutput_.size(); i += 3)
        addTriangle(rwx::Triangle{{tessellatorOutput_[i], tessellatorOutput_[i + 1], tessellatorOutput_[i + 2]}}, tag);
}

// Both public face paths end here, with 0-based indices already checked; this overload does not
// check them again.
void RwxModelBuilder::addTriangle(const rwx::Triangle& triangle, int tag)
{
    if (triangleCount_ >= rwx::limits::kMaxTriangles) {
        reportLimit(Limit::Triangles, "too many triangles in model");
        return;
    }
    ++triangleCount_;
    // The face tag lives in the material.
    if (tag != current().tag) {
        // Starting from tag 0, faces tagged 0, 7, 7, 0 use materials 0, 1, 1, 2. The last is a new
        // entry, since earlier materials are not searched for a match.
        rwx::Material material = current();
        material.tag = tag;
        setMaterial(material);
    }
    rwx::Clump& clump = *currentClump_;
    const int index = static_cast<int>(clump.triangles.size());
    // Ranges cover the triangles without gaps, because each triangle either extends the last range
    // or opens one at its own index. Materials 0, 0, 2 give the ranges [0, 2) and [2, 3).
    // Materials set with no triangle after them leave no range.
    clump.triangles.push_back(triangle);
    if (!clump.materialRanges.empty() && clump.materialRanges.back().material == currentMaterial_)
        ++clump.materialRanges.back().end;
    else
        clump.materialRanges.push_back({index, index + 1, currentMaterial_});
}

void RwxModelBuilder::setTag(int tag)
{
    if (skipping())
        return;
    currentClump_->tag = tag;
}

// ---------------------------------------------------------------- materials

void RwxModelBuilder::setMaterial(const rwx::Material& material)
{
    // At the limit the current material stays in force, and later triangles go on using it.
    if (model_.materials.size() >= rwx::limits::kMaxMaterials) {
        reportLimit(Limit::Materials, "too many materials in model");
        return;
    }
    model_.materials.push_back(material);
    currentMaterial_ = static_cast<int>(model_.materials.size() - 1);
    // Keeps the stack's top equal to currentMaterial_. pushMaterial copies that top, so a stale
    // one would give a nested block the wrong material to return to.
    materialStack_.back().material = currentMaterial_;
}

void RwxModelBuilder::changeMaterial(float rwx::Material::*field, float value)
{
    if (skipping())
        return;
    if (!differs(value, current().*field))
        return;
    // A copy is needed: ranges already stored may refer to the current entry, and changing it
    // would recolour their triangles.
    rwx::Material material = current();
    material.*field = value;
    setMaterial(material);
}

void RwxModelBuilder::setColor(float red, float green, float blue)
{
    if (skipping())
        return;
    // This reference points into model_.materials, which setMaterial can reallocate, so it must
    // not be used after that call.
    const rwx::Material& now = current();
    if (!differs(red, now.red) && !differs(green, now.green) && !differs(blue, now.blue))
        return;
    rwx::Material material = now;
    material.red = red;
    material.green = green;
    material.blue = blue;
    setMaterial(material);
}

void RwxModelBuilder::setOpacity(float opacity)
{
    changeMaterial(&rwx::Material::opacity, opacity);
}

void RwxModelBuilder::setAmbient(float ambient)
{
    changeMaterial(&rwx::Material::ambient, ambient);
}

void RwxModelBuilder::setDiffuse(float diffuse)
{
    changeMaterial(&rwx::Material::diffuse, diffuse);
}

void RwxModelBuilder::setSpecular(float specular)
{
    changeMaterial(&rwx::Material::specular, specular);
}

// Sets the three values in one step, so one command appends at most one material instead of up to
// three.
void RwxModelBuilder::setSurface(float ambient, float diffuse, float specular)
{
    if (skipping())
        return;
    const rwx::Material& now = current();
    if (!differs(ambient, now.ambient) && !differs(diffuse, now.diffuse) && !differs(specular, now.specular))
        return;
    rwx::Material material = now;
    material.ambient = ambient;
    material.diffuse = diffuse;
    material.specular = specular;
    setMaterial(material);
}

void RwxModelBuilder::setTextures(const std::string& texture, const std::string& mask, const std::string& normalMap,
                                  const std::string& specularMap)
{
    if (skipping())
        return;
    if (!admitName(texture) || !admitName(mask) || !admitName(normalMap) || !admitName(specularMap))
        return;
    // The ending goes on before the comparison, because the stored mask has it too; comparing the
    // bare name would see a change each time.
    const std::string maskName = maskWithEnding(mask);
    const rwx::Material& now = current();
    if (texture == now.texture && maskName == now.mask && normalMap == now.normalMap && specularMap == now.specularMap)
        return;
    rwx::Material material = now;
    material.texture = texture;
    material.mask = maskName;
    material.normalMap = normalMap;
    material.specularMap = specularMap;
    setMaterial(material);
}

void RwxModelBuilder::setLightSampling(const std::string& mode)
{
    if (skipping())
        return;
    // Modes other than "vertex" turn smooth shading off; the match is case-sensitive.
    const std::uint8_t smooth = mode == "vertex" ? 1 : 0;
    if (smooth == current().lightSamplingVertex)
        return;
    rwx::Material material = current();
    material.lightSamplingVertex = smooth;
    setMaterial(material);
}

void RwxModelBuilder::setGeometrySampling(const std::string& mode)
{
    if (skipping())
        return;
    wireframe_ = mode == "wireframe";
}

void RwxModelBuilder::setMaterialMode(const std::string& mode)
{
    if (skipping())
        return;
    const std::uint8_t doubleSided = mode == "double" ? 1 : 0;
    if (doubleSided == current().doubleSided)
        return;
    rwx::Material material = current();
    material.doubleSided = doubleSided;
    setMaterial(material);
}

void RwxModelBuilder::addMaterialMode(const std::string& mode)
{
    // Other modes are ignored here, whereas setMaterialMode would take them as a request to clear
    // the flag.
    if (mode == "double")
        setMaterialMode(mode);
}

void RwxModelBuilder::removeMaterialMode(const std::string& mode)
{
    // A mode other than "double" clears the flag, so an empty one serves to remove it.
    if (mode == "double")
        setMaterialMode(std::string());
}

// ---------------------------------------------------------------- transforms

void RwxModelBuilder::setIdentity()
{
    if (skipping())
        return;
    // Within a clump this returns to the clump's own frame, not to the parent's.
    transformStack_.back().matrix = glm::mat4(1.0f);
}

void RwxModelBuilder::translate(float x, float y, float z)
{
    if (skipping())
        return;
    glm::mat4& top = transformStack_.back().matrix;
    // New transforms are multiplied on the right, so the latest command reaches a vertex first.
    // After translate(5, 0, 0) and scale(2, 2, 2), the vertex (1, 0, 0) is doubled and then moved,
    // landing at (7, 0, 0).
    top = glm::translate(top, glm::vec3(x, y, z));
}

void RwxModelBuilder::scale(float x, float y, float z)
{
    if (skipping())
        return;
    glm::mat4& top = transformStack_.back().matrix;
    top = glm::scale(top, glm::vec3(x, y, z));
}

void RwxModelBuilder::rotate(float x, float y, float z, float radians)
{
    if (skipping())
        return;
    // An axis without a direction would turn every later vertex into NaN;
    // such a rotation does nothing.
    const float length = std::sqrt(x * x + y * y + z * z);
    // Written as a negation so that a NaN length is caught as well as zero.
    if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(radians))
        return;
    glm::mat4& top = transformStack_.back().matrix;
    top = glm::rotate(top, radians, glm::vec3(x, y, z) / length);
}

void RwxModelBuilder::transform(const glm::mat4& matrix)
{
    if (skipping())
        return;
    glm::mat4& top = transformStack_.back().matrix;
    top = top * matrix;
}

void RwxModelBuilder::pushTransform(TransformType type)
{
    // The new entry starts with the matrix in force; popping it brings the outer matrix back
    // unchanged.
    TransformStackItem item = transformStack_.back();
    item.type = type;
    transformStack_.push_back(item);
}

bool RwxModelBuilder::popTransform(TransformType type)
{
    if (transformStack_.size() <= 1) {
        report("nothing left to pop from transformation stack");
        return false;
    }
    // The type tells which kind of block pushed the entry, so an end of another kind cannot remove
    // it.
    if (transformStack_.back().type != type) {
        report("mismatched begin/end blocks while popping transformation stack");
        return false;
    }
    transformStack_.pop_back();
    return true;
}

void RwxModelBuilder::pushMaterial(MaterialType type)
{
    MaterialStackItem item = materialStack_.back();
    item.type = type;
    materialStack_.push_back(item);
}

bool RwxModelBuilder::popMaterial(MaterialType type)
{
    if (materialStack_.size() <= 1) {
        report("nothing left to pop from material stack");
        return false;
    }
    if (materialStack_.back().type != type) {
        report("mismatched begin/end blocks while popping material stack");
        return false;
    }
    materialStack_.pop_back();
    // Restores the material in force when the block began; materials made inside stay in the list
    // for their ranges.
    currentMaterial_ = materialStack_.back().material;
    return true;
}

void RwxModelBuilder::beginTransform()
{
    if (skipping())
        return;
    // The stack size counts clump and prototype entries and the bottom one, not transform blocks
    // alone.
    if (transformStack_.size() >= rwx::limits::kMaxTransformBlocks) {
        reportLimit(Limit::TransformDepth, "transform blocks nested too deeply");
        ++ignoredTransforms_;
        return;
    }
    pushTransform(kTransformBlock);
}

void RwxModelBuilder::endTransform()
{
    if (skipping())
        return;
    // With proper nesting the refused blocks are the innermost, so ends are matched to them first
    // and no stored entry is popped.
    if (ignoredTransforms_ > 0) {
        --ignoredTransforms_;
        return;
    }
    popTransform(kTransformBlock);
}

// ---------------------------------------------------------------- blocks

bool RwxModelBuilder::admitBlock(std::size_t& ignored)
{
    // Refused blocks are still counted so that their ends stay paired.
    // Everything in them is dropped: their vertices are numbered from 1 of
    // their own, so their faces must not reach the enclosing clump's
    // vertices, nor their materials and transforms its later geometry.
    if (clumpStack_.size() >= rwx::limits::kMaxBlockDepth) {
        reportLimit(Limit::Depth, "clump or prototype blocks nested too deeply");
        ++ignored;
        return false;
    }
    // Starts at 1 for the root and is not lowered at a block's end, so it limits the total, not
    // the open blocks.
    if (clumpCount_ >= rwx::limits::kMaxClumps) {
        reportLimit(Limit::Clumps, "too many clumps in model");
        ++ignored;
        return false;
    }
    ++clumpCount_;
    return true;
}

void RwxModelBuilder::beginClump()
{
    if (skipping()) {
        ++ignoredClumps_;
        return;
    }
    // Neither this begin nor its end changes the stacks, so inside a prototype the top of
    // clumpStack_ was pushed by beginProto.
    if (protoDepth_ > 0) {
        report("ClumpBegin not allowed inside prototype");
        return;
    }
    if (!admitBlock(ignoredClumps_))
        return;
    clumpStack_.push_back(currentClump_);
    auto child = std::make_unique<rwx::Clump>();
    // The current matrix becomes the child's placement in its parent, and the child starts from
    // identity below. Keeping the matrix in both would apply it twice.
    child->transform = transformStack_.back().matrix;
    rwx::Clump* created = child.get();
    currentClump_->children.push_back(std::move(child));
    // The clump lives behind a unique_ptr, so this pointer holds when the list of children grows.
    currentClump_ = created;
    pushTransform(kTransformClump);
    transformStack_.back().matrix = glm::mat4(1.0f);
    pushMaterial(kMaterialClump);
}

void RwxModelBuilder::endClump()
{
    if (skipping()) {
        // An end of the other kind of block inside a refused one is as
        // misplaced as anything in there.
        if (ignoredClumps_ > 0)
            --ignoredClumps_;
        return;
    }
    if (protoDepth_ > 0) {
        report("ClumpEnd not allowed inside prototype");
        return;
    }
    popTransform(kTransformClump);
    popMaterial(kMaterialClump);
    if (clumpStack_.empty()) {
        report("ClumpEnd without ClumpBegin");
        return;
    }
    currentClump_ = clumpStack_.back();
    clumpStack_.pop_back();
}

void RwxModelBuilder::beginProto(const std::string& name)
{
    if (skipping()) {
        ++ignoredProtos_;
        return;
    }
    if (!admitBlock(ignoredProtos_))
        return;
    // A prototype opened inside another one is defined in its own right and
    // its end returns to the outer one, so no later command is lost.
    ++protoDepth_;
    auto prototype = std::make_unique<rwx::Prototype>();
    // addProtoInstance shortens names the same way, so an overlong name still matches between
    // definition and use.
    prototype->name = admitName(name) ? name : name.substr(0, rwx::limits::kMaxNameLength);
    clumpStack_.push_back(currentClump_);
    currentClump_ = &prototype->clump;
    model_.prototypes.push_back(std::move(prototype));
    pushTransform(kTransformProto);
    pushMaterial(kMaterialProto);
    transformStack_.back().matrix = glm::mat4(1.0f);
}

void RwxModelBuilder::endProto()
{
    if (skipping()) {
        if (ignoredProtos_ > 0)
            --ignoredProtos_;
        return;
    }
    if (protoDepth_ == 0) {
        report("end proto while not inside proto block");
        return;
    }
    --protoDepth_;
    // protoDepth_ above 0 means beginProto pushed an entry, so the stack is not empty here.
    currentClump_ = clumpStack_.back();
    clumpStack_.pop_back();
    popTransform(kTransformProto);
    popMaterial(kMaterialProto);
}

void RwxModelBuilder::addProtoInstance(const std::string& name)
{
    if (skipping())
        return;
    if (protoDepth_ > 0) {
        report("nested prototypes not supported");
        return;
    }
    if (instanceCount_ >= rwx::limits::kMaxProtoInstances) {
        reportLimit(Limit::Instances, "too many prototype instances in model");
        return;
    }
    ++instanceCount_;
    rwx::ProtoInstance instance;
    // The name is stored without a lookup, so the prototype may be defined later in the text or
    // not at all.
    instance.name = admitName(name) ? name : name.substr(0, rwx::limits::kMaxNameLength);
    instance.transform = transformStack_.back().matrix;
    currentClump_->protoInstances.push_back(std::move(instance));
}

void RwxModelBuilder::addProtoInstanceGeometry(const std::string& name)
{
    addProtoInstance(name);
}

} // namespace zkmodelio
