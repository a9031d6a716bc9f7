#pragma once

#include <cstddef>

// Bounds on what one RWX model may make us allocate. Model files come from
// the world's object path and are untrusted; real models stay far below
// these (a large avatar has a few thousand triangles and a dozen clumps).
namespace zkmodelio::rwx::limits {

// Longest accepted text line; longer lines are reported and skipped.
inline constexpr std::size_t kMaxLineLength = 16 * 1024;
// Longest texture, mask, map or prototype name.
inline constexpr std::size_t kMaxNameLength = 255;
// Vertices and triangles of the whole model (all clumps and prototypes).
inline constexpr std::size_t kMaxVertices = 1u << 19;
inline constexpr std::size_t kMaxTriangles = 1u << 19;
// Triangles of the flattened model, prototype copies and back faces included.
inline constexpr std::size_t kMaxFlattenedTriangles = 1u << 19;
// Material groups of the flattened model (each copies four names).
inline constexpr std::size_t kMaxFlattenedGroups = 1u << 15;
// Material records (one per material change).
inline constexpr std::size_t kMaxMaterials = 1u << 15;
// Clumps and prototypes together.
inline constexpr std::size_t kMaxClumps = 1u << 14;
inline constexpr std::size_t kMaxProtoInstances = 1u << 16;
// Open clump and prototype blocks at one time.
inline constexpr std::size_t kMaxBlockDepth = 128;
// Open transform blocks at one time.
inline constexpr std::size_t kMaxTransformBlocks = 512;

} // namespace zkmodelio::rwx::limits
