/*
 * Draws one object's view of a shared RWX model. Geometry and original material values stay in the
 * shared CRWXData, while this mesh holds its own array of groups, filled from the model at
 * construction and changed by the setters. The setters go through forSelected(), which picks
 * groups by part selector and, for texture, mask and colour, passes over locked ones. render()
 * binds the model's one vertex buffer, then sets a material and draws a vertex range for each
 * group. A mesh without data draws nothing and ignores the setters.
 */
#include "engine/rwx/RWXMesh.h"

#include <cmath>
#include <iomanip>

#include <glm/vec4.hpp>

#include "engine/mesh/PartSelector.h"
#include "foundation/LogStream.h"

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

constexpr float kDefaultShininess = 10.0f;
constexpr float kRwxByteScale = 255.0f;
constexpr int kMatCapMaterialKind = 11;
constexpr const char* kDescriptionCommand = "rwxdescription";

// Null covers both a missing texture object and one whose get() yields nothing; setGroupMaterial()
// then falls back to the plain colour.
zkdeviceinterface::Texture* rwxDeviceTexture(const std::shared_ptr<zk::engine::Texture>& texture)
{
    return texture ? texture->get() : nullptr;
}

} // namespace

CRWXMesh::CRWXMesh()
{
    // There is no model here, so these groups keep their default values and render() stops before
    // reaching them.
    allocateGroups(kInlineGroups);
}

CRWXMesh::CRWXMesh(std::shared_ptr<CRWXData> data, const TextureLoader& textureLoader) : data_(std::move(data))
{
    // Tests the member, because the parameter has already been moved from.
    if (!data_) {
        allocateGroups(0);
        return;
    }
    boundingRadius_ = data_->boundingRadius();
    copyGroups(textureLoader);
}

// Written by hand because groups_ may point into the object's own inline array: a copied pointer
// would refer to the other mesh's groups. Model data and textures are shared with the source,
// while later setter calls on either mesh leave the other's groups alone. Of the base class, only
// the bounding radius is carried over.
CRWXMesh::CRWXMesh(const CRWXMesh& other) : CMesh(), data_(other.data_)
{
    boundingRadius_ = other.boundingRadius_;
    allocateGroups(other.groupCount_);
    for (unsigned int i = 0; i < groupCount_; ++i)
        groups_[i] = other.groups_[i];
}

CRWXMesh::~CRWXMesh() = default;

// Points groups_ at the inline array when the count fits, else at a heap array, so other methods
// need not know which is in use. Each constructor calls it once, before any group is touched.
void CRWXMesh::allocateGroups(unsigned int count)
{
    groupCount_ = count;
    if (count <= kInlineGroups) {
        groups_ = inlineGroups_.data();
        return;
    }
    allocatedGroups_ = std::make_unique<CRWXGroup[]>(count);
    groups_ = allocatedGroups_.get();
}

void CRWXMesh::copyGroups(const TextureLoader& textureLoader)
{
    Device* device = data_->device();
    // Normal and specular maps are not even requested when the device lacks the normal map mode.
    const bool maps = device && device->getDeviceCaps().has(DeviceCaps::renderModeFlag(Device::RM_NORMALMAP));
    // The flag marks images that hold gamma-encoded colours. Masks and normal maps hold plain
    // data, which decoding would distort, so they are loaded with false.
    auto load = [&](const std::string& name, bool sRGB) -> std::shared_ptr<zk::engine::Texture> {
        if (name.empty() || !textureLoader)
            return nullptr;
        return textureLoader(device, name, sRGB);
    };
    allocateGroups(data_->groupCount());
    for (unsigned int i = 0; i < groupCount_; ++i) {
        const CRWXData::Group& record = data_->group(i);
        CRWXGroup& group = groups_[i];
        group.firstVertex = record.firstVertex;
        group.vertexCount = record.vertexCount;
        // The link back to the model's record; selects() and modelOpacity() depend on it.
        group.dataGroup = static_cast<int>(i);
        group.ambient = record.ambient;
        group.diffuse = record.diffuse;
        group.opacity = record.opacity;
        group.setColor(record.red, record.green, record.blue, false);
        group.shininess = kDefaultShininess;
        // The model's specular applies to untextured drawing. Textured drawing starts with none
        // until setSpecular() gives both the same intensity.
        group.specular = record.specular;
        group.texturedSpecular = 0.0f;
        group.specularAlpha = 0.0f;
        group.texture = load(record.texture, true);
        group.mask = load(record.mask, false);
        if (maps) {
            group.normalMap = load(record.normalMap, false);
            group.specularMap = load(record.specularMap, true);
        }
        // Has to follow the map loading, since the mode depends on which maps the group has.
        group.renderMode = renderModeFor(group);
    }
}

