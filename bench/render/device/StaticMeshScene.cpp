/*
 * Builds and draws a grid of small cubes whose cost lies in the number of draws rather than in
 * their size. The constructor makes a vertex buffer per cube but one index buffer and one texture
 * for all of them. description() gives the camera and lights to pass to renderFrame along with the
 * scene, and renderOpaqueForward then submits the cubes one by one.
 */
#include "bench/render/device/StaticMeshScene.h"

#include <glm/gtc/matrix_transform.hpp>

namespace zkbench {

using namespace zkdeviceinterface;

namespace {

// 6 faces of 2 triangles with 3 indices each; it must match the index list built in the
// constructor.
constexpr int kIndicesPerCube = 36;
constexpr int kMeshesPerRow = 100;

// A small cube (24 vertices in VF_V3F_N3F_T2F).
std::vector<float> cubeVertices()
{
    std::vector<float> v;
    const glm::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const glm::vec3& n : normals) {
        // u must not be parallel to n, or the cross product below would be zero; so the x faces
        // use the y axis and the others use x.
        const glm::vec3 u = glm::abs(n.x) > 0.5f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        const glm::vec3 w = glm::cross(n, u);
        const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const glm::vec2& c : corners) {
            // As u cross w equals n, the corners run counter-clockwise seen from outside on all
            // six faces. For n = (1, 0, 0) the first corner is (0.1, -0.1, -0.1), so the cube's
            // edge is 0.2.
            const glm::vec3 p = 0.1f * (n + c.x * u + c.y * w);
            v.insert(v.end(), {p.x, p.y, p.z, n.x, n.y, n.z, 0.5f + 0.5f * c.x, 0.5f + 0.5f * c.y});
        }
    }
    return v;
}

} // namespace

StaticMeshScene::StaticMeshScene(Device& device, int count)
{
    const std::vector<float> vertices = cubeVertices();
    std::vector<uint16_t> indices;
    // Each face has its own 4 vertices, split into two triangles: face 2 gives 8, 9, 10 and 8, 10,
    // 11.
    for (uint16_t face = 0; face < 6; ++face)
        for (uint16_t k : {0, 1, 2, 0, 2, 3})
            indices.push_back(uint16_t(face * 4 + k));
    indices_.reset(device.createIndexBuffer(indices.size() * 2, Device::USAGE_STATIC, indices.data()));
    for (int i = 0; i < count; ++i) {
        meshes_.emplace_back(device.createVertexBuffer(vertices.size() * 4, Device::VF_V3F_N3F_T2F,
                                                       Device::USAGE_STATIC, vertices.data()));
        // A failed buffer keeps its null slot, so meshes_ and placements_ still share an index.
        if (!meshes_.back())
            ++missing_;
        // Fills rows of 100, then layers of 10,000 going away from the camera. Mesh 12345 is
        // column 45, row 23, layer 1, at (-2, -10.8, -31).
        placements_.push_back(
            glm::translate(glm::dmat4(1.0), glm::dvec3((i % kMeshesPerRow) * 0.4 - 20.0,
                                                       ((i / kMeshesPerRow) % kMeshesPerRow) * 0.4 - 20.0,
                                                       -30.0 - (i / (kMeshesPerRow * kMeshesPerRow)))));
    }
    const uint8_t texel[4] = {200, 180, 160, 255};
    Device::TextureLevel level{1, 1, texel};
    texture_.reset(device.createTexture(Device::TF_RGBA8, 1, &level, "bench"));
    for (int l = 0; l < 8; ++l) {
        lights_[l].position = glm::vec3(float(l) * 3.0f - 12.0f, 0.0f, -28.0f);
        lights_[l].color = glm::vec3(1.0f, 0.9f, 0.7f);
        lights_[l].cutoff = 6.2831853f;
        lights_[l].range = 2.0f;
    }
}

SceneDescription StaticMeshScene::description(int width, int height) const
{
    SceneDescription scene;
    scene.camera.projection.params[0] = float(width) / float(height);
    scene.camera.projection.params[1] = 1.2f;
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 1000.0f;
    scene.worldLightEnabled = true;
    scene.ambient = glm::vec3(0.3f);
    scene.diffuse = glm::vec3(0.8f);
    scene.direction = glm::normalize(glm::vec3(0.3f, -1.0f, -0.5f));
    // Points at this object's own array, so the description must not outlive the scene.
    scene.lights = lights_;
    scene.lightCount = 8;
    return scene;
}

void StaticMeshScene::renderOpaqueForward(Device* d)
{
    d->setRenderMode(Device::RM_DEFAULT);
    d->setTexture(texture_.get(), 0);
    for (size_t i = 0; i < meshes_.size(); ++i) {
        d->setWorldMatrix(placements_[i]);
        d->setColorMaterial(0.3f, 0.7f, 0.1f, 1.0f, 8.0f, glm::vec4(1.0f, 0.8f, 0.6f, 1.0f));
        // A non-zero result means the bind failed, and the mesh is skipped rather than drawn from
        // another buffer.
        if (d->bindVertexBuffer(meshes_[i].get(), Device::VF_V3F_N3F_T2F))
            continue;
        d->bindIndexBuffer(indices_.get());
        d->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, kIndicesPerCube);
    }
}

} // namespace zkbench
