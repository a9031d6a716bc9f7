/*
 * Walks a clump tree from the root and writes vertices, indices, groups and clump records in model
 * space. exportModel first indexes the prototypes, then exportClump handles a clump's own
 * triangles, its prototype instances and its children, in that order, so a clump's indices stay
 * contiguous. Each block of geometry goes through exportClumpGeometry, which collects shared
 * vertices in tempVertices_ through the per-vertex slots of vertexData_ and then converts them to
 * output vertices. currentMaterial_ carries over between these calls and decides when a new group
 * starts; the bounds and squared radius build up in members until exportModel stores them.
 */
#include "engine/formats/RwxFlattener.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "engine/formats/RwxLimits.h"
#include "engine/formats/TangentSpace.h"

namespace zkmodelio {

namespace {

// Faces whose normals are this close (dot product above) share smooth vertices.
constexpr float kSmoothSplitDot = -0.5f;
// Flat vertices are shared when normal, tangent and bitangent match this closely.
constexpr float kFlatMatchDistance2 = 1e-10f;

// A direction of length 1, or zero where there is none (degenerate faces,
// cancelling sums, untextured tangents), so that no NaN leaves the flattener.
glm::vec3 safeNormalize(const glm::vec3& v)
{
    // A length of 1e-20 squares to 1e-40, below the smallest normal float, and 1e20 squares to
    // infinity; both take the double path below. NaN fails both comparisons and goes there too.
    const float length2 = glm::dot(v, v);
    if (length2 >= std::numeric_limits<float>::min() && length2 <= std::numeric_limits<float>::max())
        return v * (1.0f / std::sqrt(length2));
    // Too short or too long to square in single precision.
    const double x = v.x, y = v.y, z = v.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    // Written as a negated comparison so that a NaN length also yields zero.
    if (!(length > 0.0) || !std::isfinite(length))
        return glm::vec3(0.0f);
    return glm::vec3(static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length));
}

bool finite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

// Clumps scaled to nothing (a common way to hide parts) have no inverse;
// they get the identity rather than infinities that animation would spread.
glm::mat4 safeInverse(const glm::mat4& m)
{
    // Only an exact zero is caught here; a nearly singular matrix can still overflow while being
    // inverted, which the finite check below catches.
    if (glm::determinant(m) == 0.0f)
        return glm::mat4(1.0f);
    const glm::mat4 inverse = glm::inverse(m);
    return finite(inverse) ? inverse : glm::mat4(1.0f);
}

float distance2(const glm::vec3& a, const glm::vec3& b)
{
    const glm::vec3 d = a - b;
    return glm::dot(d, d);
}

// Makes room for more elements, at least doubling when it has to grow: with 90 elements in a
// capacity of 100, asking for 20 more reserves 200, not 110.
template <typename T>
void reserveMore(std::vector<T>& v, std::size_t more)
{
    // Geometric growth; exact reserves per clump would copy quadratically.
    const std::size_t needed = v.size() + more;
    if (needed > v.capacity())
        v.reserve(std::max(needed, v.capacity() * 2));
}

// Ranges are half-open, so first == end is valid and empty. The sign tests come before the casts,
// since a negative int cast to size_t would become huge; end needs none because it is at least
// first.
bool rangeValid(const rwx::Model& model, const rwx::Clump& clump, const rwx::MaterialRange& range)
{
    return range.first >= 0 && range.first <= range.end &&
           static_cast<std::size_t>(range.end) <= clump.triangles.size() && range.material >= 0 &&
           static_cast<std::size_t>(range.material) < model.materials.size();
}

// Must pass before vertexData or TempTriangle sees the triangle, as both index the vertices
// unchecked.
bool triangleValid(const rwx::Clump& clump, const rwx::Triangle& triangle)
{
    for (int index : triangle.indices)
        if (index < 0 || static_cast<std::size_t>(index) >= clump.vertices.size())
            return false;
    return true;
}

} // namespace

RwxFlattener::TempTriangle::TempTriangle(const rwx::Triangle& triangle, const std::vector<rwx::Vertex>& vertices,
                                         TempVertexData* const entries[3])
{
    zkmath::TangentCorner corners[3];
    for (int i = 0; i < 3; ++i) {
        data[i] = entries[i];
        source[i] = &vertices[static_cast<std::size_t>(triangle.indices[static_cast<std::size_t>(i)])];
        // Tangents come from the positions as stored, in the clump's frame.
        corners[i] = {source[i]->position, glm::vec2(source[i]->u, source[i]->v)};
    }
    // The normal uses model-space positions, so it already includes the clump's placement. Corners
    // (0,0,0), (1,0,0), (0,1,0) give (0,0,1); corners on one line give zero.
    const glm::vec3& a = data[0]->position;
    normal = safeNormalize(glm::cross(data[1]->position - a, data[2]->position - a));
    zkmath::generateTangent(corners[0], corners[1], corners[2], tangent, bitangent);
}

