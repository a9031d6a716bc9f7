/*
 * Turns a model's vertex and index arrays into Bullet collision shapes. Triangle meshes go through
 * copyModelGeometry, whose result moves into a TriangleMeshShape, usually by way of
 * TriangleShapeCache::get, which hands out an existing shape when equal content is still held.
 * Convex hulls skip that copy and the cache: makeConvexHull reads the arrays directly. Both routes
 * pass each position through boundedPoint. The cache keeps weak references only, so a shape lives
 * as long as somebody holds the pointer that get returned.
 */
#include "objects/physics/ModelShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/vec4.hpp>

#include "objects/physics/PhysicsLimits.h"

namespace zk::physics {

namespace {

constexpr int kFloatsPerPosition = 3;
constexpr float kFallbackHalfWidth = 0.05f;

// The shear runs in double precision and the bounding comes last, so a value that the shear or the
// narrowing to float pushes out of range is still caught.
btVector3 boundedPoint(const float* v, const glm::dmat4* shear)
{
    glm::dvec3 p(v[0], v[1], v[2]);
    if (shear)
        p = glm::dvec3(*shear * glm::dvec4(p, 1.0));
    return btVector3(boundedCoordinate(float(p.x)), boundedCoordinate(float(p.y)), boundedCoordinate(float(p.z)));
}

// Takes the running hash and returns the new one, so several blocks chain into one key by passing
// each result to the next call.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size)
{
    constexpr std::uint64_t kPrime = 1099511628211ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * kPrime;
    return hash;
}

} // namespace

bool MeshArrays::usable() const
{
    // The cast to int matters: compared as unsigned, a negative stride would become huge and pass.
    // The least stride is three floats, 12 bytes.
    return vertices && strideBytes >= int(kFloatsPerPosition * sizeof(float)) && vertexCount > 0;
}

bool copyModelGeometry(const MeshArrays& arrays, const glm::dmat4* shear, ModelGeometry* out)
{
    *out = ModelGeometry{};
    if (!arrays.usable())
        return false;
    const bool ownIndices = arrays.indexCount > 0 && arrays.indices;
    // Without its own list a model is read through the sequential one, which
    // names only the first 65,536 vertices.
    const unsigned int vertexCount = ownIndices ? arrays.vertexCount
                                                : std::min(arrays.vertexCount, kSequentialIndexLimit);
    const unsigned int indexCount = ownIndices ? arrays.indexCount : vertexCount;
    // Whole triangles only: 8 indices give 2 triangles and the last two indices are dropped.
    const unsigned int triangles = indexCount / 3;
    if (triangles == 0)
        return false;

    // Counted in floats, because the vertex pointer steps in floats: 32 bytes become 8.
    const std::size_t stride = std::size_t(arrays.strideBytes) / sizeof(float);
    out->positions.resize(std::size_t(vertexCount) * kFloatsPerPosition);
    btVector3 min(0, 0, 0), max(0, 0, 0);
    for (unsigned int i = 0; i < vertexCount; ++i) {
        const btVector3 p = boundedPoint(arrays.vertices + std::size_t(i) * stride, shear);
        // The first vertex seeds both corners; starting from the zero vectors would stretch the
        // box to the origin for a model that lies away from it.
        if (i == 0) {
            min = max = p;
        } else {
            min.setMin(p);
            max.setMax(p);
        }
        out->positions[std::size_t(i) * 3] = p.x();
        out->positions[std::size_t(i) * 3 + 1] = p.y();
        out->positions[std::size_t(i) * 3 + 2] = p.z();
    }
    out->min = min;
    out->max = max;

    out->indices.resize(std::size_t(triangles) * 3);
    for (unsigned int t = 0; t < triangles; ++t) {
        unsigned int corner[3];
        // Without an index list, triangle 2 takes vertices 6, 7 and 8.
        for (unsigned int c = 0; c < 3; ++c)
            corner[c] = ownIndices ? arrays.indices[3 * t + c] : 3 * t + c;
        const bool inRange = corner[0] < vertexCount && corner[1] < vertexCount && corner[2] < vertexCount;
        // One bad corner collapses the whole triangle: with 10 vertices, corners 3, 4, 10 become
        // 0, 0, 0.
        if (!inRange) {
            corner[0] = corner[1] = corner[2] = 0;
            ++out->badTriangles;
        }
        for (unsigned int c = 0; c < 3; ++c)
            out->indices[std::size_t(t) * 3 + c] = int(corner[c]);
    }
    return true;
}

ModelGeometry fallbackTriangle()
{
    ModelGeometry geometry;
    geometry.positions = {0.0f, kFallbackHalfWidth, 0.0f, kFallbackHalfWidth, 0.0f, 0.0f, -kFallbackHalfWidth, 0.0f,
                          0.0f};
    geometry.indices = {0, 1, 2};
    // These bounds are written by hand and have to enclose the positions above, since the tree is
    // quantised over them.
    geometry.min = btVector3(-kFallbackHalfWidth, 0.0f, 0.0f);
    geometry.max = btVector3(kFallbackHalfWidth, kFallbackHalfWidth, 0.0f);
    return geometry;
}

TriangleMeshShape::TriangleMeshShape(ModelGeometry geometry, float margin)
    : geometry_(std::move(geometry)), margin_(margin)
{
    constexpr int kIndexStride = 3 * sizeof(int);
    constexpr int kVertexStride = kFloatsPerPosition * sizeof(btScalar);
    // Bullet keeps pointers into geometry_'s vectors instead of copying them, so they must not be
    // resized once this has run. The parameter is already moved from here; only geometry_ holds
    // data.
    mesh_ = std::make_unique<btTriangleIndexVertexArray>(geometry_.triangleCount(), geometry_.indices.data(),
                                                         kIndexStride, int(geometry_.positions.size() / 3),
                                                         geometry_.positions.data(), kVertexStride);
    // The tree's quantisation covers exactly the positions passed.
    shape_ = std::make_unique<btBvhTriangleMeshShape>(mesh_.get(), true, geometry_.min, geometry_.max, true);
    shape_->setMargin(margin);
}

std::unique_ptr<btConvexHullShape> makeConvexHull(const MeshArrays& arrays, float margin)
{
    if (!arrays.usable())
        return nullptr;
    auto hull = std::make_unique<btConvexHullShape>();
    const std::size_t stride = std::size_t(arrays.strideBytes) / sizeof(float);
    const unsigned int points = std::min(arrays.vertexCount, kMaxHullPoints);
    // False puts off the box update, which recalcLocalAabb then does once for all points.
    for (unsigned int i = 0; i < points; ++i)
        hull->addPoint(boundedPoint(arrays.vertices + std::size_t(i) * stride, nullptr), false);
    hull->recalcLocalAabb();
    hull->setMargin(margin);
    return hull;
}

// Zero and negative zero compare equal but differ in bytes, so such twins get separate keys and
// are merely not shared.
std::uint64_t TriangleShapeCache::hash(const ModelGeometry& geometry, float margin)
{
    std::uint64_t h = 14695981039346656037ull;
    h = fnv1a(h, &margin, sizeof margin);
    h = fnv1a(h, geometry.positions.data(), geometry.positions.size() * sizeof(btScalar));
    return fnv1a(h, geometry.indices.data(), geometry.indices.size() * sizeof(int));
}

// The caller holds mutex_. Expired entries met under this key are erased on the way.
std::shared_ptr<TriangleMeshShape> TriangleShapeCache::findLocked(std::uint64_t key, const ModelGeometry& geometry,
                                                                  float margin)
{
    auto [first, last] = shapes_.equal_range(key);
    for (auto it = first; it != last;) {
        // The strong reference comes first, so the shape cannot vanish during the comparison.
        auto shape = it->second.lock();
        if (!shape) {
            it = shapes_.erase(it);
            continue;
        }
        // Equal hashes are checked in full: content decides, not the hash.
        if (shape->margin() == margin && shape->geometry() == geometry)
            return shape;
        ++it;
    }
    return nullptr;
}

void TriangleShapeCache::sweepLocked()
{
    for (auto it = shapes_.begin(); it != shapes_.end();)
        it = it->second.expired() ? shapes_.erase(it) : std::next(it);
    // Waiting for twice the surviving count keeps sweeps rare as the map grows: 100 survivors put
    // the next one at 200 entries, 10 leave it at 64.
    sweepAt_ = std::max<std::size_t>(64, shapes_.size() * 2);
}

std::shared_ptr<TriangleMeshShape> TriangleShapeCache::get(ModelGeometry geometry, float margin)
{
    const std::uint64_t key = hash(geometry, margin);
    {
        ZKMutex::Lock lock(mutex_);
        if (auto shape = findLocked(key, geometry, margin))
            return shape;
    }
    // Trees are built outside the lock: loader threads build different
    // models at once. One built twice meanwhile gives way to the first.
    auto built = std::make_shared<TriangleMeshShape>(std::move(geometry), margin);
    ZKMutex::Lock lock(mutex_);
    // The geometry was moved into the new shape, so the second lookup compares against the shape's
    // copy.
    if (auto shape = findLocked(key, built->geometry(), margin))
        return shape;
    shapes_.emplace(key, built);
    if (shapes_.size() >= sweepAt_)
        sweepLocked();
    return built;
}

std::size_t TriangleShapeCache::liveCount() const
{
    ZKMutex::Lock lock(mutex_);
    return std::size_t(
        std::count_if(shapes_.begin(), shapes_.end(), [](const auto& entry) { return !entry.second.expired(); }));
}

} // namespace zk::physics
