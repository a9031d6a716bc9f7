#include "tests/support/recording_device/RecordingObjects.h"

#include <algorithm>
#include <cstring>

#include "tests/support/recording_device/Format.h"

namespace zktest {

using namespace zkdeviceinterface;

namespace {

std::string makeLabel(const char* kind, int serial)
{
    return std::string(kind) + "#" + std::to_string(serial);
}

} // namespace

// --- buffer -------------------------------------------------------------------

RecordingBuffer::RecordingBuffer(RecordingDevice& device, bool index, size_t bytes, int format, unsigned usage,
                                 const void* data)
    : device_(device),
      label_(makeLabel(index ? "indexbuffer" : "buffer", device.objectCreated(ObjectKind::Buffer))),
      index_(index), format_(format), usage_(usage), contents_(bytes, 0)
{
    if (data && bytes)
        std::memcpy(contents_.data(), data, bytes);
    registerLabel(static_cast<Buffer*>(this), label_);
}

RecordingBuffer::~RecordingBuffer()
{
    unregisterLabel(static_cast<Buffer*>(this));
}

bool RecordingBuffer::map(void** out, unsigned flags)
{
    device_.log().add("buffer.map", formatArgs(label_, flags));
    if (!out || mapped_ || contents_.empty())
        return true; // failure, as a device reports it
    mapped_ = true;
    *out = contents_.data();
    return false;
}

void RecordingBuffer::unmap()
{
    device_.log().add("buffer.unmap", label_);
    mapped_ = false;
}

void RecordingBuffer::copy(size_t offset, size_t length, const void* data)
{
    device_.log().add("buffer.copy", formatArgs(label_, offset, length));
    // A write outside the buffer is dropped whole, never clipped silently.
    if (!data || offset > contents_.size() || length > contents_.size() - offset) {
        device_.log().add("buffer.copy.outOfRange", formatArgs(label_, offset, length));
        return;
    }
    if (length)
        std::memcpy(contents_.data() + offset, data, length);
}

void RecordingBuffer::release()
{
    device_.forgetVertexBuffer(this);
    device_.log().add("buffer.release", label_);
    device_.objectReleased(ObjectKind::Buffer);
    delete this;
}

// --- texture ------------------------------------------------------------------

RecordingTexture::RecordingTexture(RecordingDevice& device, int format, int levelCount,
                                   const Device::TextureLevel* levels, const char* name)
    : device_(device), label_(makeLabel("texture", device.objectCreated(ObjectKind::Texture))), format_(format),
      name_(name ? name : "")
{
    for (int i = 0; i < levelCount; ++i) {
        Level level{levels[i].width, levels[i].height, {}};
        const size_t bytes =
            textureLevelBytes(static_cast<Device::TEXTUREFORMAT>(format), levels[i].width, levels[i].height);
        if (levels[i].data && bytes) {
            const auto* source = static_cast<const uint8_t*>(levels[i].data);
            level.bytes.assign(source, source + bytes);
        }
        levels_.push_back(std::move(level));
    }
    registerLabel(static_cast<Texture*>(this), label_);
}

RecordingTexture::~RecordingTexture()
{
    unregisterLabel(static_cast<Texture*>(this));
}

void RecordingTexture::release()
{
    device_.log().add("texture.release", label_);
    device_.objectReleased(ObjectKind::Texture);
    delete this;
}

// --- dynamic texture ------------------------------------------------------------

namespace {
constexpr int kBytesPerDynamicPixel = 4;
}

RecordingDynamicTexture::RecordingDynamicTexture(RecordingDevice& device, int format, int width, int height)
    : device_(device), label_(makeLabel("dyntexture", device.objectCreated(ObjectKind::DynamicTexture))),
      format_(format), width_(width), height_(height)
{
    registerLabel(static_cast<Texture*>(this), label_);
}

RecordingDynamicTexture::~RecordingDynamicTexture()
{
    unregisterLabel(static_cast<Texture*>(this));
}

void RecordingDynamicTexture::release()
{
    device_.log().add("dyntexture.release", label_);
    device_.objectReleased(ObjectKind::DynamicTexture);
    delete this;
}

bool RecordingDynamicTexture::initialize()
{
    pixels_.assign(size_t(width_) * size_t(height_) * kBytesPerDynamicPixel, 0);
    return true;
}

void RecordingDynamicTexture::copySubImage(const void* pixels, int x, int y, int width, int height,
                                           int bytesPerRow)
{
    device_.log().add("dyntexture.copySubImage", formatArgs(label_, x, y, width, height, bytesPerRow));
    // Only the part inside the texture is written.
    if (!pixels || width <= 0 || height <= 0 || bytesPerRow < width * kBytesPerDynamicPixel)
        return;
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    const int x1 = std::min(x + width, width_);
    const int y1 = std::min(y + height, height_);
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int row = y0; row < y1; ++row) {
        for (int column = x0; column < x1; ++column) {
            const uint8_t* from =
                source + size_t(row - y) * size_t(bytesPerRow) + size_t(column - x) * kBytesPerDynamicPixel;
            uint8_t* to = pixels_.data() + (size_t(row) * size_t(width_) + size_t(column)) * kBytesPerDynamicPixel;
            std::memcpy(to, from, kBytesPerDynamicPixel);
        }
    }
}