// Turns the triangle into its back face: corners a, b, c become c, b, a. Tangent and bitangent
// stay as they are, so with the normal negated the handedness worked out for an unshared back
// vertex changes sign.
void RwxFlattener::TempTriangle::reverse()
{
    std::swap(data[0], data[2]);
    std::swap(source[0], source[2]);
    normal = -normal;
}

void RwxFlattener::trim(std::size_t vertices)
{
    if (vertexData_.capacity() > vertices)
        vertexData_ = {};
    if (tempVertices_.capacity() > vertices)
        tempVertices_ = {};
}

// Appends to out without clearing it, so the bounds and radius describe the whole of out only if
// it arrives empty.
void RwxFlattener::exportModel(const rwx::Model& model, FlattenedRwxData& out)
{
    // No material has index -1, so the first valid range opens a group.
    currentMaterial_ = -1;
    reportedSize_ = false;
    prototypes_.clear();
    for (const auto& prototype : model.prototypes) {
        if (!prototypes_.contains(prototype->name))
            prototypes_.emplace(prototype->name,
                                PrototypeEntry{&prototype->clump, outputTriangles(model, prototype->clump)});
    }

    // An inverted, infinite box: the first vertex replaces both corners.
    boundsMin_ = glm::vec3(std::numeric_limits<float>::infinity());
    boundsMax_ = -boundsMin_;
    radius2_ = 0.0f;
    exportClump(model, model.root, glm::mat4(1.0f), -1, out);
    prototypes_.clear(); // its keys point into model

    // Bounds and radius were gathered as the vertices were made.
    if (out.vertices.empty()) {
        // With no vertices the box would still be infinite, so an empty model gets a zero box and
        // radius.
        out.boundsMin = out.boundsMax = glm::vec3(0.0f);
        out.radius = 0.0f;
        return;
    }
    out.boundsMin = boundsMin_;
    out.boundsMax = boundsMax_;
    const float radius2 = radius2_;
    // Measured from the model origin, not the centre of the box: a farthest vertex at (3,4,0)
    // gives 5.
    out.radius = std::sqrt(radius2);
}

void RwxFlattener::exportClump(const rwx::Model& model, const rwx::Clump& clump, const glm::mat4& parentMatrix,
                               int parentIndex, FlattenedRwxData& out)
{
    // The clump's own transform applies first, then the parent's.
    const glm::mat4 world = parentMatrix * clump.transform;
    const int n = static_cast<int>(out.clumps.size());
    const int start = static_cast<int>(out.indices.size());
    // The record is pushed before any child's, so a parent's index is lower than its children's.
    // The index range starts empty and exportClumpGeometry extends it: 2 own triangles and an
    // instance of 3, all single-sided, from index 0 give 0 to 15, and the first child starts at
    // 15.
    out.clumps.push_back({parentIndex, clump.tag, start, start, clump.transform, safeInverse(world)});

    exportClumpGeometry(model, clump, world, n, out, 0, outputTriangles(model, clump));
    for (const rwx::ProtoInstance& instance : clump.protoInstances) {
        const auto found = prototypes_.find(instance.name);
        if (found == prototypes_.end())
            continue;
        const PrototypeEntry& prototype = found->second;
        // Passing n credits the copied triangles to the clump that places the instance, while the
        // prototype's tag serves materials that have none.
        exportClumpGeometry(model, *prototype.clump, world * instance.transform, n, out, prototype.clump->tag,
                            prototype.triangles);
    }
    for (const auto& child : clump.children) {
        // Forces the child to open its own group even when it continues with the same material;
        // otherwise its triangles would be counted in a group that names another clump.
        currentMaterial_ = -1;
        exportClump(model, *child, world, n, out);
    }
}

// Counts a double-sided triangle twice: a range from 4 to 10 gives 12. Vertex indices are not
// checked, so this is an upper bound on what gets written.
std::size_t RwxFlattener::outputTriangles(const rwx::Model& model, const rwx::Clump& clump) const
{
    std::size_t count = 0;
    for (const rwx::MaterialRange& range : clump.materialRanges) {
        if (!rangeValid(model, clump, range))
            continue;
        const auto length = static_cast<std::size_t>(range.end - range.first);
        count += model.materials[static_cast<std::size_t>(range.material)].doubleSided ? 2 * length : length;
    }
    return count;
}

// The reference points into vertexData_, which must not be resized while a triangle still holds
// it.
RwxFlattener::TempVertexData& RwxFlattener::vertexData(const std::vector<rwx::Vertex>& vertices, int index,
                                                       const glm::mat4& matrix)
{
    const auto i = static_cast<std::size_t>(index);
    TempVertexData& data = vertexData_[i];
    // A different number means the slots and position belong to an earlier export, perhaps of
    // another clump or matrix.
    if (data.exportNumber != exportNumber_)
        data = TempVertexData{glm::vec3(0.0f), -1, -1, exportNumber_,
                              glm::vec3(matrix * glm::vec4(vertices[i].position, 1.0f))};
    return data;
}

