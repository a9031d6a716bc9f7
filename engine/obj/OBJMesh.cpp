/*
 * Draws an OBJ model group by group from shared geometry and keeps each group's look apart from
 * it. The constructor copies the index ranges, converts the materials and loads the textures; the
 * setters then change only those copies, through forSelected(), and render() reads them at each
 * draw. Geometry too large for one chunk is split, which drawRange() and the triangle getters
 * handle separately from the single-chunk case. Without render data the mesh has no groups, draws
 * nothing and reports empty geometry.
 */
#include "engine/obj/OBJMesh.h"

#include <algorithm>

#include <glm/vec4.hpp>

#include "engine/mesh/PartSelector.h"
#include "engine/mesh/PlaceHolderMesh.h"

namespace zk::engine {

namespace {

using zkdeviceinterface::Device;

constexpr float kShininessScale = 0.127f; // MTL's 0..1000 to the device's 1..128
constexpr float kObjByteScale = 255.0f;

// Relative luminance of a linear colour.
float luminance(const glm::vec4& colour)
{
    return 0.2126f * colour.r + 0.7152f * colour.g + 0.0722f * colour.b;
}

zkdeviceinterface::Texture* deviceTexture(const CMesh::TexturePtr& texture)
{
    return texture ? texture->get() : nullptr;
}

} // namespace

OBJMesh::OBJMesh(std::shared_ptr<OBJRenderData> data, const TextureLoader& textureLoader) : data_(std::move(data))
{
    if (!data_)
        return;
    boundingRadius_ = data_->boundingRadius();
    auto load = [&](const std::string& name, bool sRGB) -> TexturePtr {
        if (name.empty() || !textureLoader)
            return nullptr;
        return textureLoader(data_->device(), name, sRGB);
    };
    groups_.reserve(data_->renderGroups().size());
    for (const OBJRenderData::RenderGroup& source : data_->renderGroups()) {
        Group group;
        group.firstIndex = static_cast<int>(source.firstIndex);
        group.indexCount = static_cast<int>(source.indexCount);
        group.material = convertMaterial(source.material);
        group.name = source.name;
        // The factors keep the brightness of the MTL colours without their hue, for setColor() to
        // scale a new colour by. Diffuse (1, 0.5, 0) gives 0.2126 + 0.3576 = 0.5702, so pure blue
        // later makes it (0, 0, 0.5702).
        group.ambientFactor = luminance(group.material.ambient);
        group.diffuseFactor = luminance(group.material.diffuse);
        group.colorTexture = load(source.material.diffuseMap, true);
        group.opacityTexture = load(source.material.opacityMap, true);
        // Asked for as linear: a normal map holds directions, which an sRGB conversion would bend.
        group.normalMap = load(source.material.normalMap, false);
        group.specularMap = load(source.material.specularMap, false);
        groups_.push_back(std::move(group));
    }
}

zkdeviceinterface::Material OBJMesh::convertMaterial(const MTLMaterial& source)
{
    zkdeviceinterface::Material material;
    material.ambient = glm::vec4(source.ambient, 1.0f);
    material.diffuse = glm::vec4(source.diffuse, 1.0f);
    material.specular = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.shininess = 1.0f;
    // The values above are the result for models 1 and 8; each case replaces only what differs.
    // The MTL opacity counts for models 6, 7 and 9 alone, the others keep alpha 1.
    switch (source.illuminationModel) {
    case 0: // colour only
        material.ambient = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        break;
    case 2:
    case 3:
    case 4:
    case 5: // highlights
        material.specular = glm::vec4(source.specular, 1.0f);
        // An MTL shininess of 500 becomes 500 * 0.127 + 1 = 64.5; the added 1 keeps 0 at the lower
        // end of the device's range.
        material.shininess = source.shininess * kShininessScale + 1.0f;
        break;
    case 6:
    case 7:
    case 9: // highlights with transparency
        material.diffuse.a = source.opacity;
        material.specular = glm::vec4(source.specular, 1.0f);
        material.shininess = source.shininess * kShininessScale + 1.0f;
        break;
    default: // 1, 8 and anything unknown: ambient and diffuse only
        break;
    }
    return material;
}

void OBJMesh::render()
{
    if (!data_ || !data_->device())
        return;
    if (!data_->setup())
        return; // the device refused a buffer; tried again at the next draw
    Device* device = data_->device();
    device->setRenderMode(Device::RM_DEFAULT);
    // Buffer 0 is the one drawRange() takes for granted when there is a single chunk; with several
    // it binds the right one itself.
    if (device->bindVertexBuffer(data_->vertexBuffer(0), OBJRenderData::kVertexFormat))
        return;
    // Bound once for all groups: drawRange() changes vertex buffers but not the index buffer.
    device->bindIndexBuffer(data_->indexBuffer());
    for (const Group& group : groups_) {
        if (group.indexCount == 0)
            continue;
        device->setMaterial(group.material);
        device->setTexture(deviceTexture(group.colorTexture), Device::UNIT_COLOR);
        device->setTexture(deviceTexture(group.opacityTexture), Device::UNIT_MASK);
        // The mode and both map units are set for each group, since the group before may have left
        // others. A specular map takes effect only together with a normal map.
        if (!group.normalMap) {
            device->setRenderMode(Device::RM_DEFAULT);
            device->setTexture(nullptr, Device::UNIT_NORMAL_MAP);
            device->setTexture(nullptr, Device::UNIT_SPECULAR_MAP);
        } else if (group.specularMap) {
            device->setRenderMode(Device::RM_NORMALMAP_SPECULARMAP);
            device->setTexture(deviceTexture(group.normalMap), Device::UNIT_NORMAL_MAP);
            device->setTexture(deviceTexture(group.specularMap), Device::UNIT_SPECULAR_MAP);
        } else {
            device->setRenderMode(Device::RM_NORMALMAP);
            device->setTexture(deviceTexture(group.normalMap), Device::UNIT_NORMAL_MAP);
            device->setTexture(nullptr, Device::UNIT_SPECULAR_MAP);
        }
        drawRange(static_cast<std::uint32_t>(group.firstIndex), static_cast<std::uint32_t>(group.indexCount));
    }
}

// The range counts positions in the whole index list, as do the chunks' firstIndex values. With
// chunks [0, 300) and [300, 500), first 240 and count 120 draw 60 indices from position 240 with
// buffer 0, then 60 from position 300 with buffer 1. Chunk borders must fall between triangles,
// because each piece is drawn as a triangle list of its own.
void OBJMesh::drawRange(std::uint32_t first, std::uint32_t count)
{
    Device* device = data_->device();
    const auto& chunks = data_->chunks();
    if (chunks.size() == 1) {
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, static_cast<int>(first), static_cast<int>(count));
        return;
    }
    // The part of the range in each chunk, drawn from that chunk's buffer.
    const std::uint32_t end = first + count;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::uint32_t from = std::max(first, chunks[i].firstIndex);
        const std::uint32_t to = std::min(end, chunks[i].firstIndex + chunks[i].indexCount);
        // Also keeps the unsigned to - from below from wrapping round when the chunk lies outside
        // the range.
        if (from >= to)
            continue;
        // A failed bind loses only this chunk's piece; the other chunks are still drawn.
        if (device->bindVertexBuffer(data_->vertexBuffer(i), OBJRenderData::kVertexFormat))
            continue;
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, static_cast<int>(from), static_cast<int>(to - from));
    }
}

