/*
 * Turns the triangle corners of a parsed model into vertex and index lists, and those into device
 * buffers. The constructor numbers the corners through a hash map, sums tangents and normals where
 * triangles share a vertex, then normalises the sums and measures the bounds. splitIntoChunks()
 * rewrites the 32-bit numbers as 16-bit indices without changing triangle order, so the index
 * ranges stored in the render groups hold however the vertices are cut. setup() uploads from the
 * lists kept in memory, and the destructor passes the buffers to the release queue.
 */
#include "engine/obj/OBJRenderData.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zk::engine {

namespace {

using zkdeviceinterface::Device;

// Corner (all four index fields) to vertex number: open addressing with
// linear probing, sized once for every corner of the model.
class CornerMap {
public:
    // The capacity is a power of two so that a mask can replace the modulo, and at least twice the
    // corner count, so an empty slot always ends the probing. 100 corners give 256 slots, because
    // 128 is below 200.
    explicit CornerMap(std::size_t corners)
    {
        std::size_t capacity = 16;
        while (capacity < corners * 2)
            capacity *= 2;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // The slot's vertex number, or kEmpty; insert fills an empty one.
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t& find(const OBJParser::Index& key)
    {
        std::size_t i = hash(key) & mask_;
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.vertex == kEmpty) {
                // The key is stored before the slot has a number, so the caller must write one
                // through the returned reference or the slot still counts as empty. The table is
                // never resized after construction, which keeps that reference valid.
                slot.key = key;
                return slot.vertex;
            }
            if (slot.key == key)
                return slot.vertex;
            i = (i + 1) & mask_;
        }
    }

private:
    struct Slot {
        OBJParser::Index key;
        std::uint32_t vertex = kEmpty;
    };

    static std::size_t hash(const OBJParser::Index& k)
    {
        // The casts to 32 bits keep a negative index from spreading its sign over the upper half
        // of the 64-bit value.
        std::uint64_t h = static_cast<std::uint32_t>(k.position) * 0x9E3779B97F4A7C15ull;
        h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.texCoord)) + 0x632BE59BD9B4E019ull) *
             0xBF58476D1CE4E5B9ull;
        h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.normal)) << 17) ^
             static_cast<std::uint32_t>(k.smoothingGroup);
        h *= 0x94D049BB133111EBull;
        // The mask in find() keeps only low bits, so the high bits are folded down into them
        // first.
        return static_cast<std::size_t>(h ^ (h >> 31));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Vertex data while the model is built: normals, tangents and bitangents
// are sums until the end.
struct WorkVertex {
    glm::vec3 position;
    glm::vec2 texCoord;
    glm::vec3 normal;
    glm::vec3 tangent;
    glm::vec3 bitangent;
};

// Unit length; a zero (or unusable) vector stays zero.
glm::vec3 normalised(const glm::vec3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A NaN length fails the comparison. The finite test catches overflow: a component of 1e20
    // squares to infinity in a float, and the result is the zero vector.
    return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}

struct Corner {
    glm::vec3 position;
    glm::vec2 texCoord;
};

// The directions in which u and v grow over a triangle; both zero when its
// texture coordinates span no area.
void triangleTangents(const Corner (&c)[3], glm::vec3& tangent, glm::vec3& bitangent)
{
    const glm::vec3 e1 = c[1].position - c[0].position;
    const glm::vec3 e2 = c[2].position - c[0].position;
    const glm::vec2 d1 = c[1].texCoord - c[0].texCoord;
    const glm::vec2 d2 = c[2].texCoord - c[0].texCoord;
    // Solves e1 = T * d1.x + B * d1.y and e2 = T * d2.x + B * d2.y for T and B. With e1 = (2,0,0),
    // e2 = (0,3,0), d1 = (1,0) and d2 = (0,1), det is 1, T is (2,0,0) and B is (0,3,0). The
    // results are not unit length; the constructor normalises them after summing.
    const float det = d1.x * d2.y - d2.x * d1.y;
    if (det == 0.0f) {
        tangent = bitangent = glm::vec3(0.0f);
        return;
    }
    tangent = (e1 * d2.y - e2 * d1.y) / det;
    bitangent = (e2 * d1.x - e1 * d2.x) / det;
}

} // namespace