// triangles: what outputTriangles gives for clump, worked out once per
// prototype rather than once per instance.
void RwxFlattener::exportClumpGeometry(const rwx::Model& model, const rwx::Clump& clump, const glm::mat4& matrix,
                                       int clumpIndex, FlattenedRwxData& out, int tag, std::size_t triangles)
{
    if (triangles == 0)
        return;
    // Prototype instances multiply geometry; a hostile file could ask for
    // far more than memory holds.
    if (out.indices.size() / 3 + triangles > rwx::limits::kMaxFlattenedTriangles ||
        out.groups.size() + clump.materialRanges.size() > rwx::limits::kMaxFlattenedGroups) {
        // The whole block is dropped, not cut short, and reported once per model. Later blocks are
        // still tried: with 500000 triangles out and a limit of 524288, a block of 30000 is
        // dropped but one of 20000 fits.
        if (!reportedSize_ && errorHandler_)
            errorHandler_("model too large, geometry dropped");
        reportedSize_ = true;
        return;
    }

    // Entries are made fresh when first touched: clearing them all would cost
    // a prototype's whole vertex count for every instance, even one that
    // uses a single triangle of it.
    ++exportNumber_;
    // Grown before the loop, since the triangles below keep pointers into it. It never shrinks
    // here; surplus entries are harmless because their numbers are old.
    if (vertexData_.size() < clump.vertices.size())
        vertexData_.resize(clump.vertices.size());
    tempVertices_.clear();
    // Temporary vertices are appended to out.vertices in order at the end, so slot s ends up at
    // vertexBase + s.
    const int vertexBase = static_cast<int>(out.vertices.size());
    reserveMore(out.indices, triangles * 3);

    for (const rwx::MaterialRange& range : clump.materialRanges) {
        if (!rangeValid(model, clump, range))
            continue;
        const rwx::Material& material = model.materials[static_cast<std::size_t>(range.material)];
        // Consecutive ranges of one material share a group, also from a clump's own geometry into
        // its instances.
        if (range.material != currentMaterial_) {
            currentMaterial_ = range.material;
            rwx_group group;
            group.ambient = material.ambient;
            group.diffuse = material.diffuse;
            group.specular = material.specular;
            group.red = material.red;
            group.green = material.green;
            group.blue = material.blue;
            group.opacity = material.opacity;
            group.firstTriangle = static_cast<int>(out.indices.size() / 3);
            group.triangleCount = 0;
            group.clump = clumpIndex;
            group.tag = material.tag != 0 ? material.tag : tag;
            group.texture = material.texture;
            group.mask = material.mask;
            group.normalMap = material.normalMap;
            group.specularMap = material.specularMap;
            out.groups.push_back(std::move(group));
        }

        // Triangles with bad indices are skipped, so the counts come from what was really written
        // rather than from the range's length.
        const std::size_t before = out.indices.size();
        for (int t = range.first; t < range.end; ++t) {
            const rwx::Triangle& source = clump.triangles[static_cast<std::size_t>(t)];
            if (!triangleValid(clump, source))
                continue;
            TempVertexData* const entries[3] = {&vertexData(clump.vertices, source.indices[0], matrix),
                                                &vertexData(clump.vertices, source.indices[1], matrix),
                                                &vertexData(clump.vertices, source.indices[2], matrix)};
            TempTriangle triangle(source, clump.vertices, entries);
            const bool smooth = material.lightSamplingVertex != 0;
            for (int side = 0; side < (material.doubleSided ? 2 : 1); ++side) {
                if (side == 1)
                    triangle.reverse();
                if (smooth)
                    exportSmoothTriangle(triangle, vertexBase, out.indices);
                else
                    exportFlatTriangle(triangle, vertexBase, out.indices);
            }
        }
        const int written = static_cast<int>(out.indices.size() - before);
        out.clumps[static_cast<std::size_t>(clumpIndex)].endIndex += written;
        out.groups.back().triangleCount += written / 3;
    }

    reserveMore(out.vertices, tempVertices_.size());
    // Locals: the compiler cannot tell members from the vertices written.
    glm::vec3 boundsMin = boundsMin_;
    glm::vec3 boundsMax = boundsMax_;
    float radius2 = radius2_;
    for (const TempVertex& temp : tempVertices_) {
        rwx_array_vertex& vertex = out.vertices.emplace_back();
        vertex.position = temp.position;
        // A vertex of one face carries that face's normal, already of unit length.
        vertex.normal = temp.summed ? safeNormalize(temp.normalSum) : temp.normalSum;
        vertex.texCoord = glm::vec2(temp.source->u, temp.source->v);
        vertex.color[0] = temp.source->red;
        vertex.color[1] = temp.source->green;
        vertex.color[2] = temp.source->blue;
        vertex.color[3] = 255;
        const glm::vec3 tangent = safeNormalize(temp.tangentSum);
        // Lengths do not change the sign; the bitangent needs none.
        const float handedness = glm::dot(glm::cross(vertex.normal, tangent), temp.bitangentSum) < 0.0f ? -1.0f : 1.0f;
        // Normal (0,0,1) and tangent (1,0,0) have the cross product (0,1,0): a bitangent along +y
        // gives 1, along -y gives -1. A zero tangent gives 1.
        vertex.tangent = glm::vec4(tangent, handedness);
        boundsMin = glm::min(boundsMin, vertex.position);
        boundsMax = glm::max(boundsMax, vertex.position);
        radius2 = std::max(radius2, glm::dot(vertex.position, vertex.position));
    }
    boundsMin_ = boundsMin;
    boundsMax_ = boundsMax;
    radius2_ = radius2;
}

