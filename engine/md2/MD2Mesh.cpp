/*
 * Plays a key-frame model by blending frames on the CPU. Construction turns the stream into packed
 * frames, a map from drawn corners to key vertices, and frame 0 as ready vertices; a failed read
 * leaves the mesh invalid. Each draw then makes or binds the vertex buffer, moves the frame
 * position on, blends two frames into blend_ and uploads the result. The setters and meshCommand
 * only change stored state, which the next draw picks up.
 */
#include "engine/md2/MD2Mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/formats/StringReader.h"
#include "engine/md2/MD2Normals.h"
#include "foundation/FrameClock.h"
#include "foundation/Log.h"

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
namespace md2 = zk::engine::md2;

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
constexpr std::size_t kNormalSlots = 256; // every value of the index byte
constexpr const char* kAnimationCommand = "animation";
constexpr const char* kFrameRateCommand = "framerate";

// render sizes the buffer with kVertexStride while upload copies sizeof(SArrayVertex) per vertex,
// so the two must agree.
static_assert(sizeof(CMD2Mesh::SArrayVertex) == CMD2Mesh::kVertexStride);

void store(const glm::vec3& value, float* out)
{
    out[0] = value.x;
    out[1] = value.y;
    out[2] = value.z;
}

} // namespace

CMD2Mesh::CMD2Mesh(std::istream& input, Device* device) : device_(device)
{
    Loader loader;
    if (loader.read(input))
        decode(loader);
}

CMD2Mesh::~CMD2Mesh() = default;

namespace {

// The format's normals as this mesh's axes use them, (-x, z, y) at unit
// length, for every byte a file may hold: the indices the format leaves
// undefined (162 and up) point up, so a broken index costs a wrong normal,
// never a read past the table.
const glm::vec3* meshNormals()
{
    // Built once, on first use. The language makes this initialisation thread-safe, which matters
    // because meshes are constructed on loader threads.
    static const auto table = [] {
        std::array<glm::vec3, kNormalSlots> normals{};
        normals.fill(glm::vec3(0.0f, 1.0f, 0.0f));
        for (int i = 0; i < md2::kNormalCount; ++i) {
            const float* n = md2::normalList[i];
            normals[static_cast<std::size_t>(i)] = glm::normalize(glm::vec3(-n[0], n[2], n[1]));
        }
        return normals;
    }();
    return table.data();
}

} // namespace

// Does no range check: frame and vertex must lie inside the file's counts, which is why advance
// clamps its frames. Example: a packed z of 100 with scale 0.5 and translate -10 is 40 in file
// units and becomes a height of 0.4.
CMD2Mesh::KeyVertex CMD2Mesh::keyVertex(std::size_t frame, std::size_t vertex) const
{
    const md2::KeyFrame& key = frames_[frame];
    const md2::PackedVertex& packed = packed_[frame * keyVertexCount_ + vertex];
    const glm::vec3 file = glm::vec3(packed.position[0], packed.position[1], packed.position[2]) * key.scale +
                           key.translate;
    // The file's z becomes up, x is mirrored.
    return KeyVertex{glm::vec3(-file.x, file.z, file.y) * kModelScale, meshNormals()[packed.normalIndex]};
}

