/*
 * Stands in for a device's buffers, textures, sky and MD5 model data without drawing: calls are
 * written as text to the device's log, and uploaded data is copied into vectors a test can
 * compare. A constructor builds a label from a serial number the device hands out and registers it
 * under the object's interface pointer; the destructor unregisters that same pointer. The
 * release() methods log and count the release first and delete the object last, so objects must
 * come from new. MD5 data creates its own instances, which keep a reference to it and read its
 * groups when they draw.
 */
#include "tests/support/recording_device/RecordingObjects.h"

#include <algorithm>
#include <cstring>

#include "tests/support/recording_device/Format.h"

namespace zktest {

using namespace zkdeviceinterface;

namespace {

// Joins the kind and the number, so "buffer" and 3 give "buffer#3".
std::string makeLabel(const char* kind, int serial)
{
    return std::string(kind) + "#" + std::to_string(serial);
}

} // namespace

// --- shared part -----------------------------------------------------------------

RecordingObject::RecordingObject(RecordingDevice& device, ObjectKind kind, const char* labelPrefix)
    : DeviceObjectOf(device, kind), label_(makeLabel(labelPrefix, device.objectCreated(kind)))
{
}

void RecordingObject::record(const char* name, const std::string& args) const
{
    if (RecordingDevice* device = owner())
        device->log().add(name, args);
}

void RecordingObject::recordRelease(const char* name) const
{
    // One check covers both steps, so a release after the device has gone is neither logged nor
    // counted.
    if (RecordingDevice* device = owner()) {
        device->log().add(name, label_);
        device->objectReleased(objectKind());
    }
}

// --- buffer -------------------------------------------------------------------

RecordingBuffer::RecordingBuffer(RecordingDevice& device, bool index, size_t bytes, int format, unsigned usage,
                                 const void* data)
    : RecordingObject(device, ObjectKind::Buffer, index ? "indexbuffer" : "buffer"), index_(index), format_(format),
      usage_(usage), contents_(bytes, 0)
{
    // The vector starts zero-filled, so without data the buffer reads as zeros. The size test
    // keeps memcpy from getting the possibly null pointer of an empty vector.
    if (data && bytes)
        std::memcpy(contents_.data(), data, bytes);
    // With several base classes the address depends on the cast; the destructor must use the same
    // one to find this entry.
    registerLabel(static_cast<Buffer*>(this), label());
}

RecordingBuffer::~RecordingBuffer()
{
    unregisterLabel(static_cast<Buffer*>(this));
}

// Returns true on failure and then leaves *out untouched. The flags are only logged and do not
// affect the result.
bool RecordingBuffer::map(void** out, unsigned flags)
{
    // Logged before the checks, so a refused map shows up in the log too.
    record("buffer.map", formatArgs(label(), flags));
    if (!out || mapped_ || contents_.empty() || !owner())
        return true; // failure, as a device reports it
    // A second map is refused until unmap() clears this. The pointer handed out stays valid until
    // release, since contents_ is never resized after construction.
    mapped_ = true;
    *out = contents_.data();
    return false;
}

void RecordingBuffer::unmap()
{
    record("buffer.unmap", label());
    mapped_ = false;
}

// The range test subtracts instead of adding, so a huge length cannot wrap around. In a 16-byte
// buffer with offset 12, 4 bytes remain: length 4 is written, length 5 is dropped.
void RecordingBuffer::copy(size_t offset, size_t length, const void* data)
{
    record("buffer.copy", formatArgs(label(), offset, length));
    if (!owner())
        return; // the device has gone
    // A write outside the buffer is dropped whole, never clipped silently.
    if (!data || offset > contents_.size() || length > contents_.size() - offset) {
        // Null data also ends up here, even with length 0, so the log holds two entries for such a
        // call.
        record("buffer.copy.outOfRange", formatArgs(label(), offset, length));
        return;
    }
    if (length)
        std::memcpy(contents_.data() + offset, data, length);
}

void RecordingBuffer::release()
{
    // Done for index buffers as well, and before the delete, while the pointer still names a live
    // object.
    if (RecordingDevice* device = owner())
        device->forgetVertexBuffer(this);
    // Must come before the delete, because it reads the label and the link to the device.
    recordRelease("buffer.release");
    delete this;
}

// --- texture ------------------------------------------------------------------

RecordingTexture::RecordingTexture(RecordingDevice& device, int format, int levelCount,
                                   const Device::TextureLevel* levels, const char* name)
    : RecordingObject(device, ObjectKind::Texture, "texture"), format_(format), name_(name ? name : "")
{
    // A count of zero or less leaves the texture without levels, and the array is then not read.
    for (int i = 0; i < levelCount; ++i) {
        Level level{levels[i].width, levels[i].height, {}};
        const size_t bytes = textureLevelBytes(static_cast<Device::TEXTUREFORMAT>(format), levels[i].width,
                                               levels[i].height);
        // A level without data is still stored, with its size and no bytes, so positions in
        // levels_ match the level numbers passed in.
        if (levels[i].data && bytes) {
            const auto* source = static_cast<const uint8_t*>(levels[i].data);
            level.bytes.assign(source, source + bytes);
        }
        levels_.push_back(std::move(level));
    }
    registerLabel(static_cast<Texture*>(this), label());
}

RecordingTexture::~RecordingTexture()
{
    unregisterLabel(static_cast<Texture*>(this));
}

void RecordingTexture::release()
{
    recordRelease("texture.release");
    delete this;
}

// --- dynamic texture ------------------------------------------------------------

namespace {
// Applies whatever format was asked for: format_ is kept but does not change the storage.
constexpr int kBytesPerDynamicPixel = 4;
}

// Allocates no pixels: initialize() or resize() has to run before copySubImage() can write into
// the texture.
RecordingDynamicTexture::RecordingDynamicTexture(RecordingDevice& device, int format, int width, int height)
    : RecordingObject(device, ObjectKind::DynamicTexture, "dyntexture"), format_(format), width_(width), height_(height)
{
    registerLabel(static_cast<Texture*>(this), label());
}

RecordingDynamicTexture::~RecordingDynamicTexture()
{
    unregisterLabel(static_cast<Texture*>(this));
}

void RecordingDynamicTexture::release()
{
    recordRelease("dyntexture.release");
    delete this;
}

bool RecordingDynamicTexture::initialize()
{
    // Widened before multiplying, so large sizes do not overflow int. Running it again clears what
    // was painted earlier.
    pixels_.assign(size_t(width_) * size_t(height_) * kBytesPerDynamicPixel, 0);
    return true;
}

void RecordingDynamicTexture::copySubImage(const void* pixels, int x, int y, int width, int height, int bytesPerRow)
{
    record("dyntexture.copySubImage", formatArgs(label(), x, y, width, height, bytesPerRow));
    // Only the part inside the texture is written.
    if (!pixels || width <= 0 || height <= 0 || bytesPerRow < width * kBytesPerDynamicPixel)
        return;
    // Clips the rectangle to the texture. With x = -1, width 3 and a texture 4 wide, x0 is 0 and
    // x1 is 2: columns 0 and 1 are filled from source columns 1 and 2. A rectangle wholly outside
    // gives an empty range, and the loops do nothing.
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    const int x1 = std::min(x + width, width_);
    const int y1 = std::min(y + height, height_);
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int row = y0; row < y1; ++row) {
        for (int column = x0; column < x1; ++column) {
            // Source rows are bytesPerRow apart and may carry padding, while the texture's own
            // rows are packed at width_ pixels.
            const uint8_t* from = source + size_t(row - y) * size_t(bytesPerRow) +
                                  size_t(column - x) * kBytesPerDynamicPixel;
            uint8_t* to = pixels_.data() + (size_t(row) * size_t(width_) + size_t(column)) * kBytesPerDynamicPixel;
            std::memcpy(to, from, kBytesPerDynamicPixel);
        }
    }
}

