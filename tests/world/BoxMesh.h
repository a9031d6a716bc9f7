/*
 * The constructor fills a vertex list and a bounding radius once; after that the getters hand out
 * pointers into storage that the mesh or the class owns, so vertex pointers last only as long as
 * the mesh.
 */
#pragma once
// A closed box model for the world's tests that pick avatars by their mesh:
// 8 corners (8-float vertices), 12 triangles. Draws nothing. Any thread.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/mesh/Mesh.h"

namespace worldtest {

class BoxMesh final : public CMesh {
public:
    explicit BoxMesh(float half)
    {
        // The bits of i pick the signs of x, y and z: corner 5 is (half, -half, half). The index
        // table relies on this numbering.
        for (int i = 0; i < 8; ++i) {
            const float corner[8] = {
                (i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half, 0, 0, 0, 0, 0};
            vertices_.insert(vertices_.end(), corner, corner + 8);
        }
        boundingRadius_ = half * std::sqrt(3.0f);
    }
    void render() override {}
    bool isTriangleMesh() const override { return true; }
    unsigned int getVertexCount() const override { return 8; }
    const float* getVertices(int& stride) const override
    {
        stride = 8 * sizeof(float);
        return vertices_.data();
    }
    unsigned int getIndexCount() const override { return static_cast<unsigned int>(kIndices.size()); }
    const std::uint16_t* getIndices() const override { return kIndices.data(); }

private:
    // Two triangles a face, each running clockwise seen from outside in right-handed axes.
    static constexpr std::array<std::uint16_t, 36> kIndices{0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                                            2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    std::vector<float> vertices_;
};

} // namespace worldtest
