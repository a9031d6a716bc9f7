#pragma once
// Reads a model in the MD2 format: a little-endian binary file of key
// frames in which every vertex is stored anew per frame (IDP2, version 8).
// The reader checks the file against itself before anything is allocated
// from it: counts not negative, every section inside the stream, every
// triangle's vertex and texture-coordinate index below its count (normal
// indices are bytes, and the mesh's table covers all 256 values). Memory
// therefore follows the file's size, never a count it declares.
//
// A stream without the magic or with another version is refused without a
// message; "Incorrect frame size" and the other refusals go to the error
// stream (the log unless a test gives another).
//
// Threads: one reader per model on a loader thread.

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/LogStream.h"

namespace zk::engine::md2 {

// The first 64 bytes of the file (the end offset that follows is not read).
struct MD2Header {
    char magic[4] = {0, 0, 0, 0};
    std::int32_t version = 0;
    std::int32_t skinWidth = 0;
    std::int32_t skinHeight = 0;
    std::int32_t frameSize = 0;
    std::int32_t numSkins = 0;
    std::int32_t numVertices = 0;
    std::int32_t numTexCoords = 0;
    std::int32_t numTriangles = 0;
    std::int32_t numGlCommands = 0;
    std::int32_t numFrames = 0;
    std::int32_t offsetSkins = 0;
    std::int32_t offsetTexCoords = 0;
    std::int32_t offsetTriangles = 0;
    std::int32_t offsetFrames = 0;
    std::int32_t offsetGlCommands = 0;
};

struct TexCoord {
    std::int16_t s = 0; // pixels
    std::int16_t t = 0;
};

struct Triangle {
    std::uint16_t vertex[3] = {0, 0, 0};
    std::uint16_t texCoord[3] = {0, 0, 0};
};

// One vertex of one key frame as stored: a byte per axis and a normal index.
struct PackedVertex {
    std::uint8_t position[3] = {0, 0, 0};
    std::uint8_t normalIndex = 0;
};

// A key frame's placement of its packed vertices: file = byte x scale + translate.
struct KeyFrame {
    glm::vec3 scale{1.0f};
    glm::vec3 translate{0.0f};
};

class MD2Loader {
public:
    static constexpr std::size_t kHeaderBytes = 64;
    static constexpr std::int32_t kVersion = 8;
    // Scale, translate and the 16-byte name come before a frame's vertices.
    static constexpr std::int64_t kFrameHeaderBytes = 40;
    static constexpr std::int64_t kPackedVertexBytes = 4;
    static constexpr std::int64_t kTriangleBytes = 12;
    static constexpr std::int64_t kTexCoordBytes = 4;

    // The default stream is this thread's warning stream of the log: a loader
    // that uses it reads on the thread that made it.
    explicit MD2Loader(std::ostream& errors = zk::log::stream(zk::log::Level::Warning));

    // Reads 64 header bytes; true when the magic is "IDP2" and the version 8.
    static bool readHeader(MD2Header* header, std::istream& input);

    // Reads and checks the whole file; true when it is a usable model.
    bool read(std::istream& input);

    const MD2Header& header() const { return header_; }
    const std::vector<TexCoord>& texCoords() const { return texCoords_; }
    const std::vector<Triangle>& triangles() const { return triangles_; }
    const std::vector<KeyFrame>& frames() const { return frames_; }
    // The header's vertex count per frame, frame after frame.
    const std::vector<PackedVertex>& vertices() const { return vertices_; }
    std::vector<PackedVertex> takeVertices() { return std::move(vertices_); }

private:
    bool refuse(const char* reason);
    bool checkHeader(std::int64_t streamSize);
    bool readSections(std::istream& input);
    bool checkContents();

    std::ostream& errors_;
    MD2Header header_;
    std::vector<TexCoord> texCoords_;
    std::vector<Triangle> triangles_;
    std::vector<KeyFrame> frames_;
    std::vector<PackedVertex> vertices_;
};

} // namespace zk::engine::md2