// Picks the mode from the presence of the maps, the buffer layout and the device's capabilities.
// It needs data_ to be non-null, which copyGroups() and forSelected() ensure. Call it again
// whenever a group's normal or specular map changes, or the stored mode no longer fits.
std::uint8_t CRWXMesh::renderModeFor(const CRWXGroup& group) const
{
    const Device* device = data_->device();
    const DeviceCaps caps = device ? device->getDeviceCaps() : DeviceCaps();
    return static_cast<std::uint8_t>(
        zk::engine::rwxRenderMode(group.normalMap != nullptr, group.specularMap != nullptr, data_->layout(), caps));
}

// Reads the opacity from the shared model, not from the group, so that repeated changes do not
// build up: with a model value of 0.8, setting factor 0.5 twice gives 0.4 both times, not 0.2.
float CRWXMesh::modelOpacity(const CRWXGroup& group) const
{
    if (group.dataGroup < 0 || static_cast<unsigned int>(group.dataGroup) >= data_->groupCount())
        return 1.0f;
    return data_->group(static_cast<unsigned int>(group.dataGroup)).opacity;
}

bool CRWXMesh::selects(const CRWXGroup& group, const zk::engine::PartSelector& selector) const
{
    if (selector.selectsAll())
        return true;
    const auto tag = selector.tagNumber();
    // A selector that neither selects everything nor yields a tag number matches no group.
    if (!tag || group.dataGroup < 0 || static_cast<unsigned int>(group.dataGroup) >= data_->groupCount())
        return false;
    const CRWXData::Group& record = data_->group(static_cast<unsigned int>(group.dataGroup));
    // Either the group's own tag or that of its clump may match; a clump index out of range counts
    // as tag 0.
    return record.tag == *tag || data_->clumpTag(record.clump) == *tag;
}

template <typename Change>
void CRWXMesh::forSelected(const std::string& selector, bool skipLocked, Change change)
{
    if (!data_)
        return;
    // The selector is parsed once for the whole loop.
    const zk::engine::PartSelector parts(selector);
    for (unsigned int i = 0; i < groupCount_; ++i) {
        CRWXGroup& group = groups_[i];
        // Setters that pass skipLocked as false reach locked groups too.
        if ((skipLocked && group.locked) || !selects(group, parts))
            continue;
        change(group);
    }
}

// --- drawing -------------------------------------------------------------------

bool CRWXMesh::bindModelBuffer()
{
    if (!data_ || !data_->device())
        return false;
    // This may create the buffer, so the first draw can cost more than later ones.
    zkdeviceinterface::Buffer* buffer = data_->getVertexBuffer();
    if (!buffer)
        return false; // tried again at the next draw
    // The device reports success as zero, hence the negation.
    return !data_->device()->bindVertexBuffer(buffer, data_->layout().format);
}

void CRWXMesh::render()
{
    // One binding serves the whole loop, because the groups are ranges of the same buffer.
    if (!bindModelBuffer())
        return;
    for (unsigned int i = 0; i < groupCount_; ++i)
        drawGroup(groups_[i]);
}

void CRWXMesh::drawGroup(const CRWXGroup& group)
{
    setGroupMaterial(group);
    // Counts are in vertices, not triangles: first vertex 6 and count 12 draw vertices 6 to 17,
    // four triangles.
    data_->device()->drawPrimitive(Device::PT_TRIANGLES, group.firstVertex, group.vertexCount);
}

