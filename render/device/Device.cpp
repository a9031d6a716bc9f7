/*
 * Tracks the live objects of a device and supplies the default bodies of optional device
 * operations, along with a few helpers for texture sizes, views and names. An object joins the
 * registry when its base is constructed and leaves it when destroyed, or earlier when the device
 * detaches it. Device and objects share the registry, whose mutex guards the list links and the
 * counts. Detaching clears an object's owner, and that null owner is what makes its later removal
 * do nothing.
 */
#include "render/device/Device.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/Log.h"

namespace zkdeviceinterface {

// --- live objects --------------------------------------------------------------

// The live objects of one device as an intrusive list with counts by kind.
// Shared by the device and its objects, so an object that outlives the
// device still finds it when it goes.
class DeviceObjectRegistry {
public:
    // Inserts at the head, so detachOne hands out the newest object first. The object must not be
    // on the list yet.
    void add(TrackedDeviceObject* object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        object->next_ = head_;
        if (head_)
            head_->previous_ = object;
        head_ = object;
        ++counts_[int(object->kind_)];
    }

    // Nothing when the object was cut loose already.
    void remove(TrackedDeviceObject* object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Relaxed order is enough because unlink clears owner_ under this same mutex. Without the
        // check, unlinking an object that was already cut loose would set head_ to null, dropping
        // the rest of the list, and lower its count twice.
        if (!object->owner_.load(std::memory_order_relaxed))
            return;
        unlink(object);
    }

    // Takes one live object off the list and cuts it loose; null when none
    // remain. One at a time, so that an object may release others while it
    // is told that the device goes.
    TrackedDeviceObject* detachOne()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TrackedDeviceObject* object = head_;
        if (object)
            unlink(object);
        return object;
    }

    size_t count(DeviceObjectKind kind) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[int(kind)];
    }

    void counts(size_t (&out)[kDeviceObjectKindCount]) const
    {
        // All the counts are copied under one lock, so a total made from them belongs to a single
        // moment.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < kDeviceObjectKindCount; ++i)
            out[i] = counts_[i];
    }

private:
    // The caller holds mutex_ and the object is on the list. The neighbours are joined before the
    // object's own links are cleared, as those links are what finds them.
    void unlink(TrackedDeviceObject* object)
    {
        if (object->previous_)
            object->previous_->next_ = object->next_;
        else
            head_ = object->next_;
        if (object->next_)
            object->next_->previous_ = object->previous_;
        object->previous_ = object->next_ = nullptr;
        object->owner_.store(nullptr, std::memory_order_release);
        --counts_[int(object->kind_)];
    }

    mutable std::mutex mutex_;
    TrackedDeviceObject* head_ = nullptr;
    size_t counts_[kDeviceObjectKindCount] = {};
};

const char* deviceObjectKindName(DeviceObjectKind kind)
{
    switch (kind) {
    case DeviceObjectKind::Buffer:
        return "buffer";
    case DeviceObjectKind::Texture:
        return "texture";
    case DeviceObjectKind::DynamicTexture:
        return "dynamic texture";
    case DeviceObjectKind::Sky:
        return "sky";
    case DeviceObjectKind::MD5RenderData:
        return "MD5 render data";
    case DeviceObjectKind::MD5Instance:
        return "MD5 instance";
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets compilers
    // warn when a new kind has no name here.
    return "object";
}

TrackedDeviceObject::TrackedDeviceObject(Device& device, DeviceObjectKind kind)
    : registry_(device.objects_), owner_(&device), kind_(kind)
{
    // owner_ is set before this call; remove() takes a null owner to mean that the object is off
    // the list.
    registry_->add(this);
}

TrackedDeviceObject::~TrackedDeviceObject()
{
    registry_->remove(this);
}

Device::Device() : objects_(std::make_shared<DeviceObjectRegistry>()) {}

Device::~Device()
{
    // The derived device is already destroyed at this point, so a back end whose objects need it
    // in deviceGone() has to detach them earlier. This call then finds an empty list.
    detachLiveObjects();
}

void Device::detachLiveObjects()
{
    // deviceGone() runs with the registry's mutex released, so an object may destroy others from
    // there: their remove() can take the lock, and the next detachOne() no longer sees them.
    while (TrackedDeviceObject* object = objects_->detachOne())
        object->deviceGone();
}

size_t Device::liveObjectCount(DeviceObjectKind kind) const
{
    return objects_->count(kind);
}

size_t Device::liveObjectCount() const
{
    size_t counts[kDeviceObjectKindCount];
    objects_->counts(counts);
    size_t total = 0;
    for (size_t count : counts)
        total += count;
    return total;
}

// Logs and returns the number of live objects but detaches none. It has to run before
// detachLiveObjects, which brings the counts to zero. Two buffers alone are listed as "2 buffer";
// with nothing alive, nothing is logged.
size_t Device::reportLiveObjects(const char* deviceName) const
{
    size_t counts[kDeviceObjectKindCount];
    objects_->counts(counts);
    size_t total = 0;
    std::string kinds;
    for (int i = 0; i < kDeviceObjectKindCount; ++i) {
        if (counts[i] == 0)
            continue;
        total += counts[i];
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(counts[i]) + " " +
                 deviceObjectKindName(DeviceObjectKind(i));
    }
    if (total)
        LOG_ERROR("%s: released with %zu live objects: %s\n", deviceName ? deviceName : "Device", total, kinds.c_str());
    return total;
}

// --- base bodies ------------------------------------------------------------------

void Device::applySettings(IConfigSource*) {}

void Device::reloadShaders(IInitResult* result)
{
    if (result)
        result->addError(kNoShaderReloadMessage);
}

void Device::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex)
{
    // Devices without base-vertex draws can only honour a zero base.
    if (baseVertex == 0)
        drawIndexedPrimitive(type, first, count);
}

