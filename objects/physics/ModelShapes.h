#pragma once
// Collision shapes of model objects, built from the model's arrays but never
// reading them afterwards: the positions and triangles are copied out (index
// lists checked against the vertex count, coordinates made finite and
// bounded) into a triangle mesh that the shape owns. Identical geometry (the
// many objects of one model) shares one triangle tree through the cache,
// each body scaling it on its own.
//
// Threads: copyModelGeometry and the shapes are plain values for one
// thread; the cache may be used from any thread.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <glm/mat4x4.hpp>

#include "foundation/Mutex.h"

namespace zk::physics {

// Models without an index list are read through the sequential list 0 ...
// 65,535, so at most their first 65,536 vertices count.
inline constexpr unsigned int kSequentialIndexLimit = 65536;
inline constexpr unsigned int kMaxHullPoints = 10923;

// A model's arrays as it reports them (not owned).
struct MeshArrays {
    const float* vertices = nullptr; // position in floats 0-2 of each vertex
    int strideBytes = 0;
    unsigned int vertexCount = 0;
    const std::uint16_t* indices = nullptr; // three per triangle; null: none
    unsigned int indexCount = 0;

    // Vertices exist, with room for a position in each.
    bool usable() const;
};

// Positions and triangles copied out of a model.
struct ModelGeometry {
    std::vector<btScalar> positions; // x, y, z per vertex
    std::vector<int> indices;        // three per triangle
    btVector3 min{0, 0, 0};          // bounds of the positions passed
    btVector3 max{0, 0, 0};
    // Triangles naming a vertex beyond the count: kept as a point on vertex
    // 0 so that triangle numbers (picking) still match the model's.
    unsigned int badTriangles = 0;

    int triangleCount() const { return int(indices.size() / 3); }
    friend bool operator==(const ModelGeometry& a, const ModelGeometry& b)
    {
        return a.positions == b.positions && a.indices == b.indices;
    }
};

// Copies the model's whole triangles (index count / 3) with the shear
// applied to each position (null: none). False when the arrays are not
// usable or hold no triangle.
bool copyModelGeometry(const MeshArrays& arrays, const glm::dmat4* shear, ModelGeometry* out);

// One triangle, (0, 0.05, 0), (0.05, 0, 0), (-0.05, 0, 0): the body of an
// object without usable model data.
ModelGeometry fallbackTriangle();

// A quantised triangle tree over geometry it owns.
class TriangleMeshShape {
public:
    TriangleMeshShape(ModelGeometry geometry, float margin);
    TriangleMeshShape(const TriangleMeshShape&) = delete;
    TriangleMeshShape& operator=(const TriangleMeshShape&) = delete;

    btBvhTriangleMeshShape* shape() const { return shape_.get(); }
    const ModelGeometry& geometry() const { return geometry_; }
    float margin() const { return margin_; }

private:
    ModelGeometry geometry_;
    float margin_;
    std::unique_ptr<btTriangleIndexVertexArray> mesh_;
    std::unique_ptr<btBvhTriangleMeshShape> shape_;
};

// A convex hull of the model's first 10,923 vertex positions in vertex
// order (finite and bounded), margin given; null when the arrays are not
// usable.
std::unique_ptr<btConvexHullShape> makeConvexHull(const MeshArrays& arrays, float margin);

// The world's triangle shapes, one per distinct geometry and margin while
// any body holds it.
class TriangleShapeCache {
public:
    std::shared_ptr<TriangleMeshShape> get(ModelGeometry geometry, float margin);
    // Shapes still held by some body.
    std::size_t liveCount() const;

private:
    static std::uint64_t hash(const ModelGeometry& geometry, float margin);
    std::shared_ptr<TriangleMeshShape> findLocked(std::uint64_t key, const ModelGeometry& geometry, float margin);
    void sweepLocked();

    mutable ZKMutex mutex_;
    std::unordered_multimap<std::uint64_t, std::weak_ptr<TriangleMeshShape>> shapes_;
    std::size_t sweepAt_ = 64;
};

} // namespace zk::physics
