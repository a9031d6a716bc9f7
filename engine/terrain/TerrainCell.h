#pragma once
// One terrain cell: the height of its corner vertex and a flags word
// (texture, texture rotation, hidden). Tiles and nodes are copied between
// memory, the tile cache files and the network's terrain messages as raw
// bytes, so the layout is fixed: 8 bytes, height at 0, flags at 4, two
// unused bytes at 6, little-endian. A plain value; any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zkengine::terrain {

// Cells a tile side, nodes a tile side, cells a node side.
inline constexpr int kTileCells = 32;
inline constexpr int kTileCellCount = kTileCells * kTileCells;
inline constexpr int kTileNodes = 4;
inline constexpr int kTileNodeCount = kTileNodes * kTileNodes;
inline constexpr int kNodeCells = kTileCells / kTileNodes;
inline constexpr int kNodeCellCount = kNodeCells * kNodeCells;

struct TerrainCell {
    static constexpr std::uint16_t kTextureMask = 0x0fff; // bits 0-11
    static constexpr int kRotationShift = 13;             // bits 13-14
    static constexpr std::uint16_t kRotationMask = 0x6000;
    static constexpr std::uint16_t kHiddenBit = 0x8000; // bit 15; bit 12 is never touched

    float height = 0.0f;
    std::uint16_t flags = 0;
    std::uint16_t reserved = 0; // no meaning; written as 0

    TerrainCell() = default;
    TerrainCell(std::uint16_t flagsWord, float cellHeight) : height(cellHeight), flags(flagsWord) {}

    unsigned getTexture() const { return flags & kTextureMask; }
    // Stores the low 12 bits of the number; the other bits stay.
    void setTexture(unsigned texture)
    {
        flags = static_cast<std::uint16_t>((flags & ~kTextureMask) | (texture & kTextureMask));
    }
    // Quarter turns, 0-3.
    unsigned getRotation() const { return (flags & kRotationMask) >> kRotationShift; }
    // Stores the low 2 bits; the other bits stay.
    void setRotation(unsigned rotation)
    {
        flags = static_cast<std::uint16_t>((flags & ~kRotationMask) | ((rotation << kRotationShift) & kRotationMask));
    }
    bool getVisible() const { return !(flags & kHiddenBit); }
    void setVisible(bool visible)
    {
        flags = static_cast<std::uint16_t>(visible ? flags & ~kHiddenBit : flags | kHiddenBit);
    }
};

static_assert(sizeof(TerrainCell) == 8, "a terrain cell is 8 bytes in files and messages");
static_assert(offsetof(TerrainCell, height) == 0 && offsetof(TerrainCell, flags) == 4,
              "height at 0, flags at 4, as in the tile files and network messages");
static_assert(std::is_trivially_copyable_v<TerrainCell>, "cells are copied as raw bytes");
static_assert(std::endian::native == std::endian::little, "cells are copied as little-endian bytes");

// Tile of a cell coordinate: an arithmetic shift, so cell -1 lies in tile -1.
constexpr int tileForCell(int cell)
{
    return cell >> 5;
}
// Offset of a cell in its tile, 0-31 (cell -1 is at 31, cell -32 at 0).
constexpr int tileOffsetForCell(int cell)
{
    return cell & (kTileCells - 1);
}
static_assert(kTileCells == 1 << 5, "the shift and mask above assume 32-cell tiles");

} // namespace zkengine::terrain
