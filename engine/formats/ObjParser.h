#pragma once
// zk::engine::OBJParser: reads a Wavefront OBJ text into separate position,
// normal and texture-coordinate lists, triangle corners that index them, the
// material libraries it names, and render groups (runs of one group name
// and one material over the corner list). Faces of four or more corners are
// split into triangles over their own corners; faces with an index out of
// range are dropped and recorded as "Invalid face" with their line, faces of
// more than 256 corners likewise with their own message.
//
// Threads: one parser per load, on a loader thread. Never throws and never
// prints; CRLF files read exactly like LF files.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "engine/formats/PolygonSplitter.h"

namespace zk::engine {

class OBJParser {
public:
    // One triangle corner: 0-based indices, -1 where the corner has none.
    struct Index {
        std::int32_t position = 0;
        std::int32_t texCoord = -1;
        std::int32_t normal = -1;
        std::int32_t smoothingGroup = 0;

        bool operator==(const Index&) const = default;
    };

    // A run of whole triangles: corners [firstCorner, endCorner).
    struct RenderGroup {
        std::string name;
        std::string material;
        unsigned int firstCorner = 0;
        unsigned int endCorner = 0;
    };

    using Error = std::pair<unsigned int, const char*>; // line (from 1), message

    static constexpr const char* kInvalidFace = "Invalid face";
    // Splitting a face costs more than linear time in its corners (a
    // self-crossing outline of a few thousand takes minutes), so longer
    // faces are refused, as RWX polygons are.
    static constexpr std::size_t kMaxFaceCorners = 256;
    static constexpr const char* kFaceTooLong = "Face exceeds maximum corner count";

    OBJParser();
    ~OBJParser();
    OBJParser(OBJParser&&) noexcept;
    OBJParser& operator=(OBJParser&&) noexcept;

    // Reads the whole input; true when at least one triangle was stored.
    bool load(std::istream& input);
    // The same over text already in memory.
    bool load(std::string_view text);

    const std::vector<glm::vec3>& vertices() const { return positions_; }
    const std::vector<glm::vec3>& normals() const { return normals_; }
    // (u, 1 - v) of the file.
    const std::vector<glm::vec2>& texCoords() const { return texCoords_; }
    // Three per triangle, in file order.
    const std::vector<Index>& triangleIndices() const { return corners_; }
    // As written after "mtllib", without a trailing carriage return.
    const std::vector<std::string>& materialLibraries() const { return libraries_; }
    const std::vector<Error>& errors() const { return errors_; }
    const std::vector<RenderGroup>& renderGroups() const { return groups_; }

    // Cuts a line at its first "#".
    static void stripComment(std::string& line);
    // Whether every corner's indices lie inside the lists read so far.
    bool validateFace(const std::vector<Index>& corners) const;
    // Stores a valid face: three corners as they are, more split into
    // triangles, fewer ignored.
    void addFace(const std::vector<Index>& corners);
    void addError(unsigned int line, const char* message);

private:
    void parseLine(std::string_view line, unsigned int lineNumber);
    void parseFace(std::string_view rest, unsigned int lineNumber);
    // The corner word p, p/t, p//n or p/t/n resolved against the lists.
    Index parseCorner(std::string_view word) const;
    void setGroupName(std::string_view name);
    void setGroupMaterial(std::string_view material);

    std::vector<glm::vec3> positions_;
    std::vector<glm::vec3> normals_;
    std::vector<glm::vec2> texCoords_;
    std::vector<Index> corners_;
    std::vector<std::string> libraries_;
    std::vector<Error> errors_;
    std::vector<RenderGroup> groups_;
    std::int32_t smoothingGroup_ = 1; // before the first "s" line

    // Scratch of the face being read, kept to avoid allocating per face.
    std::vector<Index> face_;
    std::vector<glm::vec3> outline_;
    std::vector<int> ids_;
    std::vector<int> triangles_;
    std::unique_ptr<zkmodelio::PolygonSplitter> splitter_; // made for the first face of four or more corners
};

} // namespace zk::engine