void RecordingDynamicTexture::resize(int width, int height)
{
    // Logs the sizes as passed in, before negative ones become 0.
    record("dyntexture.resize", formatArgs(label(), width, height));
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    // Reallocates zeroed pixels, so a resize keeps nothing of the old picture.
    initialize();
}

// --- sky ------------------------------------------------------------------------

RecordingSky::RecordingSky(RecordingDevice& device) : RecordingObject(device, ObjectKind::Sky, "sky")
{
    registerLabel(static_cast<ISky*>(this), label());
}

RecordingSky::~RecordingSky()
{
    unregisterLabel(static_cast<ISky*>(this));
}

void RecordingSky::release()
{
    recordRelease("sky.release");
    delete this;
}

void RecordingSky::render()
{
    record("sky.render", label());
}

void RecordingSky::update(double elapsedMilliseconds)
{
    record("sky.update", formatArgs(label(), elapsedMilliseconds));
}

void RecordingSky::setSettings(const SkySettings& settings)
{
    // Stored even after the device has gone; the log entry names only the sky, and the values are
    // read through settings().
    settings_ = settings;
    record("sky.setSettings", label());
}

// --- MD5 ------------------------------------------------------------------------

RecordingMD5RenderData::RecordingMD5RenderData(RecordingDevice& device, const MD5DataDescription& description)
    : RecordingObject(device, ObjectKind::MD5RenderData, "md5data"), radius_(description.radius),
      boxMin_(description.boundingBoxMin[0], description.boundingBoxMin[1], description.boundingBoxMin[2]),
      boxMax_(description.boundingBoxMax[0], description.boundingBoxMax[1], description.boundingBoxMax[2])
{
    // The description's arrays live only during the call: copy, with the
    // names always terminated.
    if (description.groups && description.numGroups > 0)
        groups_.assign(description.groups, description.groups + description.numGroups);
    // The name may fill its whole field without a terminator, so strnlen bounds the read. Going
    // through a separate string keeps source and destination from overlapping while the field is
    // rewritten.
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
    registerLabel(static_cast<IMD5RenderData*>(this), label());
}