OBJRenderData::OBJRenderData(const OBJParser& parser, const std::map<std::string, MTLMaterial>& materials,
                             Device* device, std::shared_ptr<IRenderTaskQueue> releaseQueue)
    : device_(device), releaseQueue_(std::move(releaseQueue))
{
    const auto& corners = parser.triangleIndices();
    const auto& positions = parser.vertices();
    const auto& normals = parser.normals();
    const auto& texCoords = parser.texCoords();
    CornerMap map(corners.size());
    std::vector<WorkVertex> work;
    work.reserve(corners.size() / 2);
    std::vector<std::uint32_t> numbers; // vertex numbers, three per triangle
    numbers.reserve(corners.size());

    const MTLMaterial defaultMaterial;
    for (const OBJParser::RenderGroup& parsed : parser.renderGroups()) {
        RenderGroup group;
        group.name = parsed.name;
        const auto found = materials.find(parsed.material);
        // A group whose material name is not in the map gets a default-constructed material
        // instead of being dropped.
        group.material = found == materials.end() ? defaultMaterial : found->second;
        group.firstIndex = static_cast<std::uint32_t>(numbers.size());
        const unsigned int end = std::min<unsigned int>(parsed.endCorner, static_cast<unsigned int>(corners.size()));
        // Only whole triangles are taken: a run from 0 to 8 yields those at 0 and 3 and leaves
        // corners 6 and 7 out.
        for (unsigned int c = parsed.firstCorner; c + 3 <= end; c += 3) {
            const OBJParser::Index* triangle = &corners[c];
            Corner tc[3];
            for (int k = 0; k < 3; ++k) {
                tc[k].position = positions[static_cast<std::size_t>(triangle[k].position)];
                tc[k].texCoord = triangle[k].texCoord >= 0 ? texCoords[static_cast<std::size_t>(triangle[k].texCoord)]
                                                           : glm::vec2(0.0f);
            }
            // Being unit length, each face normal weighs the same in a shared vertex whatever the
            // triangle's area. A triangle without area yields zero and adds nothing to the sum.
            const glm::vec3 faceNormal = normalised(
                glm::cross(tc[1].position - tc[0].position, tc[2].position - tc[0].position));
            glm::vec3 tangent;
            glm::vec3 bitangent;
            triangleTangents(tc, tangent, bitangent);

            for (int k = 0; k < 3; ++k) {
                const OBJParser::Index& corner = triangle[k];
                std::uint32_t& slot = map.find(corner);
                // The smoothing group is part of the key, so triangles of different groups never
                // share a vertex and the edge between them stays hard. Group 0 means no smoothing:
                // each such corner gets its own vertex even when its key is already known.
                if (slot != CornerMap::kEmpty && corner.smoothingGroup != 0) {
                    WorkVertex& shared = work[slot];
                    shared.normal += faceNormal;
                    shared.tangent += tangent;
                    shared.bitangent += bitangent;
                    numbers.push_back(slot);
                    continue;
                }
                // New, or met again outside any smoothing group: a vertex of
                // its own (the map keeps the first number).
                const auto number = static_cast<std::uint32_t>(work.size());
                const glm::vec3 normal = corner.normal >= 0 ? normals[static_cast<std::size_t>(corner.normal)]
                                                            : faceNormal;
                work.push_back({tc[k].position, tc[k].texCoord, normal, tangent, bitangent});
                if (slot == CornerMap::kEmpty)
                    slot = number;
                numbers.push_back(number);
            }
            group.indexCount += 3;
        }
        groups_.push_back(std::move(group));
    }

    std::vector<Vertex> finished;
    finished.reserve(work.size());
    float largestSquare = 0.0f;
    // Starting from a real vertex keeps the origin out of the box unless the model reaches it. A
    // model without vertices keeps the zero box and radius.
    if (!work.empty())
        boxMin_ = boxMax_ = work.front().position;
    for (const WorkVertex& w : work) {
        Vertex v;
        v.position = w.position;
        v.normal = normalised(w.normal);
        v.texCoord = w.texCoord;
        v.tangent = normalised(w.tangent);
        const glm::vec3 bitangent = normalised(w.bitangent);
        // Records whether the bitangent runs along cross(normal, tangent) or against it, so one
        // float replaces a third vector. Normal (0,0,1) and tangent (1,0,0) give (0,1,0); a
        // bitangent of (0,-1,0) then yields -1, as with mirrored texture coordinates. Zero vectors
        // yield +1.
        v.tangentSign = glm::dot(glm::cross(v.normal, v.tangent), bitangent) < 0.0f ? -1.0f : 1.0f;
        finished.push_back(v);
        boxMin_ = glm::min(boxMin_, w.position);
        boxMax_ = glm::max(boxMax_, w.position);
        largestSquare = std::max(largestSquare, glm::dot(w.position, w.position));
    }
    // The radius is measured from the model's origin, not from the centre of the box: a model
    // lying between x = 10 and x = 12 has a radius of at least 12.
    radius_ = std::sqrt(largestSquare);
    splitIntoChunks(finished, numbers);
}

