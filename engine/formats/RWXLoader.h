#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/formats/RwxFlattener.h"

// Reads an RWX model text into flat, drawable arrays: one vertex per
// triangle corner, material groups in drawing order (opaque unmasked groups
// first), clump records for joint animation, the bounding box and radius.
// Malformed input never throws: each problem is reported with its line
// number ("RWX error on line %d: %s") and the command is skipped.
// Runs on a loader thread; one loader per model.
class CRWXLoader {
public:
    // Receives every error with the number of the line being read.
    using ErrorHandler = std::function<void(int line, const std::string& message)>;

    // Reads the whole input; errors go to the log.
    explicit CRWXLoader(std::istream& input);
    // The same with errors going to handler instead.
    CRWXLoader(std::istream& input, ErrorHandler handler);

    // Reads input, replacing any earlier result.
    void Load(std::istream& input);

    // Writes "RWX error on line <line>: <message>" to the log.
    static void reportError(int line, const char* message);

    bool facer = false; // the model turns to face the viewer ("axisalignment")
    float boundingRadius = 0.0f;
    glm::vec3 boundingBoxMin{0.0f};
    glm::vec3 boundingBoxMax{0.0f};
    std::vector<rwx_group> groups;          // in drawing order
    std::vector<rwx_array_vertex> vertices; // three per triangle, in triangle order
    std::vector<zkmodelio::RwxClumpInfo> clumpInfos;

private:
    void error(int line, const std::string& message) const;

    ErrorHandler handler_;
};