RecordingMD5RenderData::~RecordingMD5RenderData()
{
    unregisterLabel(static_cast<IMD5RenderData*>(this));
}

void RecordingMD5RenderData::release()
{
    recordRelease("md5data.release");
    delete this;
}

IMD5Instance* RecordingMD5RenderData::createInstance()
{
    RecordingDevice* device = owner();
    if (!device)
        return nullptr;
    record("md5data.createInstance", label());
    // The caller ends the instance with its release(). The instance refers to this data, which
    // must outlive its renderMesh() calls.
    return new RecordingMD5Instance(*device, *this);
}

RecordingMD5Instance::RecordingMD5Instance(RecordingDevice& device, const RecordingMD5RenderData& data)
    : RecordingObject(device, ObjectKind::MD5Instance, "md5instance"), data_(data)
{
    registerLabel(static_cast<IMD5Instance*>(this), label());
}

RecordingMD5Instance::~RecordingMD5Instance()
{
    unregisterLabel(static_cast<IMD5Instance*>(this));
}

void RecordingMD5Instance::release()
{
    recordRelease("md5instance.release");
    delete this;
}

void RecordingMD5Instance::setup()
{
    setUp_ = true;
    record("md5instance.setup", label());
}

// Copies the matrices, so the caller's array may go afterwards. Null clears the pose, though the
// count is logged as passed.
void RecordingMD5Instance::setPose(glm::mat4* matrices, unsigned count)
{
    record("md5instance.setPose", formatArgs(label(), count));
    if (matrices)
        pose_.assign(matrices, matrices + count);
    else
        pose_.clear();
}

void RecordingMD5Instance::renderMesh(unsigned group)
{
    record("md5instance.renderMesh", formatArgs(label(), group));
    // A group beyond the data, or one without triangles, draws nothing.
    if (group >= data_.numGroups() || data_.groups()[group].triangleCount == 0)
        return;
    const auto& g = data_.groups()[group];
    // Adds a second entry in the form of a device draw call, counted in indices: firstIndex 6 with
    // 2 triangles logs start 6 and 6 indices.
    record("drawIndexedPrimitive",
           formatArgs(static_cast<int>(Device::PT_TRIANGLES), g.firstIndex, 3 * g.triangleCount));
}

} // namespace zktest
