// Model arrays as any model file could leave them (vertex positions of any
// value, index lists naming any vertex, counts that do not fit): the
// collision geometry copied from them stays inside the arrays, finite and
// bounded, and the triangle tree built on it answers rays.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "objects/physics/ModelShapes.h"
#include "objects/physics/PhysicsLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Header: vertex count, index count (in triangles), and the stride in
    // floats (3 to 13), then vertex floats, then 16-bit indices.
    const unsigned vertexCount = data[0] % 64;
    const unsigned indexCount = (data[1] % 64) * 3 + data[2] % 3;
    const unsigned strideFloats = 3 + data[3] % 11;
    data += 4;
    size -= 4;
    std::vector<float> vertices(std::size_t(vertexCount) * strideFloats);
    const std::size_t vertexBytes = std::min(size, vertices.size() * sizeof(float));
    if (vertexBytes > 0)
        std::memcpy(vertices.data(), data, vertexBytes);
    data += vertexBytes;
    size -= vertexBytes;
    std::vector<std::uint16_t> indices(indexCount);
    const std::size_t indexBytes = std::min(size, indices.size() * sizeof(std::uint16_t));
    if (indexBytes > 0)
        std::memcpy(indices.data(), data, indexBytes);

    zk::physics::MeshArrays arrays;
    arrays.vertices = vertices.empty() ? nullptr : vertices.data();
    arrays.strideBytes = int(strideFloats * sizeof(float));
    arrays.vertexCount = vertexCount;
    arrays.indices = indices.empty() ? nullptr : indices.data();
    arrays.indexCount = indexCount;

    zk::physics::ModelGeometry geometry;
    if (zk::physics::copyModelGeometry(arrays, nullptr, &geometry)) {
        for (float v : geometry.positions)
            if (!std::isfinite(v) || std::fabs(v) > zk::physics::kMaxCoordinate)
                std::abort();
        for (int index : geometry.indices)
            if (index < 0 || std::size_t(index) * 3 >= geometry.positions.size())
                std::abort();
        zk::physics::TriangleMeshShape tree(std::move(geometry), 0.0004f);
        btCollisionObject object;
        object.setCollisionShape(tree.shape());
        btTransform from, to;
        from.setIdentity();
        to.setIdentity();
        from.setOrigin(btVector3(-2, 0.25f, 0.25f));
        to.setOrigin(btVector3(2, 0.25f, 0.25f));
        btCollisionWorld::ClosestRayResultCallback callback(from.getOrigin(), to.getOrigin());
        btCollisionWorld::rayTestSingle(from, to, &object, tree.shape(), object.getWorldTransform(), callback);
    }
    (void)zk::physics::makeConvexHull(arrays, 0.0004f);
    return 0;
}
