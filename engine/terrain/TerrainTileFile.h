#pragma once
// The tile cache file format, apart from any file: decoding checks every
// byte it is given and never reads past it. Any thread.
//
// Version 2 (written and read), 8260 bytes, little-endian:
//   0  version, signed 32-bit, 2
//   4  16 node revisions, signed 32-bit, index nx + nz * 4
//   68 1024 cells of 8 bytes, index x + z * 32: height (float), flags
//      (unsigned 16-bit), two bytes without meaning
// Version 1 (read only): the same, but each cell is flags, two unused
// bytes, height.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/terrain/TerrainStorage.h"

namespace zkengine::terrain {

inline constexpr int kTileFileVersion = 2;
inline constexpr int kOldTileFileVersion = 1;
inline constexpr size_t kTileFileHeaderBytes = 4 + 4 * kTileNodeCount;
inline constexpr size_t kTileFileBytes = kTileFileHeaderBytes + 8 * kTileCellCount;
static_assert(kTileFileBytes == 8260, "the tile file size is fixed");

using TileFileBytes = std::array<std::uint8_t, kTileFileBytes>;

// "t_<x>_<z>.dat", the numbers in plain decimal (t_-1_3.dat).
std::string tileFileName(int x, int z);

// Decodes a whole file. On success fills both outputs and returns true; on
// failure leaves them untouched and says why in *error (a short or long
// file, an unknown version, a height that is not a finite number).
bool decodeTileFile(const std::uint8_t* data, size_t size, TileCells* cells, TileRevisions* revisions,
                    std::string* error);

// The version-2 bytes of a tile.
TileFileBytes encodeTileFile(const TileCells& cells, const TileRevisions& revisions);

} // namespace zkengine::terrain
