/*
 * Reads a text md5mesh model, its joints and its meshes of vertices, triangles and weights, into
 * joints_ and meshes_. load() picks a reader by the first word of each line, and the count lines
 * bound what later lines may fill. Vertices, triangles and weights carry their own index and go
 * through Records::put(), while joints are numbered by their order. References between them are
 * tested by validate() once the whole file is read, since a record may name one that comes later.
 * Readers return true on failure, the validate functions true on success.
 */
#include "engine/formats/MD5MeshLoader.h"

#include <ostream>
#include <string_view>

#include "engine/formats/MD5Text.h"

namespace zk::engine {

using md5text::LineScanner;
using md5text::TextSource;

namespace {

constexpr std::int32_t kMeshSupportedVersion = 10;

// Reads "( a b ... )" with count floats.
bool meshReadVector(LineScanner& line, float* values, int count)
{
    // values must have room for count floats. The callers ignore the result and ask line.failed()
    // once after their last field.
    if (!line.expect('('))
        return false;
    for (int i = 0; i < count; ++i)
        if (!line.readFloat(values[i]))
            return false;
    return line.expect(')');
}

} // namespace

// Stores a record under its index in whatever order the indexes come. dense_ holds the unbroken
// run from 0 and waiting_ the records past a gap, so memory follows the records read and not the
// highest index: a lone index of 100000 costs one waiting entry. The caller must have refused
// negative indexes, which the cast would turn into huge ones.
template <typename Record>
void MD5MeshLoader::Records<Record>::put(std::int32_t index, const Record& record)
{
    const auto position = static_cast<std::size_t>(index);
    if (position < dense_.size()) {
        // A repeated index replaces the earlier record, so the last line wins.
        dense_[position] = record;
        return;
    }
    if (position > dense_.size()) {
        waiting_[index] = record;
        return;
    }
    // Every waiting index lies beyond the prefix, so the prefix can only
    // grow into them one by one.
    dense_.push_back(record);
    // Relies on begin() being the lowest waiting index. After 0, 2 and 3 the vector holds one
    // record and two wait; when 1 is appended, 2 and 3 match the size in turn and move over.
    while (!waiting_.empty() && static_cast<std::size_t>(waiting_.begin()->first) == dense_.size()) {
        dense_.push_back(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
    }
}

MD5MeshLoader::MD5MeshLoader(std::ostream& errors) : errors_(errors) {}

bool MD5MeshLoader::load(std::istream& input)
{
    TextSource file(input);
    std::string_view text;
    while (file.nextLine(text)) {
        LineScanner line(text);
        const std::string_view word = line.word();
        // Without this a blank line would be reported as an unknown command.
        if (word.empty())
            continue;
        if (word == "MD5Version") {
            std::int32_t version = 0;
            line.readInt(version);
            if (version != kMeshSupportedVersion) {
                errors_ << "Invalid MD5 version" << std::endl;
                return true;
            }
        } else if (word == "commandline") {
            continue;
        } else if (word == "numJoints") {
            line.readInt(numJoints_);
            // A count out of range, or a second numJoints line, ends up as 0. Reading goes on, but
            // validate() refuses a model without joints, so load() still fails in the end.
            if (numJoints_ < 1 || numJoints_ > kMaxJoints || jointsCreated_) {
                numJoints_ = 0;
            } else {
                joints_.assign(static_cast<std::size_t>(numJoints_), Joint{});
                jointsCreated_ = true;
            }
        } else if (word == "numMeshes") {
            line.readInt(numMeshes_);
            if (numMeshes_ < 1 || numMeshes_ > kMaxMeshes || meshesCreated_) {
                numMeshes_ = 0;
            } else {
                meshes_.resize(static_cast<std::size_t>(numMeshes_));
                meshesCreated_ = true;
            }
        } else if (word == "joints") {
            if (readJoints(file, line)) {
                errors_ << "Error reading joints" << std::endl;
                return true;
            }
        } else if (word == "mesh") {
            if (readMesh(file, line)) {
                errors_ << "Error reading mesh" << std::endl;
                return true;
            }
            // Also the index of the next mesh to fill, so it moves on only after a block was read
            // to its end.
            ++meshesRead_;
        } else {
            // Reported but not fatal, so a file with further keywords can still load.
            errors_ << "Unknown command " << word << std::endl;
        }
    }
    if (!validate()) {
        errors_ << "validation failed" << std::endl;
        return true;
    }
    return false;
}

bool MD5MeshLoader::readJoints(TextSource& file, LineScanner& line)
{
    if (!md5text::openBrace(file, line, errors_))
        return true;
    // Joint lines carry no index: the first stored joint gets 0, the next 1, and parents and
    // weights refer to these numbers.
    std::int32_t nextJoint = 0;
    std::string_view text;
    while (file.nextLine(text)) {
        LineScanner jointLine(text);
        bool complete = true;
        readJointLine(jointLine, nextJoint, complete);
        // "}" may close a joint line or stand alone; after a broken joint
        // line nothing more is read from it.
        if (complete && jointLine.peekAfterSpace() == '}')
            return false;
    }
    return true;
}

void MD5MeshLoader::readJointLine(LineScanner& line, std::int32_t& nextJoint, bool& complete)
{
    if (line.peekAfterSpace() != '"')
        return; // not a joint line
    Joint joint;
    float position[3] = {0, 0, 0};
    float orientation[3] = {0, 0, 0};
    line.quoted(joint.name);
    line.readInt(joint.parent);
    meshReadVector(line, position, 3);
    meshReadVector(line, orientation, 3);
    // Asked once for all the fields above and before anything is stored, so joints_ gets no
    // half-read joint.
    if (line.failed()) {
        complete = false;
        return;
    }
    if (nextJoint < numJoints_) {
        joint.position = glm::vec3(position[0], position[1], position[2]);
        joint.orientation = md5text::quaternionFromXYZ(orientation[0], orientation[1], orientation[2]);
        joints_[static_cast<std::size_t>(nextJoint)] = std::move(joint);
    } else {
        errors_ << "joint index out of range: " << joint.name << std::endl;
    }
    // Past the joint count every line is out of range; the counter stops
    // there rather than grow with the file.
    if (nextJoint <= kMaxJoints)
        ++nextJoint;
}

bool MD5MeshLoader::readMesh(TextSource& file, LineScanner& line)
{
    // Keeps the index below within meshes_: with numMeshes 2, a third block ends the load.
    if (meshesRead_ >= numMeshes_) {
        errors_ << "too many meshes found" << std::endl;
        return true;
    }
    // The reference stays valid for the whole block, as load() resizes meshes_ only on a numMeshes
    // line outside of it.
    Mesh& mesh = meshes_[static_cast<std::size_t>(meshesRead_)];
    if (!md5text::openBrace(file, line, errors_))
        return true;
    std::string_view text;
    while (file.nextLine(text)) {
        LineScanner meshLine(text);
        if (meshLine.peekAfterSpace() == '}')
            return false;
        if (readMeshLine(mesh, meshLine))
            return true;
    }
    return true; // the file ended inside the block
}

bool MD5MeshLoader::readMeshLine(Mesh& mesh, LineScanner& line)
{
    // Two kinds of trouble are kept apart. A bad count line returns true and ends the load, as the
    // records rely on it. A bad record is reported and dropped with false; unless another line
    // fills its index, the gap fails in validate(). Unknown words are skipped.
    const std::string_view word = line.word();
    if (word == "shader") {
        if (line.peekAfterSpace() == '"')
            line.quoted(mesh.shader);
    } else if (word == "numverts") {
        line.readInt(mesh.numverts);
        // declared() catches a second numverts line, which could otherwise change the bound after
        // vertices were stored under the old one.
        if (mesh.numverts < 1 || mesh.numverts > kMaxVertices || mesh.verts.declared()) {
            errors_ << "unsupported vertex count" << std::endl;
            return true;
        }
        mesh.verts.declare();
    } else if (word == "numtris") {
        line.readInt(mesh.numtris);
        if (mesh.numtris > kMaxTriangles) {
            errors_ << "maximum triangle count exceeded" << std::endl;
            return true;
        }
        if (mesh.tris.declared()) {
            errors_ << "triangle count already set for this mesh (duplicate numtris)" << std::endl;
            return true;
        }
        // 0 passes: a mesh may have no triangles, while vertices and weights need at least one.
        if (mesh.numtris < 0) {
            errors_ << "numtris less than 0" << std::endl;
            return true;
        }
        mesh.tris.declare();
    } else if (word == "numweights") {
        line.readInt(mesh.numweights);
        if (mesh.numweights < 1 || mesh.numweights > kMaxWeights || mesh.weights.declared()) {
            errors_ << "unsupported weight count" << std::endl;
            return true;
        }
        mesh.weights.declare();
    } else if (word == "vert") {
        std::int32_t index = 0;
        Vertex vertex;
        float uv[2] = {0, 0};
        line.readInt(index);
        meshReadVector(line, uv, 2);
        // The weight range is not compared with numweights yet, because that line may still
        // follow; validate() does it.
        line.readInt(vertex.startWeight);
        line.readInt(vertex.countWeight);
        if (line.failed()) {
            errors_ << "error reading vertex" << std::endl;
            return false;
        }
        vertex.u = uv[0];
        vertex.v = uv[1];
        // put() needs this test: with numverts 4 the indexes 0 to 3 pass, while -1 and 4 are
        // reported and dropped.
        if (index >= 0 && index < mesh.numverts)
            mesh.verts.put(index, vertex);
        else
            errors_ << "vertex index " << index << " out of range" << std::endl;
    } else if (word == "tri") {
        std::int32_t index = 0;
        Triangle triangle;
        line.readInt(index);
        for (std::int32_t& corner : triangle.index)
            line.readInt(corner);
        if (line.failed()) {
            errors_ << "error reading triangle" << std::endl;
            return false;
        }
        if (index >= 0 && index < mesh.numtris)
            mesh.tris.put(index, triangle);
        else
            errors_ << "triangle index out of range" << std::endl;
    } else if (word == "weight") {
        std::int32_t index = 0;
        Weight weight;
        float position[3] = {0, 0, 0};
        line.readInt(index);
        line.readInt(weight.joint);
        line.readFloat(weight.bias);
        meshReadVector(line, position, 3);
        if (line.failed()) {
            errors_ << "error reading weight" << std::endl;
            return false;
        }
        weight.position = glm::vec3(position[0], position[1], position[2]);
        if (index >= 0 && index < mesh.numweights && mesh.weights.declared())
            mesh.weights.put(index, weight);
        else
            errors_ << "weight index out of range" << std::endl;
    }
    return false;
}

bool MD5MeshLoader::validate() const
{
    if (numMeshes_ == 0) {
        errors_ << "md5mesh doesn't contain any meshes" << std::endl;
        return false;
    }
    // Every vertex is placed by joints, and skinning indexes the pose by
    // joint: a model without any has nothing to draw with.
    if (numJoints_ == 0) {
        errors_ << "md5mesh doesn't contain any joints" << std::endl;
        return false;
    }
    // -1 is the one negative parent accepted. With 3 joints, -1 to 2 pass and 3 fails.
    for (std::int32_t i = 0; i < numJoints_; ++i) {
        const Joint& joint = joints_[static_cast<std::size_t>(i)];
        if (joint.parent < -1 || joint.parent >= numJoints_) {
            errors_ << "parent joint index out of range for joint " << joint.name << "(" << i << ")" << std::endl;
            return false;
        }
    }
    for (std::int32_t m = 0; m < numMeshes_; ++m)
        if (!meshes_[static_cast<std::size_t>(m)].validate(this, m))
            return false;
    return true;
}

bool MD5MeshLoader::Mesh::validate(const MD5MeshLoader* loader, int meshIndex) const
{
    std::ostream& errors = loader->errors_;
    // A record that a count line declares and no line fills would be drawn
    // from nothing.
    const auto complete = [&](const auto& records, std::int32_t count, const char* what) {
        if (records.complete(count))
            return true;
        errors << "missing " << what << " in mesh " << meshIndex << ": " << records.filled() << " of " << count
               << " read" << std::endl;
        return false;
    };
    // Gaps are looked for first, so that the index tests below, which compare with the declared
    // counts, speak of records that were really read.
    if (!complete(verts, numverts, "vertices") || !complete(weights, numweights, "weights") ||
        !complete(tris, numtris, "triangles"))
        return false;

    // Vertices may share weights, so the total can exceed numweights: 3 vertices that use the same
    // 10 weights make 30 references. That is why the sum has its own limit, and 64 bits to add up
    // many 32-bit counts.
    std::int64_t references = 0;
    const std::vector<Vertex>& vertices = verts.items();
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Start plus count is one past the last weight: with 10 weights, start 8 and count 2 reach
        // 10 and pass, start 9 and count 2 reach 11 and fail.
        const Vertex& vertex = vertices[i];
        // In 64 bits: start and count come straight from the file.
        if (vertex.startWeight < 0 || vertex.countWeight < 0 ||
            static_cast<std::int64_t>(vertex.startWeight) + vertex.countWeight > numweights) {
            errors << "weight index out of range for vertex " << i << std::endl;
            return false;
        }
        references += vertex.countWeight;
    }
    if (references > kMaxWeightReferences) {
        errors << "too many weight references in mesh " << meshIndex << std::endl;
        return false;
    }
    const std::vector<Weight>& weightList = weights.items();
    for (std::size_t i = 0; i < weightList.size(); ++i) {
        // Weights refer to the joints of the whole model, which is why the mesh needs the loader
        // here.
        if (weightList[i].joint < 0 || weightList[i].joint >= loader->numJoints_) {
            errors << "joint index out of range for weight " << i << std::endl;
            return false;
        }
    }
    const std::vector<Triangle>& triangles = tris.items();
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        for (const std::int32_t corner : triangles[i].index) {
            if (corner < 0 || corner >= numverts) {
                errors << "vertex index out of range for triangle " << i << std::endl;
                return false;
            }
        }
    }
    return true;
}

} // namespace zk::engine