// Runs once, after a successful read. The counts, frames_ and packed_ are set first because
// keyVertex reads them in the corner loop below.
void CMD2Mesh::decode(Loader& loader)
{
    const md2::MD2Header& header = loader.header();
    keyVertexCount_ = static_cast<std::size_t>(header.numVertices);
    frameCount_ = header.numFrames;
    frames_ = loader.frames();
    packed_ = loader.takeVertices();

    const float width = static_cast<float>(header.skinWidth);
    const float height = static_cast<float>(header.skinHeight);
    vertexCount_ = header.numTriangles * 3;
    cornerKeys_.reserve(static_cast<std::size_t>(vertexCount_));
    frame0_.reserve(static_cast<std::size_t>(vertexCount_));
    float farthest = 0.0f;
    for (const md2::Triangle& triangle : loader.triangles()) {
        // Corners third, second, first: the winding is reversed.
        for (int corner = 2; corner >= 0; --corner) {
            const std::uint32_t key = triangle.vertex[corner];
            const md2::TexCoord& uv = loader.texCoords()[triangle.texCoord[corner]];
            const KeyVertex first = keyVertex(0, key);
            SArrayVertex vertex{};
            store(first.position, vertex.position);
            store(first.normal, vertex.normal);
            // s and t are in skin pixels: 64 on a skin 256 wide gives 0.25. A skin size of 0 gives
            // coordinate 0 instead of a division by zero.
            vertex.texCoord[0] = width > 0.0f ? static_cast<float>(uv.s) / width : 0.0f;
            vertex.texCoord[1] = height > 0.0f ? static_cast<float>(uv.t) / height : 0.0f;
            cornerKeys_.push_back(key);
            frame0_.push_back(vertex);
            farthest = std::max(farthest, glm::dot(first.position, first.position));
        }
    }
    // The loop compares squared lengths, so one root is enough here. The radius covers frame 0
    // only; other frames may reach beyond it.
    boundingRadius_ = std::sqrt(farthest);
    // The copy brings the texture coordinates along; blendFrames rewrites only positions and
    // normals.
    blend_ = frame0_;
    blendedKeys_.resize(keyVertexCount_);
    lastFrame_ = frameCount_ - 1;
    valid_ = true;
}

// An invalid mesh leaves stride untouched. The pointer leads into frame0_, which does not change
// after decode, so playing the animation does not move these vertices.
const float* CMD2Mesh::getVertices(int& stride) const
{
    if (!valid_)
        return nullptr;
    stride = kVertexStride;
    return frame0_.empty() ? nullptr : frame0_.front().position;
}

void CMD2Mesh::render()
{
    if (!vertexBuffer_) {
        if (!valid_ || vertexCount_ == 0 || !device_)
            return;
        vertexBuffer_.reset(device_->createVertexBuffer(static_cast<std::size_t>(vertexCount_) * kVertexStride,
                                                        Device::VF_V3F_N3F_T2F, Device::USAGE_DYNAMIC, nullptr));
        // Clearing valid_ stops a new attempt, and a new log line, at every later draw.
        if (!vertexBuffer_) {
            valid_ = false;
            LOG_ERROR("Could not create vertex buffer for MD2 mesh");
            return;
        }
    }
    // A true result means the bind failed. This returns before advance, so the animation does not
    // move on for a skipped draw.
    if (device_->bindVertexBuffer(vertexBuffer_.get(), Device::VF_V3F_N3F_T2F)) {
        vertexBuffer_.reset(); // made anew at the next draw
        return;
    }
    int f0 = 0;
    int f1 = 0;
    float t = 0.0f;
    advance(f0, f1, t);

    device_->setRenderMode(Device::RM_DEFAULT);
    device_->setMaterial(material_.forColor(colour_));
    device_->setTexture(texture_ ? texture_->get() : nullptr, Device::UNIT_COLOR);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    blendFrames(f0, f1, t);
    upload();
    device_->drawPrimitive(Device::PT_TRIANGLES, 0, vertexCount_);
}

// time_ counts frames, not seconds: at rate 10 a frame lasts 100 ms, so 20 ms add 0.2. A rate of 0
// makes the frame time infinite and freezes the animation; a negative rate keeps falling below the
// range and is put back to its first frame.
void CMD2Mesh::advance(int& f0, int& f1, float& t)
{
    time_ += CTiming::getTimeDifference() / (kMillisecondsPerSecond / frameRate_);
    // A time that left the range (or became no number) starts it again.
    if (!std::isfinite(time_) || time_ > lastFrame_ + 1 || time_ < firstFrame_)
        time_ = firstFrame_;
    if (time_ < 0.0 || time_ >= frameCount_)
        time_ = 0.0;
    f0 = static_cast<int>(std::floor(time_));
    f1 = static_cast<int>(std::ceil(time_));
    // Between the last frame and one past it, the last frame blends back into the first. With
    // range 0 to 3, time 3.4 gives f0 = 3, f1 = 0 and t = 0.4.
    if (f1 > lastFrame_)
        f1 = firstFrame_;
    // For a range given backwards, such as 5 to 3, the time is held at 5 and both frames clamp to
    // 3. t is then 2, which changes nothing because the two frames are the same.
    f0 = std::clamp(f0, 0, lastFrame_);
    f1 = std::clamp(f1, 0, lastFrame_);
    t = static_cast<float>(time_ - f0);
}