void RecordingDynamicTexture::resize(int width, int height)
{
    device_.log().add("dyntexture.resize", formatArgs(label_, width, height));
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    initialize();
}

// --- sky ------------------------------------------------------------------------

RecordingSky::RecordingSky(RecordingDevice& device)
    : device_(device), label_(makeLabel("sky", device.objectCreated(ObjectKind::Sky)))
{
    registerLabel(static_cast<ISky*>(this), label_);
}

RecordingSky::~RecordingSky()
{
    unregisterLabel(static_cast<ISky*>(this));
}

void RecordingSky::release()
{
    device_.log().add("sky.release", label_);
    device_.objectReleased(ObjectKind::Sky);
    delete this;
}

void RecordingSky::render()
{
    device_.log().add("sky.render", label_);
}

void RecordingSky::update(double elapsedMilliseconds)
{
    device_.log().add("sky.update", formatArgs(label_, elapsedMilliseconds));
}

void RecordingSky::setSettings(const SkySettings& settings)
{
    settings_ = settings;
    device_.log().add("sky.setSettings", label_);
}

// --- MD5 ------------------------------------------------------------------------

RecordingMD5RenderData::RecordingMD5RenderData(RecordingDevice& device, const MD5DataDescription& description)
    : device_(device), label_(makeLabel("md5data", device.objectCreated(ObjectKind::MD5RenderData))),
      radius_(description.radius),
      boxMin_(description.boundingBoxMin[0], description.boundingBoxMin[1], description.boundingBoxMin[2]),
      boxMax_(description.boundingBoxMax[0], description.boundingBoxMax[1], description.boundingBoxMax[2])
{
    // The description's arrays live only during the call: copy, with the
    // names always terminated.
    if (description.groups && description.numGroups > 0)
        groups_.assign(description.groups, description.groups + description.numGroups);
    for (auto& group : groups_) {
        const std::string material(group.material, strnlen(group.material, sizeof group.material));
        copyMD5Name(group.material, material.c_str());
    }
    if (description.joints && description.numJoints > 0)
        joints_.assign(description.joints, description.joints + description.numJoints);
    for (auto& joint : joints_) {
        const std::string name(joint.name, strnlen(joint.name, sizeof joint.name));
        copyMD5Name(joint.name, name.c_str());
    }
    if (description.vertices && description.numVertices > 0)
        vertices_.assign(description.vertices, description.vertices + description.numVertices);
    if (description.indices && description.numIndices > 0)
        indices_.assign(description.indices, description.indices + description.numIndices);
    registerLabel(static_cast<IMD5RenderData*>(this), label_);
}

RecordingMD5RenderData::~RecordingMD5RenderData()
{
    unregisterLabel(static_cast<IMD5RenderData*>(this));
}

void RecordingMD5RenderData::release()
{
    device_.log().add("md5data.release", label_);
    device_.objectReleased(ObjectKind::MD5RenderData);
    delete this;
}

IMD5Instance* RecordingMD5RenderData::createInstance()
{
    device_.log().add("md5data.createInstance", label_);
    return new RecordingMD5Instance(device_, *this);
}

RecordingMD5Instance::RecordingMD5Instance(RecordingDevice& device, const RecordingMD5RenderData& data)
    : device_(device), data_(data),
      label_(makeLabel("md5instance", device.objectCreated(ObjectKind::MD5Instance)))
{
    registerLabel(static_cast<IMD5Instance*>(this), label_);
}

RecordingMD5Instance::~RecordingMD5Instance()
{
    unregisterLabel(static_cast<IMD5Instance*>(this));
}

void RecordingMD5Instance::release()
{
    device_.log().add("md5instance.release", label_);
    device_.objectReleased(ObjectKind::MD5Instance);
    delete this;
}

void RecordingMD5Instance::setup()
{
    setUp_ = true;
    device_.log().add("md5instance.setup", label_);
}

void RecordingMD5Instance::setPose(glm::mat4* matrices, unsigned count)
{
    device_.log().add("md5instance.setPose", formatArgs(label_, count));
    if (matrices)
        pose_.assign(matrices, matrices + count);
    else
        pose_.clear();
}

void RecordingMD5Instance::renderMesh(unsigned group)
{
    device_.log().add("md5instance.renderMesh", formatArgs(label_, group));
    // A group beyond the data, or one without triangles, draws nothing.
    if (group >= data_.numGroups() || data_.groups()[group].triangleCount == 0)
        return;
    const auto& g = data_.groups()[group];
    device_.log().add("drawIndexedPrimitive",
                      formatArgs(static_cast<int>(Device::PT_TRIANGLES), g.firstIndex, 3 * g.triangleCount));
}

} // namespace zktest