void Device::setViewDistance(float) {}

void Device::setMaterial(const DeviceMaterial&) {}

void Device::setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha, float shininess,
                              glm::vec4 color)
{
    Material material;
    // Colour (0.5, 1, 0) with ambient 0.2 gives (0.1, 0.2, 0). The factors scale only the rgb
    // part, alpha passes through unscaled, and specular is a grey that ignores the colour.
    material.ambient = glm::vec4(glm::vec3(color) * ambient, color.a);
    material.diffuse = glm::vec4(glm::vec3(color) * diffuse, color.a);
    material.specular = glm::vec4(specular, specular, specular, specularAlpha);
    material.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.shininess = shininess;
    setMaterial(material);
}

void Device::setTextureMatrix(const glm::mat4&) {}

void Device::set2DProjection() {}

void Device::set3DProjection() {}

bool Device::copyPixels(void*, unsigned, unsigned)
{
    return false;
}

IMD5RenderData* Device::createMD5RenderData(const MD5DataDescription&)
{
    return nullptr;
}

ISky* Device::createSky()
{
    return nullptr;
}

const char* Device::getFrameDiagnosticsText()
{
    return kNoDiagnosticsText;
}

bool Device::bindVertexBuffer(Buffer* buffer, VERTEXFORMAT format)
{
    // Binding the current buffer again is skipped and reported as false. Otherwise the format
    // matters only through its stride.
    if (buffer == m_currentVertexBuffer)
        return false;
    return internalBindVertexBuffer(buffer, vertexStride(format));
}

size_t textureLevelBytes(Device::TEXTUREFORMAT format, int width, int height)
{
    if (width < 0 || height < 0)
        return 0;
    const TextureFormatInfo info = textureFormatInfo(format);
    size_t w = static_cast<size_t>(width);
    size_t h = static_cast<size_t>(height);
    size_t unit = static_cast<size_t>(info.bytesPerPixel);
    if (info.bytesPerBlock != 0) {
        // Partial blocks take up whole ones: a 5 x 5 level is 2 x 2 blocks, or 32 bytes at 8 bytes
        // per block, and a 1 x 1 level still needs one full block.
        w = (w + 3) / 4;
        h = (h + 3) / 4;
        unit = static_cast<size_t>(info.bytesPerBlock);
    }
    // int sizes cannot overflow 64 bits here, but keep the bound explicit.
    size_t pixels = 0;
    size_t bytes = 0;
    // The result 0 stands for an overflow or a negative size as well as for an empty level, so
    // callers can't tell these apart.
    if (__builtin_mul_overflow(w, h, &pixels) || __builtin_mul_overflow(pixels, unit, &bytes))
        return 0;
    return bytes;
}

glm::dmat4 viewWithoutTranslation(const glm::dmat4& view)
{
    glm::dmat4 result = view;
    // glm matrices are indexed by column, and column 3 holds the translation of an affine view;
    // the rotation in the other columns stays.
    result[3] = glm::dvec4(0.0, 0.0, 0.0, 1.0);
    return result;
}

void copyMD5Name(char (&destination)[MD5DataDescription::NAME_CAPACITY], const char* text)
{
    // Stopping one short of the capacity leaves room for at least one terminating zero, so longer
    // names are cut. Null text gives an all-zero name.
    const size_t length = text ? strnlen(text, MD5DataDescription::NAME_CAPACITY - 1) : 0;
    if (length)
        std::memcpy(destination, text, length);
    // Clears the whole tail rather than a single byte, so no earlier contents remain and equal
    // names are equal byte for byte.
    std::memset(destination + length, 0, MD5DataDescription::NAME_CAPACITY - length);
}

} // namespace zkdeviceinterface
