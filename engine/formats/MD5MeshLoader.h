#pragma once
// Reads a skinned model in the text form of the MD5 model format
// ("md5mesh", version 10): the skeleton in its bind pose and up to 64 mesh
// blocks whose vertices are placed by weighted joint-relative points.
// Malformed input never throws: each problem is one fixed message on the
// error stream (the log unless a test gives another) and load()
// reports failure. After a successful load() the data is consistent: every
// index lies inside its array, every declared record was read, and the
// counts fit the 16-bit and 8-bit fields of the render data.
//
// Memory follows the text, never the counts it declares: records are kept
// as they arrive, so a short file that announces 65535 vertices in 64
// meshes costs what it holds.
//
// Threads: one loader per model on a loader thread.

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "foundation/LogStream.h"

namespace zk::engine {

namespace md5text {
class LineScanner;
class TextSource;
} // namespace md5text

class MD5MeshLoader {
public:
    static constexpr std::int32_t kMaxMeshes = 64;
    static constexpr std::int32_t kMaxVertices = 65535;
    static constexpr std::int32_t kMaxTriangles = 65535;
    static constexpr std::int32_t kMaxWeights = 65535;
    static constexpr std::int32_t kMaxJoints = 128; // joint indices are stored in 8 bits
    // The weights all vertices of one mesh may name together; bounds the
    // work of placing the vertices (a vertex may name every weight).
    static constexpr std::int64_t kMaxWeightReferences = 1 << 20;

    struct Joint {
        std::string name;
        std::int32_t parent = -1;
        glm::vec3 position{0.0f};
        glm::quat orientation{1.0f, 0.0f, 0.0f, 0.0f};
    };

    struct Vertex {
        float u = 0.0f;
        float v = 0.0f;
        std::int32_t startWeight = 0;
        std::int32_t countWeight = 0;
    };

    struct Triangle {
        std::int32_t index[3] = {0, 0, 0}; // in file order
    };

    struct Weight {
        std::int32_t joint = 0;
        float bias = 0.0f;
        glm::vec3 position{0.0f}; // relative to the joint
    };

    // Records of one kind in one mesh, by index. The count line declares
    // them; lines fill them in any order (a later line for the same index
    // wins). Memory grows with the lines read, not with the count.
    template <typename Record>
    class Records {
    public:
        bool declared() const { return declared_; }
        void declare() { declared_ = true; }
        // Index below the declared count (checked by the caller).
        void put(std::int32_t index, const Record& record);
        // Every index below count was filled.
        bool complete(std::int32_t count) const
        {
            return waiting_.empty() && dense_.size() == static_cast<std::size_t>(count);
        }
        std::size_t filled() const { return dense_.size() + waiting_.size(); }
        // The filled prefix (everything once complete).
        const std::vector<Record>& items() const { return dense_; }

    private:
        bool declared_ = false;
        std::vector<Record> dense_;              // indices 0 .. size-1
        std::map<std::int32_t, Record> waiting_; // indices beyond the prefix
    };

    struct Mesh {
        std::int32_t numverts = 0;
        std::int32_t numweights = 0;
        std::int32_t numtris = 0;
        Records<Vertex> verts;
        Records<Weight> weights;
        Records<Triangle> tris;
        std::string shader;

        // The per-mesh checks; messages go to the loader's error stream.
        bool validate(const MD5MeshLoader* loader, int meshIndex) const;
    };

    // The default stream is this thread's warning stream of the log: a loader
    // that uses it reads on the thread that made it.
    explicit MD5MeshLoader(std::ostream& errors = zk::log::stream(zk::log::Level::Warning));

    // Reads the whole stream, then validates. Returns false on success and
    // true on failure; a failed loader is not used further.
    bool load(std::istream& input);
    // True when the data read is consistent.
    bool validate() const;

    std::int32_t numJoints() const { return numJoints_; }
    std::int32_t numMeshes() const { return numMeshes_; }
    std::int32_t meshesRead() const { return meshesRead_; }
    const std::vector<Joint>& joints() const { return joints_; }
    const std::vector<Mesh>& meshes() const { return meshes_; }

private:
    bool readJoints(md5text::TextSource& file, md5text::LineScanner& line);
    bool readMesh(md5text::TextSource& file, md5text::LineScanner& line);
    bool readMeshLine(Mesh& mesh, md5text::LineScanner& line);
    void readJointLine(md5text::LineScanner& line, std::int32_t& nextJoint, bool& complete);

    std::ostream& errors_;
    std::int32_t numJoints_ = 0;
    std::int32_t numMeshes_ = 0;
    std::int32_t meshesRead_ = 0;
    bool jointsCreated_ = false;
    bool meshesCreated_ = false;
    std::vector<Mesh> meshes_;
    std::vector<Joint> joints_;
};

} // namespace zk::engine
