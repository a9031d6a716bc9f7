/*
 * Decodes a model in stages that build on each other: the header, its check against the stream's
 * length, the sections, and last the indices inside them. The section reader sizes its vectors
 * straight from the header's counts, so the header check has to come first. The first refusal ends
 * the chain with false, and whatever was decoded by then stays in the members, so they are
 * meaningful only after a successful read. Numbers are put together byte by byte, which makes the
 * result independent of the host's byte order.
 */
#include "engine/formats/MD2Loader.h"

#include <cstring>
#include <limits>
#include <ostream>

namespace zk::engine::md2 {

namespace {

constexpr char kMagic[4] = {'I', 'D', 'P', '2'};

std::int32_t int32At(const unsigned char* bytes)
{
    // The bytes are widened to unsigned first, because shifting a top byte of 0x80 or more into
    // the sign bit of an int could overflow.
    const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                                std::uint32_t{bytes[3]} << 24;
    return static_cast<std::int32_t>(value);
}

std::uint16_t uint16At(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

float floatAt(const unsigned char* bytes)
{
    const std::int32_t bits = int32At(bytes);
    float value = 0.0f;
    // Copying the bits reinterprets them as a float without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// length bytes from offset, or false when the stream cannot give them.
bool readAt(std::istream& input, std::int64_t offset, std::int64_t length, std::vector<unsigned char>& out)
{
    // Allocates before reading, so callers pass only lengths that checkHeader has held against the
    // stream's size.
    out.resize(static_cast<std::size_t>(length));
    // A fail state left by an earlier read would make seekg do nothing.
    input.clear();
    input.seekg(offset);
    if (length == 0)
        return static_cast<bool>(input);
    input.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    return input.gcount() == static_cast<std::streamsize>(length);
}

// Bytes of the stream from its start, -1 when it cannot be measured.
std::int64_t streamSize(std::istream& input)
{
    // Measures by seeking to the end and then returns to the former position, so the caller's
    // place in the stream is kept.
    input.clear();
    const std::istream::pos_type here = input.tellg();
    input.seekg(0, std::ios::end);
    const std::istream::pos_type end = input.tellg();
    input.seekg(here);
    if (here == std::istream::pos_type(-1) || end == std::istream::pos_type(-1))
        return -1;
    return static_cast<std::int64_t>(end);
}

} // namespace

// Only a reference is kept, so the error stream must outlive the loader.
MD2Loader::MD2Loader(std::ostream& errors) : errors_(errors) {}

bool MD2Loader::readHeader(MD2Header* header, std::istream& input)
{
    unsigned char bytes[kHeaderBytes];
    // The header comes from the current position, while sections are sought from the stream's
    // start, so the model has to begin at position 0.
    if (!header || !input.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    std::memcpy(header->magic, bytes, sizeof header->magic);
    std::int32_t* fields[] = {&header->version,         &header->skinWidth,    &header->skinHeight,
                              &header->frameSize,       &header->numSkins,     &header->numVertices,
                              &header->numTexCoords,    &header->numTriangles, &header->numGlCommands,
                              &header->numFrames,       &header->offsetSkins,  &header->offsetTexCoords,
                              &header->offsetTriangles, &header->offsetFrames, &header->offsetGlCommands};
    // The list follows the file's order and the magic fills the first four bytes, so field i lies
    // at byte 4 * (i + 1): frameSize, with i = 3, at byte 16.
    for (std::size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = int32At(bytes + 4 * (i + 1));
    return std::memcmp(header->magic, kMagic, sizeof kMagic) == 0 && header->version == kVersion;
}

bool MD2Loader::refuse(const char* reason)
{
    errors_ << "Invalid MD2 file: " << reason << std::endl;
    return false;
}

bool MD2Loader::read(std::istream& input)
{
    if (!readHeader(&header_, input))
        return false; // not an MD2 file of this version: no message
    // A frame must hold at least its head and its vertices: 100 vertices need 40 + 4 * 100 = 440
    // bytes. A larger size is accepted, and the surplus is skipped when frames are read.
    if (header_.frameSize < kFrameHeaderBytes + kPackedVertexBytes * std::int64_t{header_.numVertices}) {
        errors_ << "Incorrect frame size" << std::endl;
        return false;
    }
    return checkHeader(streamSize(input)) && readSections(input) && checkContents();
}

// Zero vertices, triangles or texture coordinates pass; zero frames do not.
bool MD2Loader::checkHeader(std::int64_t size)
{
    const MD2Header& h = header_;
    if (h.numVertices < 0 || h.numTexCoords < 0 || h.numTriangles < 0 || h.numFrames < 0)
        return refuse("negative count");
    if (h.numFrames == 0)
        return refuse("no frames");
    // Three corners per triangle are drawn with an int count.
    if (h.numTriangles > std::numeric_limits<int>::max() / 3)
        return refuse("too many triangles");
    if (size < 0)
        return refuse("stream cannot be measured");
    // The products are formed in 64 bits, where two 32-bit factors cannot overflow.
    const struct {
        std::int64_t offset;
        std::int64_t bytes;
        const char* name;
    } sections[] = {
        {h.offsetFrames, std::int64_t{h.numFrames} * h.frameSize, "frames beyond the end of the file"},
        {h.offsetTriangles, std::int64_t{h.numTriangles} * kTriangleBytes, "triangles beyond the end of the file"},
        {h.offsetTexCoords, std::int64_t{h.numTexCoords} * kTexCoordBytes,
         "texture coordinates beyond the end of the file"},
    };
    // Once the offset lies within 0..size, size - offset is the room left: with size 1000 and
    // offset 900, 100 bytes pass and 101 are refused. An empty section may start right at the end.
    for (const auto& section : sections)
        if (section.offset < 0 || section.offset > size || section.bytes > size - section.offset)
            return refuse(section.name);
    return true;
}

bool MD2Loader::readSections(std::istream& input)
{
    const MD2Header& h = header_;
    // Frames straight into place: a 40-byte head, then the packed vertices.
    frames_.resize(static_cast<std::size_t>(h.numFrames));
    const auto vertexCount = static_cast<std::size_t>(h.numVertices);
    // Not negative after the earlier checks. A frameSize of 448 with 100 vertices leaves 448 - 40
    // - 400 = 8 bytes to skip.
    const std::int64_t tail = h.frameSize - kFrameHeaderBytes - kPackedVertexBytes * std::int64_t{h.numVertices};
    // Vertices are read raw into the vector, so the struct must match the stored four bytes
    // without padding.
    static_assert(sizeof(PackedVertex) == kPackedVertexBytes);
    vertices_.resize(frames_.size() * vertexCount);
    input.clear();
    input.seekg(h.offsetFrames);
    for (std::size_t f = 0; f < frames_.size(); ++f) {
        unsigned char head[kFrameHeaderBytes];
        auto* packed = reinterpret_cast<char*>(vertices_.data() + f * vertexCount);
        const auto packedBytes = static_cast<std::streamsize>(vertexCount * sizeof(PackedVertex));
        // Head, vertices and tail together advance the stream by exactly frameSize, so the next
        // frame needs no seek of its own.
        if (!input.read(reinterpret_cast<char*>(head), sizeof head) || !input.read(packed, packedBytes) ||
            (tail > 0 && !input.seekg(tail, std::ios::cur)))
            return refuse("frames cannot be read");
        frames_[f].scale = glm::vec3(floatAt(head), floatAt(head + 4), floatAt(head + 8));
        frames_[f].translate = glm::vec3(floatAt(head + 12), floatAt(head + 16), floatAt(head + 20));
    }
    std::vector<unsigned char> bytes;
    if (!readAt(input, h.offsetTriangles, std::int64_t{h.numTriangles} * kTriangleBytes, bytes))
        return refuse("triangles cannot be read");
    triangles_.resize(static_cast<std::size_t>(h.numTriangles));
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const unsigned char* triangle = bytes.data() + i * kTriangleBytes;
        for (int k = 0; k < 3; ++k) {
            // The three vertex indices fill bytes 0 to 5 of a triangle, the three texture
            // coordinate indices bytes 6 to 11.
            triangles_[i].vertex[k] = uint16At(triangle + 2 * k);
            triangles_[i].texCoord[k] = uint16At(triangle + 6 + 2 * k);
        }
    }
    if (!readAt(input, h.offsetTexCoords, std::int64_t{h.numTexCoords} * kTexCoordBytes, bytes))
        return refuse("texture coordinates cannot be read");
    texCoords_.resize(static_cast<std::size_t>(h.numTexCoords));
    for (std::size_t i = 0; i < texCoords_.size(); ++i) {
        // The cast restores the sign: stored 0xFFFF becomes -1.
        texCoords_[i].s = static_cast<std::int16_t>(uint16At(bytes.data() + i * kTexCoordBytes));
        texCoords_[i].t = static_cast<std::int16_t>(uint16At(bytes.data() + i * kTexCoordBytes + 2));
    }
    return true;
}

// The indices are unsigned, so an upper bound is enough: with 100 vertices, 99 passes and 100 is
// refused. When a count is zero, the first triangle that needs it is refused.
bool MD2Loader::checkContents()
{
    for (const Triangle& triangle : triangles_) {
        for (int k = 0; k < 3; ++k) {
            if (triangle.vertex[k] >= header_.numVertices)
                return refuse("triangle vertex index out of range");
            if (triangle.texCoord[k] >= header_.numTexCoords)
                return refuse("triangle texture coordinate index out of range");
        }
    }
    return true;
}

} // namespace zk::engine::md2