void CRWXMesh::setGroupMaterial(const CRWXGroup& group)
{
    Device* device = data_->device();
    if (group.materialMode == CRWXGroup::MATERIAL_MATCAP) {
        zkdeviceinterface::DeviceMaterial material;
        material.kind = kMatCapMaterialKind;
        material.colorTexture = rwxDeviceTexture(group.texture);
        material.normalMap = rwxDeviceTexture(group.normalMap);
        // White leaves the matcap's own colours unchanged; the group's colour is used only as a
        // tint.
        material.color = group.colorOverride ? glm::vec3(group.red, group.green, group.blue) : glm::vec3(1.0f);
        material.opacity = group.opacity;
        device->setMaterial(material);
        return;
    }
    if (group.materialMode != CRWXGroup::MATERIAL_STANDARD)
        return;
    device->setRenderMode(static_cast<Device::RENDERMODE>(group.renderMode));
    // Null is passed on as well, so that maps of the previously drawn group do not stay set for
    // this one.
    device->setTexture(rwxDeviceTexture(group.normalMap), Device::UNIT_NORMAL_MAP);
    device->setTexture(rwxDeviceTexture(group.specularMap), Device::UNIT_SPECULAR_MAP);
    if (zkdeviceinterface::Texture* texture = rwxDeviceTexture(group.texture)) {
        // A textured group ignores its own colour unless it is a tint, but its opacity applies
        // either way.
        const glm::vec4 colour = group.colorOverride ? glm::vec4(group.red, group.green, group.blue, group.opacity)
                                                     : glm::vec4(1.0f, 1.0f, 1.0f, group.opacity);
        device->setColorMaterial(group.ambient, group.diffuse, group.texturedSpecular, group.specularAlpha,
                                 group.shininess, colour);
        device->setTexture(texture, Device::UNIT_COLOR);
        device->setTexture(rwxDeviceTexture(group.mask), Device::UNIT_MASK);
    } else {
        // Not loaded yet (or none): the plain colour, without the mask.
        device->setTexture(nullptr, Device::UNIT_COLOR);
        device->setTexture(nullptr, Device::UNIT_MASK);
        // Without a texture the group's colour always shows, and specular takes the place of
        // texturedSpecular.
        device->setColorMaterial(group.ambient, group.diffuse, group.specular, group.specularAlpha, group.shininess,
                                 glm::vec4(group.red, group.green, group.blue, group.opacity));
    }
}

// --- queries -------------------------------------------------------------------

unsigned int CRWXMesh::getVertexCount() const
{
    return data_ ? data_->vertexCount() : 0;
}

const float* CRWXMesh::getVertices(int& stride) const
{
    // The stride is in bytes, although the returned pointer is to float. It describes the records
    // in main memory and so is 52 whatever layout the device buffer has; it is set even when null
    // is returned.
    stride = static_cast<int>(sizeof(rwx_array_vertex));
    return data_ && data_->vertices() ? &data_->vertices()->position.x : nullptr;
}

bool CRWXMesh::isFacer() const
{
    // A mesh without a model counts as a facer.
    return data_ ? data_->isFacer() : true;
}

bool CRWXMesh::hasTransparentParts() const
{
    for (unsigned int i = 0; i < groupCount_; ++i) {
        const CRWXGroup& group = groups_[i];
        // One such group is enough. The answer is worked out afresh on each call, so it follows
        // changes made by the setters.
        if (group.mask || group.opacity < 1.0f || (group.texture && group.texture->hasAlpha()))
            return true;
    }
    return false;
}

CMesh::TexturePtr CRWXMesh::getTexture(unsigned int group) const
{
    return group < groupCount_ ? groups_[group].texture : nullptr;
}

CMesh::BoundingBox CRWXMesh::boundingBox() const
{
    if (!data_)
        return {};
    return {data_->boundingBoxMin(), data_->boundingBoxMax()};
}

bool CRWXMesh::meshCommand(const std::string& command, const std::string&)
{
    // False tells the caller that the command was not handled here.
    if (command != kDescriptionCommand)
        return false;
    zk::log::LogStream out(zk::log::Level::Info);
    out << std::fixed << std::setprecision(3);
    out << "RWX Mesh " << static_cast<const void*>(this) << std::endl;
    out << "   Groups(" << groupCount_ << ")" << std::endl;
    for (unsigned int i = 0; i < groupCount_; ++i) {
        const CRWXGroup& group = groups_[i];
        out << "    Group " << i << std::endl;
        // Back from vertices to triangles: 12 vertices are 4 triangles.
        out << "        Triangles " << group.vertexCount / 3 << std::endl;
        out << "        Texture   " << static_cast<const void*>(group.texture.get()) << std::endl;
        out << "        Texture   " << static_cast<const void*>(group.mask.get()) << std::endl;
        out << "        Ambient   " << group.ambient << std::endl;
        out << "        Diffuse   " << group.diffuse << std::endl;
    }
    return true;
}

