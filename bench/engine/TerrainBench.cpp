// Terrain CPU costs, single threaded, against a device that does nothing
// (so the figures are the engine's own work, not a driver's):
//   - tiles built per second: a tile's vertices, normals, triangle groups
//     and grid from its cells, and a whole region loaded and drawn once;
//   - the frame cost of drawing a block of N x N visible tiles.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/terrain/Terrain.h"
#include "render/device/Device.h"

namespace {

using namespace zkengine::terrain;
using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;

class NullBuffer final : public Buffer {
public:
    explicit NullBuffer(Device& device) : device_(device) {}
    bool map(void**, unsigned) override { return true; }
    void unmap() override {}
    void copy(size_t, size_t, const void*) override {}
    void release() override
    {
        device_.forgetVertexBuffer(this);
        delete this;
    }

private:
    Device& device_;
};

// Accepts everything and draws nothing; buffers are empty shells.
class NullDevice final : public Device {
public:
    ~NullDevice() { detachLiveObjects(); }
    void initialize(zkdeviceinterface::IConfigSource*, zkdeviceinterface::IInitResult*) override {}
    void release() override {}
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return caps_; }
    void setWorldMatrix(const glm::dmat4& matrix) override { world_ = matrix; }
    glm::dmat4 getWorldMatrix() const override { return world_; }
    void setDepthMode(bool, bool) override {}
    zkmath::Frustum getFrustum() override { return {}; }
    void getPickingRay(int, int, glm::dvec3&, glm::dvec3&) override {}
    Buffer* createVertexBuffer(size_t, VERTEXFORMAT, unsigned, const void*) override { return new NullBuffer(*this); }
    Buffer* createIndexBuffer(size_t, unsigned, const void*) override { return new NullBuffer(*this); }
    bool internalBindVertexBuffer(void* buffer, int) override
    {
        m_currentVertexBuffer = static_cast<Buffer*>(buffer);
        return false;
    }
    void bindIndexBuffer(Buffer*) override {}
    void drawPrimitive(PRIMITIVETYPE, int, int) override {}
    void drawIndexedPrimitive(PRIMITIVETYPE, int, int) override { ++draws; }
    void resize(int, int) override {}
    void setMaterial(const zkdeviceinterface::Material&) override {}
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT, int, TextureLevel*, const char*) override
    {
        return nullptr;
    }
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT, int, int) override { return nullptr; }
    void setTexture(zkdeviceinterface::Texture*, int) override {}
    void setTextureMatrix(const glm::mat4& matrix) override { benchmark::DoNotOptimize(matrix); }
    float getGamma() const override { return 1.0f; }
    void setTextureClamp(bool) override {}
    void setRenderMode(RENDERMODE) override {}
    void setBlending(BLENDMODE) override {}
    glm::dvec3 projectPoint(const glm::dvec3& point) override { return point; }
    bool renderFrame(const zkdeviceinterface::SceneDescription&, zkdeviceinterface::IRenderHandler*) override
    {
        return true;
    }

    size_t draws = 0;

private:
    zkdeviceinterface::DeviceCaps caps_;
    glm::dmat4 world_{1.0};
};

// Rolling hills with a texture per 8 x 8 node and a rotation per cell
// column pair: about 16 to 64 triangle groups a tile, as built worlds have.
class HillsSource final : public ITerrainDataSource {
public:
    bool getTile(int x, int z, TileCells* cells, TileRevisions*) const override
    {
        for (int i = 0; i < kTileCellCount; ++i) {
            const int cx = x * kTileCells + i % kTileCells;
            const int cz = z * kTileCells + i / kTileCells;
            const float height = 3.0f * std::sin(cx * 0.11f) * std::cos(cz * 0.07f);
            const auto texture = static_cast<std::uint16_t>(((cx >> 3) + (cz >> 3) * 3) & 7);
            const auto rotation = static_cast<std::uint16_t>(((cx >> 1) & 1) << TerrainCell::kRotationShift);
            (*cells)[i] = TerrainCell(texture | rotation, height);
        }
        return true;
    }
};

TileCells hillsTile(int x, int z)
{
    TileCells cells;
    TileRevisions revisions;
    HillsSource().getTile(x, z, &cells, &revisions);
    return cells;
}

// One tile's geometry from its cells: vertices, normals, groups, grid.
void BM_TerrainTileBuild(benchmark::State& state)
{
    NullDevice device;
    HillsSource source;
    Terrain terrain(&device, &source, nullptr, nullptr);
    const TileCells cells = hillsTile(3, -2);
    for (auto _ : state) {
        TerrainTile tile(&terrain, &device, 3, -2, 1.0f, false, cells);
        benchmark::DoNotOptimize(tile.indexCount());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TerrainTileBuild);

// A region of N x N new tiles loaded and drawn once: each tile is built,
// rebuilt for its neighbours' borders at the first draw, and its buffers made.
void BM_TerrainRegionLoad(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    NullDevice device;
    HillsSource source;
    for (auto _ : state) {
        Terrain terrain(&device, &source, nullptr, nullptr);
        terrain.setActiveRegion(0, 0, side * kTileCells - 1, side * kTileCells - 1);
        terrain.render();
    }
    const double tiles = static_cast<double>(state.iterations()) * side * side;
    state.counters["tiles/s"] = benchmark::Counter(tiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TerrainRegionLoad)->Arg(3);

// One frame's terrain drawing, every tile visible and built: the CPU cost
// of the per-group state changes and draws, and of the box tests.
void BM_TerrainFrame(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    NullDevice device;
    HillsSource source;
    Terrain terrain(&device, &source, nullptr, nullptr);
    terrain.setActiveRegion(0, 0, side * kTileCells - 1, side * kTileCells - 1);
    terrain.render();
    // A frustum wide enough for every tile: an orthographic box over them all.
    const float extent = static_cast<float>(side * kTileCells);
    glm::mat4 box(1.0f);
    box[0][0] = 2.0f / extent;
    box[1][1] = 2.0f / 200.0f;
    box[2][2] = 2.0f / extent;
    box[3] = glm::vec4(-1.0f, 0.0f, -1.0f, 1.0f);
    // Turn z into depth: the box is the view volume.
    glm::mat4 toClip(1.0f);
    toClip[1] = glm::vec4(0, 0, 1, 0);
    toClip[2] = glm::vec4(0, 1, 0, 0);
    const glm::mat4 viewProjection = toClip * box;
    const zkmath::Frustum frustum(&viewProjection[0][0]);
    device.draws = 0;
    for (auto _ : state)
        terrain.render(frustum);
    state.counters["tiles"] = side * side;
    state.counters["draws"] = static_cast<double>(device.draws) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TerrainFrame)->Arg(3)->Arg(9);

} // namespace

BENCHMARK_MAIN();
