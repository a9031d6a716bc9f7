#pragma once
// Fakes around the terrain engine: a data source that makes tiles from a
// height function of world cells, an event handler that logs, and a texture
// factory of device textures.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/terrain/Terrain.h"
#include "objectpath/textures/Texture.h"
#include "render/device/Device.h"

namespace terraintest {

using namespace zkengine::terrain;

// Tiles whose cell (x, z) (world cells) has height(x, z) and flags(x, z).
class FunctionSource final : public ITerrainDataSource {
public:
    std::function<float(int, int)> height = [](int, int) { return 0.0f; };
    std::function<std::uint16_t(int, int)> flags = [](int, int) { return std::uint16_t(0); };
    bool found = true;
    mutable std::vector<TileKey> asked;

    bool getTile(int x, int z, TileCells* cells, TileRevisions* revisions) const override
    {
        asked.push_back({x, z});
        for (int i = 0; i < kTileCellCount; ++i) {
            const int cx = x * kTileCells + i % kTileCells;
            const int cz = z * kTileCells + i / kTileCells;
            (*cells)[i] = TerrainCell(flags(cx, cz), height(cx, cz));
        }
        revisions->fill(1);
        return found;
    }
};

class EventLog final : public ITerrainEventHandler {
public:
    std::vector<std::string> events;

    void tileCreate(TileKey t, TerrainTile*) override { add("create", t); }
    void tileDestroy(TileKey t, TerrainTile*) override { add("destroy", t); }
    void tileChange(TileKey t, TerrainTile*) override { add("change", t); }

    std::vector<std::string> take()
    {
        auto out = std::move(events);
        events.clear();
        return out;
    }

private:
    void add(const char* what, TileKey t)
    {
        events.push_back(std::string(what) + " " + std::to_string(t.first) + "," + std::to_string(t.second));
    }
};

class DeviceTexture final : public zk::engine::Texture {
public:
    explicit DeviceTexture(zkdeviceinterface::Texture* texture) : texture_(texture) {}
    zkdeviceinterface::Texture* get() const override { return texture_.get(); }

private:
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> texture_;
};

// Texture n is a w x w texture made by `make` (null when make gives null).
class TextureFactory final : public ITerrainTextureFactory {
public:
    std::function<zkdeviceinterface::Texture*(int)> make;
    std::vector<int> asked;

    std::shared_ptr<zk::engine::Texture> getTexture(int number) override
    {
        asked.push_back(number);
        auto& slot = made_[number];
        if (!slot && make)
            if (zkdeviceinterface::Texture* texture = make(number))
                slot = std::make_shared<DeviceTexture>(texture);
        return slot;
    }

private:
    std::map<int, std::shared_ptr<zk::engine::Texture>> made_;
};

} // namespace terraintest