// --- setters -------------------------------------------------------------------

void CRWXMesh::setMatCapMaterial(TexturePtr matcap, TexturePtr normalMap, const std::string& selector)
{
    // Applies to locked groups as well. The render mode is left alone, because the matcap branch
    // of setGroupMaterial() does not read it.
    forSelected(selector, false, [&](CRWXGroup& group) {
        group.materialMode = CRWXGroup::MATERIAL_MATCAP;
        group.texture = matcap;
        group.normalMap = normalMap;
    });
}

void CRWXMesh::setTexture(TexturePtr texture, const std::string& selector)
{
    // A null texture is allowed and makes the group draw in its plain colour.
    forSelected(selector, true, [&](CRWXGroup& group) { group.texture = texture; });
}

void CRWXMesh::setMaskTexture(TexturePtr mask, const std::string& selector)
{
    // The mask is bound only while the group has a usable texture, but hasTransparentParts()
    // counts it in any case.
    forSelected(selector, true, [&](CRWXGroup& group) { group.mask = mask; });
}

void CRWXMesh::setMaterialLocked(bool locked, const std::string& selector)
{
    // Locked groups must not be skipped here, or they could never be unlocked.
    forSelected(selector, false, [&](CRWXGroup& group) { group.locked = locked; });
}

void CRWXMesh::setNormalMap(TexturePtr map, const std::string& selector)
{
    forSelected(selector, false, [&](CRWXGroup& group) {
        group.normalMap = map;
        // Computed after the assignment, since renderModeFor() looks at the group's current maps.
        group.renderMode = renderModeFor(group);
    });
}

void CRWXMesh::setSpecularMap(TexturePtr map, const std::string& selector)
{
    forSelected(selector, false, [&](CRWXGroup& group) {
        group.specularMap = map;
        group.renderMode = renderModeFor(group);
    });
}

void CRWXMesh::setAmbient(float factor, const std::string& selector)
{
    // The value replaces the model's ambient and is not multiplied with it, unlike the factor in
    // setOpacity().
    forSelected(selector, false, [&](CRWXGroup& group) { group.setAmbient(factor); });
}

void CRWXMesh::setDiffuse(float factor, const std::string& selector)
{
    forSelected(selector, false, [&](CRWXGroup& group) { group.setDiffuse(factor); });
}

void CRWXMesh::setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector)
{
    forSelected(selector, false, [&](CRWXGroup& group) {
        // Both intensities are set, so the highlight stays the same whether or not the group has a
        // texture at draw time.
        group.specular = intensity;
        group.texturedSpecular = intensity;
        group.specularAlpha = alphaFlag ? intensity : 0.0f;
        group.shininess = shininess;
    });
}

void CRWXMesh::setOpacity(float factor, const std::string& selector)
{
    forSelected(selector, false, [&](CRWXGroup& group) { group.setOpacity(modelOpacity(group) * factor); });
}

void CRWXMesh::setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint, bool,
                        const std::string& selector)
{
    // Checked here as well as in forSelected(), because the device is needed first to find the
    // gamma.
    if (!data_)
        return;
    const Device* device = data_->device();
    const float gamma = device ? device->getGamma() : 1.0f;
    // Bytes are decoded with the same gamma as the model's own colours, so the two can be used
    // interchangeably: with gamma 2.2, byte 128 becomes about 0.22.
    auto decode = [gamma](std::uint8_t byte) { return std::pow(float(byte) / kRwxByteScale, gamma); };
    const float r = decode(red);
    const float g = decode(green);
    const float b = decode(blue);
    const float alphaFactor = float(alpha) / kRwxByteScale;
    forSelected(selector, true, [&](CRWXGroup& group) {
        group.setColor(r, g, b, tint);
        // Without tint the texture is dropped, because a textured group would draw with white and
        // hide the new colour.
        if (!tint)
            group.texture = nullptr;
        // An alpha of 255 leaves the current opacity alone, including one from an earlier
        // setOpacity(). Any other value starts from the model: with a model opacity of 0.5, alpha
        // 51 is a factor of 0.2 and gives 0.1.
        if (alpha != 255)
            group.setOpacity(modelOpacity(group) * alphaFactor);
    });
}