void OBJMesh::renderDesignMode()
{
    if (data_ && data_->device())
        if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(data_->device()))
            placeholder->render();
    // Sets its own mode, buffers, materials and textures, so nothing of the placeholder's state
    // carries over into the model.
    render();
}

// Several chunks cannot be described by 16-bit indices into one list: the
// triangles then go out as corner positions, three per triangle.
bool OBJMesh::chunked() const
{
    // False without data, so a true result also tells the callers that data_ may be dereferenced.
    return data_ && data_->chunks().size() > 1;
}

unsigned int OBJMesh::getVertexCount() const
{
    if (!data_)
        return 0;
    // Must agree with getVertices() and getIndexCount(), which branch on chunked() too. A model of
    // two chunks and 30000 triangles reports 90000 vertices and 0 indices.
    return static_cast<unsigned int>(chunked() ? data_->triangleCorners().size() : data_->vertices().size());
}

const float* OBJMesh::getVertices(int& stride) const
{
    if (chunked()) {
        stride = static_cast<int>(sizeof(glm::vec3));
        return &data_->triangleCorners().front().x;
    }
    // The stride is set even when null is returned for missing or empty data.
    stride = static_cast<int>(sizeof(OBJRenderData::Vertex));
    return data_ && !data_->vertices().empty() ? &data_->vertices().front().position.x : nullptr;
}