// Returns an index rather than a reference, because later appends may move the vertices.
int RwxFlattener::appendTempVertex(const TempTriangle& triangle, int corner)
{
    // Filled in place: a temporary built field by field and copied whole
    // stalls on store forwarding.
    TempVertex& vertex = tempVertices_.emplace_back();
    vertex.source = triangle.source[corner];
    vertex.position = triangle.data[corner]->position;
    vertex.normalSum = triangle.normal;
    vertex.tangentSum = triangle.tangent;
    vertex.bitangentSum = triangle.bitangent;
    vertex.summed = false;
    return static_cast<int>(tempVertices_.size() - 1);
}

// Gives each source vertex at most two output vertices per export. Faces whose normal is less than
// 120 degrees from the first face's add to slot A, the others to slot B. The back of a lone
// double-sided triangle has a dot product of -1 with its front, so it takes slot B and the
// triangle yields six vertices.
void RwxFlattener::exportSmoothTriangle(const TempTriangle& triangle, int vertexBase, std::vector<int>& indices)
{
    const auto addTo = [&](int slot) {
        TempVertex& shared = tempVertices_[static_cast<std::size_t>(slot)];
        shared.normalSum += triangle.normal;
        shared.tangentSum += triangle.tangent;
        shared.bitangentSum += triangle.bitangent;
        shared.summed = true;
        return slot;
    };
    for (int corner = 0; corner < 3; ++corner) {
        TempVertexData& data = *triangle.data[corner];
        int slot;
        if (data.slotA == -1) {
            data.firstNormal = triangle.normal;
            data.slotA = slot = appendTempVertex(triangle, corner);
        } else if (glm::dot(data.firstNormal, triangle.normal) > kSmoothSplitDot) {
            // Compared with the first face only, not the running average.
            slot = addTo(data.slotA);
        } else if (data.slotB == -1) {
            // No normal is kept for slot B: later faces that fail the test against the first one
            // join it whatever their angle to each other.
            data.slotB = slot = appendTempVertex(triangle, corner);
        } else {
            slot = addTo(data.slotB);
        }
        indices.push_back(vertexBase + slot);
    }
}

// Shares a vertex only between faces with nearly equal frames and adds nothing to the sums. Two
// slots are remembered; a third distinct frame gets a new vertex each time. At a cube corner whose
// sides are two triangles each, the third side's triangles may therefore not share theirs.
void RwxFlattener::exportFlatTriangle(const TempTriangle& triangle, int vertexBase, std::vector<int>& indices)
{
    const auto matches = [&](int slot) {
        const TempVertex& vertex = tempVertices_[static_cast<std::size_t>(slot)];
        // The limit is on squared distance, so each vector may differ by about 1e-5.
        return distance2(vertex.normalSum, triangle.normal) <= kFlatMatchDistance2 &&
               distance2(vertex.tangentSum, triangle.tangent) <= kFlatMatchDistance2 &&
               distance2(vertex.bitangentSum, triangle.bitangent) <= kFlatMatchDistance2;
    };
    for (int corner = 0; corner < 3; ++corner) {
        TempVertexData& data = *triangle.data[corner];
        int slot;
        if (data.slotA == -1)
            data.slotA = slot = appendTempVertex(triangle, corner);
        else if (matches(data.slotA))
            slot = data.slotA;
        else if (data.slotB == -1)
            data.slotB = slot = appendTempVertex(triangle, corner);
        else if (matches(data.slotB))
            slot = data.slotB;
        else
            slot = appendTempVertex(triangle, corner);
        indices.push_back(vertexBase + slot);
    }
}

} // namespace zkmodelio
