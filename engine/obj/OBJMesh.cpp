#include "engine/obj/OBJMesh.h"

#include <glm/vec4.hpp>

#include "engine/mesh/PartSelector.h"
#include "engine/mesh/PlaceHolderMesh.h"

namespace zk::engine {

namespace {

using zkdeviceinterface::Device;

constexpr float kShininessScale = 0.127f; // MTL's 0..1000 to the device's 1..128
constexpr float kByteScale = 255.0f;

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
        group.ambientFactor = luminance(group.material.ambient);
        group.diffuseFactor = luminance(group.material.diffuse);
        group.colorTexture = load(source.material.diffuseMap, true);
        group.opacityTexture = load(source.material.opacityMap, true);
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
    switch (source.illuminationModel) {
    case 0: // colour only
        material.ambient = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        break;
    case 2: case 3: case 4: case 5: // highlights
        material.specular = glm::vec4(source.specular, 1.0f);
        material.shininess = source.shininess * kShininessScale + 1.0f;
        break;
    case 6: case 7: case 9: // highlights with transparency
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
    data_->setup();
    Device* device = data_->device();
    if (!data_->vertexBuffer() || !data_->indexBuffer())
        return; // the device refused them; tried again at the next draw
    device->setRenderMode(Device::RM_DEFAULT);
    if (device->bindVertexBuffer(data_->vertexBuffer(), OBJRenderData::kVertexFormat))
        return;
    device->bindIndexBuffer(data_->indexBuffer());
    for (const Group& group : groups_) {
        if (group.indexCount == 0)
            continue;
        device->setMaterial(group.material);
        device->setTexture(deviceTexture(group.colorTexture), Device::UNIT_COLOR);
        device->setTexture(deviceTexture(group.opacityTexture), Device::UNIT_MASK);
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
        device->drawIndexedPrimitive(Device::PT_TRIANGLES, group.firstIndex, group.indexCount);
    }
}

void OBJMesh::renderDesignMode()
{
    if (data_ && data_->device())
        if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(data_->device()))
            placeholder->render();
    render();
}

unsigned int OBJMesh::getVertexCount() const
{
    return data_ ? static_cast<unsigned int>(data_->vertices().size()) : 0;
}

const float* OBJMesh::getVertices(int& stride) const
{
    stride = static_cast<int>(sizeof(OBJRenderData::Vertex));
    return data_ && !data_->vertices().empty() ? &data_->vertices().front().position.x : nullptr;
}

unsigned int OBJMesh::getIndexCount() const
{
    return data_ ? static_cast<unsigned int>(data_->indices().size()) : 0;
}

const std::uint16_t* OBJMesh::getIndices() const
{
    return data_ && !data_->indices().empty() ? data_->indices().data() : nullptr;
}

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
        group.material.ambient = glm::vec4(group.color * factor, group.material.ambient.a);
    });
}

void OBJMesh::setDiffuse(float factor, const std::string& selector)
{
    forSelected(selector, [&](Group& group) {
        group.diffuseFactor = factor;
        group.material.diffuse = glm::vec4(group.color * factor, group.material.diffuse.a);
    });
}

void OBJMesh::setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector)
{
    forSelected(selector, [&](Group& group) {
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
    const glm::vec3 colour(red / kByteScale, green / kByteScale, blue / kByteScale);
    forSelected(selector, [&](Group& group) {
        group.color = colour;
        group.material.ambient = glm::vec4(colour * group.ambientFactor, group.material.ambient.a);
        group.material.diffuse = glm::vec4(colour * group.diffuseFactor, group.material.diffuse.a);
        if (!tint)
            group.colorTexture = nullptr;
    });
}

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
    if (!data_)
        return {};
    return {data_->boundingBoxMin(), data_->boundingBoxMax()};
}

} // namespace zk::engine