unsigned int OBJMesh::getIndexCount() const
{
    return data_ && !chunked() ? static_cast<unsigned int>(data_->indices().size()) : 0;
}

const std::uint16_t* OBJMesh::getIndices() const
{
    return data_ && !chunked() && !data_->indices().empty() ? data_->indices().data() : nullptr;
}

// Runs change on each group the selector names, so groups sharing a name change together; an
// unknown name changes nothing and is not reported.
template <typename Change>
void OBJMesh::forSelected(const std::string& selector, Change change)
{
    const PartSelector parts(selector);
    for (Group& group : groups_)
        if (parts.selectsName(group.name))
            change(group);
}

void OBJMesh::setTexture(TexturePtr texture, const std::string& selector)
{
    // Copied and not moved, because several groups may take the same texture; a move would leave
    // the later ones empty.
    forSelected(selector, [&](Group& group) { group.colorTexture = texture; });
}

void OBJMesh::setNormalMap(TexturePtr map, const std::string& selector)
{
    forSelected(selector, [&](Group& group) { group.normalMap = map; });
}

void OBJMesh::setSpecularMap(TexturePtr map, const std::string& selector)
{
    forSelected(selector, [&](Group& group) { group.specularMap = map; });
}

void OBJMesh::setAmbient(float factor, const std::string& selector)
{
    forSelected(selector, [&](Group& group) {
        group.ambientFactor = factor;
        // group.color is white until setColor() runs, so before that the factor replaces a
        // coloured MTL ambient with grey. The alpha is kept.
        group.material.ambient = glm::vec4(group.color * factor, group.material.ambient.a);
    });
}

void OBJMesh::setDiffuse(float factor, const std::string& selector)
{
    forSelected(selector, [&](Group& group) {
        group.diffuseFactor = factor;
        // The diffuse alpha is the group's opacity and has to survive a change of brightness.
        group.material.diffuse = glm::vec4(group.color * factor, group.material.diffuse.a);
    });
}

void OBJMesh::setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector)
{
    forSelected(selector, [&](Group& group) {
        // Intensity 0.4 gives (0.4, 0.4, 0.4, 0.4) with the flag and alpha 0 without it. Shininess
        // is stored as given, without the scaling used for MTL values.
        group.material.specular = glm::vec4(intensity, intensity, intensity, alphaFlag ? intensity : 0.0f);
        group.material.shininess = shininess;
    });
}

void OBJMesh::setOpacity(float opacity, const std::string& selector)
{
    forSelected(selector, [&](Group& group) { group.material.diffuse.a = opacity; });
}

void OBJMesh::setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t, bool tint, bool,
                       const std::string& selector)
{
    const glm::vec3 colour(red / kObjByteScale, green / kObjByteScale, blue / kObjByteScale);
    forSelected(selector, [&](Group& group) {
        // Remembered so that a later setAmbient() or setDiffuse() scales this colour instead of
        // going back to white. Without tint only the colour texture goes; the opacity, normal and
        // specular maps stay.
        group.color = colour;
        group.material.ambient = glm::vec4(colour * group.ambientFactor, group.material.ambient.a);
        group.material.diffuse = glm::vec4(colour * group.diffuseFactor, group.material.diffuse.a);
        if (!tint)
            group.colorTexture = nullptr;
    });
}

// Worked out from the current groups at each call, so an answer kept from before setOpacity(),
// setTexture() or setColor() may be out of date. One matching group is enough.
bool OBJMesh::hasTransparentParts() const
{
    for (const Group& group : groups_)
        if (group.opacityTexture || group.material.diffuse.a < 1.0f ||
            (group.colorTexture && group.colorTexture->hasAlpha()))
            return true;
    return false;
}

CMesh::BoundingBox OBJMesh::boundingBox() const
{
    // Without data the box is a single point at the origin.
    if (!data_)
        return {};
    return {data_->boundingBoxMin(), data_->boundingBoxMax()};
}

} // namespace zk::engine