// Blends each key vertex once, then copies the results to the corners through cornerKeys_, so a
// vertex shared by several triangles is not decoded again for each.
void CMD2Mesh::blendFrames(int f0, int f1, float t)
{
    for (std::size_t i = 0; i < keyVertexCount_; ++i) {
        const KeyVertex a = keyVertex(static_cast<std::size_t>(f0), i);
        const KeyVertex b = keyVertex(static_cast<std::size_t>(f1), i);
        KeyVertex& out = blendedKeys_[i];
        out.position = a.position + (b.position - a.position) * t;
        const glm::vec3 normal = a.normal + (b.normal - a.normal) * t;
        const float length = glm::length(normal);
        // Opposite normals cancel to length 0 at t = 0.5; the earlier frame's normal is kept then,
        // since dividing would give NaN.
        out.normal = length > 0.0f ? normal / length : a.normal;
    }
    for (std::size_t i = 0; i < blend_.size(); ++i) {
        const KeyVertex& key = blendedKeys_[cornerKeys_[i]];
        store(key.position, blend_[i].position);
        store(key.normal, blend_[i].normal);
    }
}

void CMD2Mesh::upload()
{
    const std::size_t bytes = blend_.size() * sizeof(SArrayVertex);
    void* mapped = nullptr;
    // Discarding gives up the old contents, so the whole array is written, including the texture
    // coordinates that stay the same.
    if (!vertexBuffer_->map(&mapped, Buffer::MAP_WRITE | Buffer::MAP_DISCARD)) {
        std::memcpy(mapped, blend_.data(), bytes);
        vertexBuffer_->unmap();
    } else {
        vertexBuffer_->copy(0, bytes, blend_.data()); // map returns true when it failed
    }
}

void CMD2Mesh::setTexture(TexturePtr texture, const std::string&)
{
    if (valid_)
        texture_ = std::move(texture);
}

void CMD2Mesh::setAmbient(float factor, const std::string&)
{
    material_.setAmbient(factor);
}

void CMD2Mesh::setDiffuse(float factor, const std::string&)
{
    material_.setDiffuse(factor);
}

void CMD2Mesh::setSpecular(float intensity, float shininess, bool alphaFlag, const std::string&)
{
    material_.setSpecular(intensity, shininess, alphaFlag);
}

void CMD2Mesh::setOpacity(float opacity, const std::string&)
{
    material_.setOpacity(opacity);
}

// Alpha and the second flag are ignored here; opacity comes from setOpacity alone.
void CMD2Mesh::setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t, bool tint, bool,
                        const std::string&)
{
    colour_ = zk::engine::colorFromBytes(red, green, blue);
    if (!tint)
        texture_.reset();
}

bool CMD2Mesh::hasTransparentParts() const
{
    return material_.transparent() || (texture_ && texture_->hasAlpha());
}

CMesh::TexturePtr CMD2Mesh::getTexture(unsigned int group) const
{
    return group == 0 ? texture_ : TexturePtr();
}

// time_ is left alone; the next advance pulls it into the new range.
bool CMD2Mesh::meshCommand(const std::string& command, const std::string& arguments)
{
    zk::util::StringReader reader;
    reader.setLine(arguments);
    if (command == kAnimationCommand) {
        int first = 0;
        int last = 0;
        // So "animation" without numbers sets the range 0 to 0, which holds frame 0.
        reader >> first >> last; // a missing number reads as 0
        if (first >= 0 && first < frameCount_)
            firstFrame_ = first;
        if (last >= 0 && last < frameCount_)
            lastFrame_ = last;
    } else if (command == kFrameRateCommand) {
        float rate = 0.0f;
        // NaN or an infinite rate would make time_ unusable and reset it at each draw, so the old
        // rate stays. Zero and negative rates are accepted.
        if (reader >> rate && std::isfinite(rate))
            frameRate_ = rate;
    }
    return false;
}