void OBJRenderData::splitIntoChunks(std::vector<Vertex>& finished, const std::vector<std::uint32_t>& numbers)
{
    // Exactly 65536 vertices still fit, since the highest index is then 65535. On this path
    // triangleCorners_ stays empty.
    if (finished.size() <= kMaxChunkVertices) {
        // One chunk: every vertex is used and numbered in order of first use.
        vertices_ = std::move(finished);
        indices_.assign(numbers.begin(), numbers.end());
        if (!indices_.empty())
            chunks_.push_back(
                {0, static_cast<std::uint32_t>(indices_.size()), 0, static_cast<std::uint32_t>(vertices_.size())});
        return;
    }
    constexpr std::int32_t kNotInChunk = -1;
    // Maps a vertex number to its index inside the open chunk.
    std::vector<std::int32_t> local(finished.size(), kNotInChunk);
    std::vector<std::uint32_t> inChunk; // vertex numbers of the open chunk
    indices_.reserve(numbers.size());
    Chunk chunk;
    for (std::size_t t = 0; t + 3 <= numbers.size(); t += 3) {
        std::uint32_t fresh = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t n = numbers[t + k];
            // A vertex named twice by one triangle must count once: numbers 7, 7, 9, all new to
            // the chunk, make two fresh vertices.
            const bool repeated = (k > 0 && numbers[t] == n) || (k > 1 && numbers[t + 1] == n);
            fresh += local[n] == kNotInChunk && !repeated;
        }
        // The chunk is closed before the triangle is added, so no triangle straddles two chunks.
        // With 65534 vertices stored, two fresh ones still fit, while three would make 65537 and
        // start a new chunk.
        if (chunk.vertexCount + fresh > kMaxChunkVertices) {
            chunks_.push_back(chunk);
            // Only the entries this chunk has set are reset, which spares a pass over the whole
            // model at each cut.
            for (const std::uint32_t n : inChunk)
                local[n] = kNotInChunk;
            inChunk.clear();
            chunk = Chunk{static_cast<std::uint32_t>(t), 0, static_cast<std::uint32_t>(vertices_.size()), 0};
        }
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t n = numbers[t + k];
            // Checked again after a possible cut: in a new chunk all corners are unknown,
            // including those the old chunk already held, and are stored a second time.
            if (local[n] == kNotInChunk) {
                local[n] = static_cast<std::int32_t>(chunk.vertexCount++);
                vertices_.push_back(finished[n]);
                inChunk.push_back(n);
            }
            indices_.push_back(static_cast<std::uint16_t>(local[n]));
            triangleCorners_.push_back(finished[n].position);
        }
        chunk.indexCount += 3;
    }
    // The last chunk is still open here. It cannot be empty, because this path is reached only
    // with more than 65536 vertices, each of them named by a triangle.
    chunks_.push_back(chunk);
}

OBJRenderData::~OBJRenderData()
{
    for (BufferPtr& buffer : vertexBuffers_)
        releaseBuffer(std::move(buffer));
    releaseBuffer(std::move(indexBuffer_));
}

void OBJRenderData::releaseBuffer(BufferPtr buffer)
{
    if (!buffer || !releaseQueue_)
        return; // released here, by the holder
    // Ownership leaves the smart pointer here, so the queued call is the one release. It captures
    // the bare pointer and nothing of this object, which may be gone by the time it runs.
    zkdeviceinterface::Buffer* raw = buffer.release();
    releaseQueue_->runOnRenderThread([raw] { raw->release(); });
}

bool OBJRenderData::setup()
{
    if (!device_ || chunks_.empty())
        return false;
    // Resizing to the same count on a later call keeps the buffers that already exist.
    vertexBuffers_.resize(chunks_.size());
    bool complete = true;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        if (!vertexBuffers_[i])
            vertexBuffers_[i].reset(device_->createVertexBuffer(chunks_[i].vertexCount * sizeof(Vertex), kVertexFormat,
                                                                Device::USAGE_STATIC,
                                                                vertices_.data() + chunks_[i].firstVertex));
        // A refusal is remembered but does not end the loop, so the remaining chunks still get
        // their buffers in this call.
        complete = complete && vertexBuffers_[i];
    }
    if (!indexBuffer_)
        indexBuffer_.reset(
            device_->createIndexBuffer(indices_.size() * sizeof(std::uint16_t), Device::USAGE_STATIC, indices_.data()));
    return complete && indexBuffer_;
}

} // namespace zk::engine
