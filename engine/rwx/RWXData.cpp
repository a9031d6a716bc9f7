/*
 * Turns a loaded RWX model into the data its meshes share: vertices, material groups with decoded
 * colours, clump records and a vertex buffer in a layout suited to the device. The constructor
 * copies the reader's data, looks for prelight colours, chooses the layout from that and the
 * device's capabilities, and makes the buffer at once if the device permits. Otherwise
 * getVertexBuffer() makes it on first use, and tries again after a failure. Buffers being replaced
 * or destroyed go through releaseBuffer(), which picks the place of release.
 */
#include "engine/rwx/RWXData.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

constexpr std::size_t kColorOffset = offsetof(rwx_array_vertex, color);
constexpr std::size_t kTangentOffset = offsetof(rwx_array_vertex, tangent);
// Position, normal and texture coordinate: the prefix every layout starts with.
constexpr std::size_t kPlainBytes = kColorOffset;
constexpr std::size_t kTangentBytes = sizeof(rwx_array_vertex) - kTangentOffset;
// Together with the 4 colour bytes between them, the two parts make up the 52-byte record: 32 + 4
// + 16.
static_assert(kPlainBytes == 32 && kTangentBytes == 16, "rwx_array_vertex no longer matches the device formats");

// Model colours and opacity are fractions; a file's out-of-range or
// unreadable values (negative, infinite, NaN) would reach the device as NaN
// after the gamma power. Colours go to 0 to 1 (NaN 0), opacity likewise
// (NaN 1: opaque).
float unitColor(float value)
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

float unitOpacity(float value)
{
    // NaN is the one value that differs from itself.
    return value == value ? unitColor(value) : 1.0f;
}

// The fourth colour byte does not count: a vertex with zero red, green and blue has no prelight
// whatever that byte holds.
bool hasPrelight(const rwx_array_vertex& vertex)
{
    return vertex.color[0] != 0 || vertex.color[1] != 0 || vertex.color[2] != 0;
}

// One vertex in the device layout; dst has layout.stride bytes.
void writeVertex(const rwx_array_vertex& vertex, const zk::engine::RwxVertexLayout& layout, bool blueFirst,
                 std::uint8_t* dst)
{
    const auto* src = reinterpret_cast<const std::uint8_t*>(&vertex);
    // The parts are packed without gaps: 32 bytes plain, 36 with colours, 48 with tangents, 52
    // with both. The layout's stride must match, because the caller advances by it.
    std::memcpy(dst, src, kPlainBytes);
    std::size_t offset = kPlainBytes;
    if (layout.colors) {
        std::memcpy(dst + offset, vertex.color, sizeof(vertex.color));
        // Exchanges red and blue; green and the fourth byte stay in place.
        if (blueFirst)
            std::swap(dst[offset], dst[offset + 2]);
        offset += sizeof(vertex.color);
    }
    if (layout.tangents)
        std::memcpy(dst + offset, src + kTangentOffset, kTangentBytes);
}

} // namespace

CRWXData::CRWXData(const CRWXLoader* loader, Device* device, std::shared_ptr<zk::engine::IRenderTaskQueue> releaseQueue)
    : device_(device), releaseQueue_(std::move(releaseQueue))
{
    // Without a device the exponent is 1, which leaves the clamped colours unchanged.
    const float gamma = device_ ? device_->getGamma() : 1.0f;
    if (loader) {
        facer_ = loader->facer;
        boundingRadius_ = loader->boundingRadius;
        boxMin_ = loader->boundingBoxMin;
        boxMax_ = loader->boundingBoxMax;
        vertices_ = loader->vertices;
        groups_.reserve(loader->groups.size());
        for (const rwx_group& source : loader->groups) {
            Group group;
            // Three vertices per triangle: first triangle 2 and count 4 become first vertex 6 and
            // count 12.
            group.firstVertex = source.firstTriangle * 3;
            group.vertexCount = source.triangleCount * 3;
            // Clamped before the power, since a negative base with a fractional exponent gives
            // NaN. With gamma 2.2, 0.5 becomes about 0.22.
            group.red = std::pow(unitColor(source.red), gamma);
            group.green = std::pow(unitColor(source.green), gamma);
            group.blue = std::pow(unitColor(source.blue), gamma);
            group.opacity = unitOpacity(source.opacity);
            group.ambient = source.ambient;
            group.diffuse = source.diffuse;
            group.specular = source.specular;
            group.clump = source.clump;
            group.tag = source.tag;
            group.texture = source.texture;
            group.mask = source.mask;
            group.normalMap = source.normalMap;
            group.specularMap = source.specularMap;
            groups_.push_back(std::move(group));
        }
        clumpInfos_ = loader->clumpInfos;
    }
    for (const rwx_array_vertex& vertex : vertices_) {
        if (hasPrelight(vertex)) {
            vertexColors_ = true;
            break;
        }
    }
    const DeviceCaps caps = device_ ? device_->getDeviceCaps() : DeviceCaps();
    // Must come before createVertexBuffer(), which takes stride and format from layout_.
    layout_ = zk::engine::chooseRwxVertexLayout(vertexColors_, caps);
    if (caps.has(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS))
        createVertexBuffer();
}

CRWXData::~CRWXData()
{
    releaseBuffer(std::move(vertexBuffer_));
}

void CRWXData::releaseBuffer(BufferPtr buffer)
{
    if (!buffer)
        return;
    if (!releaseQueue_)
        return; // released here, by the holder
    // Two different releases: this one gives up the smart pointer's ownership without freeing
    // anything, and the one in the queued task frees the buffer on the render thread.
    Buffer* raw = buffer.release();
    releaseQueue_->runOnRenderThread([raw] { raw->release(); });
}

int CRWXData::clumpTag(int clump) const
{
    if (clump < 0 || static_cast<std::size_t>(clump) >= clumpInfos_.size())
        return 0;
    return clumpInfos_[static_cast<std::size_t>(clump)].tag;
}

Buffer* CRWXData::getVertexBuffer()
{
    if (!vertexBuffer_)
        createVertexBuffer();
    return vertexBuffer_.get();
}

void CRWXData::createVertexBuffer()
{
    if (!device_ || vertices_.empty())
        return;
    const bool blueFirst = device_->getDeviceCaps().has(DeviceCaps::BGRA_VERTEX_COLORS);
    // Computed in size_t so that a large model's byte count does not overflow an int.
    const std::size_t bytes = std::size_t(layout_.stride) * vertices_.size();
    const void* source = vertices_.data();
    // Declared outside the branch because source may point into it until createVertexBuffer() on
    // the device has returned.
    std::vector<std::uint8_t> copy;
    // The stored records are the 52-byte layout; every other layout, and
    // blue-first colours in any layout, need a converted copy.
    if (layout_.stride != sizeof(rwx_array_vertex) || blueFirst) {
        try {
            copy.resize(bytes);
        } catch (const std::bad_alloc&) {
            return; // no buffer now; the next getVertexBuffer tries again
        }
        std::uint8_t* dst = copy.data();
        for (const rwx_array_vertex& vertex : vertices_) {
            writeVertex(vertex, layout_, blueFirst, dst);
            dst += layout_.stride;
        }
        source = copy.data();
    }
    BufferPtr made(device_->createVertexBuffer(bytes, layout_.format, Device::USAGE_STATIC, source));
    if (!made)
        return;
    // Reached only with a new buffer in hand, so a failed attempt leaves the earlier one in use.
    // The exchange installs the new buffer before the old one is handed over for release.
    releaseBuffer(std::exchange(vertexBuffer_, std::move(made)));
}
