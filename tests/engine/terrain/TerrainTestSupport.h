#pragma once
// Shared pieces of the terrain tests: a scratch folder per test, tile file
// bytes built by hand (both versions), and cell patterns.

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/terrain/TerrainStorage.h"

namespace terraintest {

using namespace zkengine::terrain;

// A fresh folder under the build's test folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* base = std::getenv("QUELORA_TEST_TMP");
        const std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(root);
        std::string pattern = (root / "terrain-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path_ = mkdtemp(name.data());
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder with a trailing "/", as the storage takes it.
    std::string directory() const { return path_.string() + "/"; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void putU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void putU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void putFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    putU32(out, bits);
}

// A tile file written field by field: version 1 puts the flags first.
inline std::vector<uint8_t> tileFileBytes(int version, const TileCells& cells, const TileRevisions& revisions)
{
    std::vector<uint8_t> out;
    putU32(out, static_cast<uint32_t>(version));
    for (int revision : revisions)
        putU32(out, static_cast<uint32_t>(revision));
    for (const TerrainCell& cell : cells) {
        if (version == 1) {
            putU16(out, cell.flags);
            putU16(out, 0xeeee); // meaningless bytes
            putFloat(out, cell.height);
        } else {
            putFloat(out, cell.height);
            putU16(out, cell.flags);
            putU16(out, 0xeeee);
        }
    }
    return out;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cell i gets height i / 8 and flags i (texture i % 4096, rotation and hidden
// bits from the high bits, bit 12 included), so that every cell differs.
inline TileCells patternCells(float offset = 0.0f)
{
    TileCells cells;
    for (int i = 0; i < kTileCellCount; ++i)
        cells[i] = TerrainCell(static_cast<uint16_t>(i * 61), offset + i / 8.0f);
    return cells;
}

inline TileRevisions patternRevisions(int first = 1)
{
    TileRevisions revisions;
    for (int i = 0; i < kTileNodeCount; ++i)
        revisions[i] = first + i * 3;
    return revisions;
}

inline bool sameCells(const TileCells& a, const TileCells& b)
{
    for (int i = 0; i < kTileCellCount; ++i)
        if (a[i].flags != b[i].flags || std::memcmp(&a[i].height, &b[i].height, 4) != 0)
            return false;
    return true;
}

} // namespace terraintest
