/*
 * Converts a tile's cells and revisions to and from a fixed-size little-endian byte image.
 * Encoding writes only version 2 while decoding also takes version 1, so an old tile changes
 * layout when it is next encoded. Numbers are put together byte by byte, which works for any
 * alignment and byte order of the machine.
 */
#include "engine/terrain/TerrainTileFile.h"

#include <bit>
#include <cmath>
#include <string>

namespace zkengine::terrain {

namespace {

constexpr size_t kCellBytes = 8;

std::uint32_t readU32(const std::uint8_t* p)
{
    // Each byte is widened before its shift; as an int, a top byte of 128 or more would not fit
    // after << 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void writeU32(std::uint8_t* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeU16(std::uint8_t* p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

std::string tileFileName(int x, int z)
{
    return "t_" + std::to_string(x) + "_" + std::to_string(z) + ".dat";
}

bool decodeTileFile(const std::uint8_t* data, size_t size, TileCells* cells, TileRevisions* revisions,
                    std::string* error)
{
    const auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    // This check keeps every later read in bounds: the last cell starts at 68 + 8 * 1023 = 8252
    // and ends at 8260.
    if (size != kTileFileBytes) {
        return fail("the file is " + std::to_string(size) + " bytes, " +
                    (size < kTileFileBytes ? "short of " : "more than ") + std::to_string(kTileFileBytes));
    }
    const auto version = static_cast<std::int32_t>(readU32(data));
    if (version != kTileFileVersion && version != kOldTileFileVersion)
        return fail("unknown version " + std::to_string(version));

    // Decoding goes into local copies, so a bad height in the last cell still leaves the caller's
    // outputs untouched.
    TileRevisions readRevisions;
    for (int i = 0; i < kTileNodeCount; ++i)
        readRevisions[i] = static_cast<std::int32_t>(readU32(data + 4 + 4 * i));

    // Version 1 keeps flags first and the height last.
    const size_t heightAt = version == kTileFileVersion ? 0 : 4;
    const size_t flagsAt = version == kTileFileVersion ? 4 : 0;
    TileCells readCells;
    for (int i = 0; i < kTileCellCount; ++i) {
        const std::uint8_t* cell = data + kTileFileHeaderBytes + kCellBytes * i;
        const float height = std::bit_cast<float>(readU32(cell + heightAt));
        if (!std::isfinite(height))
            return fail("cell " + std::to_string(i) + " has a height that is not a finite number");
        readCells[i] = TerrainCell(readU16(cell + flagsAt), height);
    }
    *cells = readCells;
    *revisions = readRevisions;
    return true;
}

TileFileBytes encodeTileFile(const TileCells& cells, const TileRevisions& revisions)
{
    // Starting from zeros gives the two unused bytes of each cell a fixed value, so equal tiles
    // encode to equal bytes.
    TileFileBytes bytes{};
    writeU32(bytes.data(), static_cast<std::uint32_t>(kTileFileVersion));
    // The cast keeps the bit pattern of negative revisions: -1 is written as four 0xFF bytes and
    // decodes to -1.
    for (int i = 0; i < kTileNodeCount; ++i)
        writeU32(bytes.data() + 4 + 4 * i, static_cast<std::uint32_t>(revisions[i]));
    for (int i = 0; i < kTileCellCount; ++i) {
        std::uint8_t* cell = bytes.data() + kTileFileHeaderBytes + kCellBytes * i;
        writeU32(cell, std::bit_cast<std::uint32_t>(cells[i].height));
        writeU16(cell + 4, cells[i].flags);
        // bytes 6 and 7 stay 0
    }
    return bytes;
}

} // namespace zkengine::terrain
