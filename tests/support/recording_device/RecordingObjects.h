#pragma once
// The device objects of the recording device. Tests reach them through
// dynamic_cast from the interface pointers to inspect what was uploaded.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_device/RecordingDevice.h"

namespace zktest {

// Buffers larger than this are refused (null), as a real device would
// refuse them for memory.
inline constexpr size_t kMaxRecordingBufferBytes = 256u << 20;

// What every object of the recording device shares: its label, its count on
// the device and its link to the device's log. Once the device has gone
// (the lifetime rule of Device.h) the object records nothing and its
// release() only frees it.
class RecordingObject : public zkdeviceinterface::DeviceObjectOf<RecordingDevice> {
public:
    const std::string& label() const { return label_; }

protected:
    RecordingObject(RecordingDevice& device, ObjectKind kind, const char* labelPrefix);
    // Adds to the device's log; nothing once the device has gone.
    void record(const char* name, const std::string& args) const;
    // Logs "<name>(label)" and counts the release on the device.
    void recordRelease(const char* name) const;
    void deviceGone() override {}

private:
    std::string label_;
};

class RecordingBuffer final : public zkdeviceinterface::Buffer, public RecordingObject {
public:
    RecordingBuffer(RecordingDevice& device, bool index, size_t bytes, int format, unsigned usage, const void* data);
    ~RecordingBuffer() override;

    bool map(void** out, unsigned flags) override;
    void unmap() override;
    void copy(size_t offset, size_t length, const void* data) override;
    void release() override;

    bool isIndexBuffer() const { return index_; }
    int format() const { return format_; } // -1 for index buffers
    unsigned usage() const { return usage_; }
    bool mapped() const { return mapped_; }
    const std::vector<uint8_t>& contents() const { return contents_; }

private:
    bool index_;
    int format_;
    unsigned usage_;
    bool mapped_ = false;
    std::vector<uint8_t> contents_;
};

class RecordingTexture final : public zkdeviceinterface::Texture, public RecordingObject {
public:
    RecordingTexture(RecordingDevice& device, int format, int levelCount,
                     const zkdeviceinterface::Device::TextureLevel* levels, const char* name);
    ~RecordingTexture() override;
    void release() override;

    int format() const { return format_; }
    const std::string& name() const { return name_; }
    struct Level {
        int width;
        int height;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Level>& levels() const { return levels_; }

private:
    int format_;
    std::string name_;
    std::vector<Level> levels_;
};

class RecordingDynamicTexture final : public zkdeviceinterface::Device::DynamicTexture, public RecordingObject {
public:
    RecordingDynamicTexture(RecordingDevice& device, int format, int width, int height);
    ~RecordingDynamicTexture() override;
    void release() override;
    bool initialize() override;
    void copySubImage(const void* pixels, int x, int y, int width, int height, int bytesPerRow) override;
    void resize(int width, int height) override;

    int format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // 4 bytes per pixel, rows top to bottom.
    const std::vector<uint8_t>& pixels() const { return pixels_; }

private:
    int format_;
    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

class RecordingSky final : public zkdeviceinterface::ISky, public RecordingObject {
public:
    explicit RecordingSky(RecordingDevice& device);
    ~RecordingSky() override;
    void release() override;
    void render() override;
    void update(double elapsedMilliseconds) override;
    void setSettings(const zkdeviceinterface::SkySettings& settings) override;

    const zkdeviceinterface::SkySettings& settings() const { return settings_; }

private:
    zkdeviceinterface::SkySettings settings_;
};

class RecordingMD5RenderData final : public zkdeviceinterface::IMD5RenderData, public RecordingObject {
public:
    RecordingMD5RenderData(RecordingDevice& device, const zkdeviceinterface::MD5DataDescription& description);
    ~RecordingMD5RenderData() override;
    void release() override;
    zkdeviceinterface::IMD5Instance* createInstance() override;
    // Null once the device has gone.
    zkdeviceinterface::Device* device() override { return owner(); }
    const zkdeviceinterface::MD5DataDescription::Group* groups() const override { return groups_.data(); }
    const zkdeviceinterface::MD5DataDescription::Joint* joints() const override { return joints_.data(); }
    uint64_t numGroups() const override { return groups_.size(); }
    uint64_t numJoints() const override { return joints_.size(); }
    float radius() const override { return radius_; }
    glm::vec3 boundingBoxMin() const override { return boxMin_; }
    glm::vec3 boundingBoxMax() const override { return boxMax_; }

    size_t vertexCount() const { return vertices_.size(); }
    size_t indexCount() const { return indices_.size(); }

private:
    std::vector<zkdeviceinterface::MD5DataDescription::Group> groups_;
    std::vector<zkdeviceinterface::MD5DataDescription::Joint> joints_;
    std::vector<zkdeviceinterface::MD5DataDescription::Vertex> vertices_;
    std::vector<uint16_t> indices_;
    float radius_;
    glm::vec3 boxMin_;
    glm::vec3 boxMax_;
};

class RecordingMD5Instance final : public zkdeviceinterface::IMD5Instance, public RecordingObject {
public:
    RecordingMD5Instance(RecordingDevice& device, const RecordingMD5RenderData& data);
    ~RecordingMD5Instance() override;
    void release() override;
    void setup() override;
    void setPose(glm::mat4* matrices, unsigned count) override;
    void renderMesh(unsigned group) override;

    bool isSetUp() const { return setUp_; }
    const std::vector<glm::mat4>& pose() const { return pose_; }

private:
    const RecordingMD5RenderData& data_;
    bool setUp_ = false;
    std::vector<glm::mat4> pose_;
};

} // namespace zktest
