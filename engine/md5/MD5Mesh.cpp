/*
 * Builds and draws skinned MD5 models. createRenderData turns a loaded file into bind-pose
 * vertices, reversed triangles and inverse bind matrices, and hands them to the device or, failing
 * that, to a software version. An MD5Mesh then works on that render data through an instance of
 * its own, with its own textures, colours and pose. Each draw steps the animator, turns its pose
 * into one skinning matrix per joint, passes these to the instance and draws group by group.
 * Vertices stay in file units throughout; the matrices, the radius and the box carry the scale to
 * world units.
 */
#include "engine/md5/MD5Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/formats/MD5MeshLoader.h"
#include "engine/md5/SoftwareMD5RenderData.h"
#include "engine/mesh/PartSelector.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/FrameClock.h"

namespace zk::engine {

using zkdeviceinterface::Device;
using zkdeviceinterface::IMD5RenderData;
using Description = zkdeviceinterface::MD5DataDescription;

namespace {

// write stores this many entries, so the weights and jointIndices of a vertex must have at least
// as many places.
constexpr int kInfluences = 4;

struct Influence {
    float bias;
    std::int32_t joint;
};

// Larger bias first; for equal biases the larger joint index.
bool before(const Influence& a, const Influence& b)
{
    // The tie rule makes the kept set independent of the order of the weights in the file: with
    // two biases of 0.25, joint 7 comes before joint 2 either way.
    return a.bias > b.bias || (a.bias == b.bias && a.joint > b.joint);
}

// The four strongest influences in order, without sorting all of them.
class StrongestInfluences {
public:
    // Insertion into a short sorted list. With 0.4, 0.3, 0.2 and 0.1 kept, an offer of 0.25 drops
    // 0.1, moves 0.2 to the last slot and takes the third.
    void offer(const Influence& candidate)
    {
        // A full list is sorted, so losing to its last entry means losing to all of them.
        if (count_ == kInfluences && !before(candidate, kept_[kInfluences - 1]))
            return;
        int slot = count_ < kInfluences ? count_++ : kInfluences - 1;
        while (slot > 0 && before(candidate, kept_[slot - 1])) {
            kept_[slot] = kept_[slot - 1];
            --slot;
        }
        kept_[slot] = candidate;
    }

    // Weights renormalised to sum 1 when their sum is above 0.
    void write(Description::Vertex& vertex) const
    {
        // Dropping weaker weights leaves a sum below 1, which would shrink the vertex towards the
        // origin when skinned. Kept biases of 0.4, 0.3, 0.1 and 0.1 sum to 0.9 and become about
        // 0.444, 0.333, 0.111 and 0.111. Slots beyond count_ keep the zeros the caller gave them.
        float sum = 0.0f;
        for (int k = 0; k < count_; ++k)
            sum += kept_[k].bias;
        for (int k = 0; k < count_; ++k) {
            vertex.weights[k] = sum > 0.0f ? kept_[k].bias / sum : kept_[k].bias;
            vertex.jointIndices[k] = static_cast<std::uint8_t>(kept_[k].joint);
        }
    }

private:
    Influence kept_[kInfluences] = {};
    int count_ = 0;
};

// Owns the storage that the description in createRenderData points into, so it must live until the
// render data has been created.
struct DescriptionArrays {
    std::vector<Description::Group> groups;
    std::vector<Description::Vertex> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<Description::Joint> joints;
};

// Bind-pose vertices of one mesh block, with their four strongest weights.
void addVertices(const MD5MeshLoader::Mesh& mesh, const std::vector<MD5MeshLoader::Joint>& joints,
                 std::int32_t jointCount, std::vector<Description::Vertex>& out)
{
    const std::vector<MD5MeshLoader::Weight>& weights = mesh.weights.items();
    for (const MD5MeshLoader::Vertex& source : mesh.verts.items()) {
        Description::Vertex vertex{};
        vertex.texCoord[0] = source.u;
        vertex.texCoord[1] = source.v;
        glm::vec3 position(0.0f);
        StrongestInfluences strongest;
        // The loader's validation keeps these inside the arrays; a loader
        // that failed it must not be read past all the same.
        const std::int64_t start = std::max(source.startWeight, 0);
        // The sum is formed in 64 bits so that a large start and count cannot overflow. With 100
        // weights, start 98 and count 5 end at 100 and read two weights; a start beyond the array
        // reads none and leaves the vertex at the origin.
        const std::int64_t end = std::min<std::int64_t>(start + std::max(source.countWeight, 0),
                                                        static_cast<std::int64_t>(weights.size()));
        for (std::int64_t w = start; w < end; ++w) {
            const MD5MeshLoader::Weight& weight = weights[static_cast<std::size_t>(w)];
            if (weight.joint >= 0 && weight.joint < jointCount) {
                const MD5MeshLoader::Joint& joint = joints[static_cast<std::size_t>(weight.joint)];
                // Each weight holds a position in its joint's space. A joint at (0, 0, 10) without
                // rotation, a weight at (1, 0, 0) and a bias of 0.5 add (0.5, 0, 5). The full set
                // of weights shapes the bind pose, even those that strongest drops.
                position += weight.bias * (joint.position + joint.orientation * weight.position);
                strongest.offer(Influence{weight.bias, weight.joint});
            } else {
                // Without a valid joint the weight's position counts as model space, and no
                // influence is recorded for it.
                position += weight.bias * weight.position;
            }
        }
        vertex.position[0] = position.x;
        vertex.position[1] = position.y;
        vertex.position[2] = position.z;
        strongest.write(vertex);
        out.push_back(vertex);
    }
}

glm::vec3 positionOf(const Description::Vertex& vertex)
{
    return glm::vec3(vertex.position[0], vertex.position[1], vertex.position[2]);
}

// Indices (c, b, a) relative to the group, and the face normals summed
// into the group's vertices, then made unit length.
void addTriangles(const MD5MeshLoader::Mesh& mesh, std::size_t baseVertex, DescriptionArrays& arrays)
{
    std::vector<Description::Vertex>& vertices = arrays.vertices;
    // The group's vertices must be the last ones in the array, since everything from baseVertex to
    // the end is taken as belonging to it.
    const std::size_t count = vertices.size() - baseVertex;
    for (const MD5MeshLoader::Triangle& triangle : mesh.tris.items()) {
        bool inside = true;
        for (const std::int32_t corner : triangle.index)
            inside = inside && corner >= 0 && static_cast<std::size_t>(corner) < count;
        // A bad triangle is left out whole, so the index count stays a multiple of three and
        // triangleCount, which is derived from it, stays right.
        if (!inside)
            continue;
        Description::Vertex& a = vertices[baseVertex + static_cast<std::size_t>(triangle.index[0])];
        Description::Vertex& b = vertices[baseVertex + static_cast<std::size_t>(triangle.index[1])];
        Description::Vertex& c = vertices[baseVertex + static_cast<std::size_t>(triangle.index[2])];
        const glm::vec3 pc = positionOf(c);
        // This matches the stored order c, b, a. For a = (0, 0, 0), b = (1, 0, 0) and c = (0, 1,
        // 0) it gives (0, 0, -1).
        const glm::vec3 cross = glm::cross(positionOf(b) - pc, positionOf(a) - pc);
        const float length = glm::length(cross);
        if (length > 0.0f) { // a degenerate face has no direction to add
            // Unit length makes each face count equally at a shared vertex, whatever its area.
            const glm::vec3 normal = cross / length;
            for (Description::Vertex* corner : {&a, &b, &c})
                for (int k = 0; k < 3; ++k)
                    corner->normal[k] += normal[k];
        }
        arrays.indices.push_back(static_cast<std::uint16_t>(triangle.index[2]));
        arrays.indices.push_back(static_cast<std::uint16_t>(triangle.index[1]));
        arrays.indices.push_back(static_cast<std::uint16_t>(triangle.index[0]));
    }
    // Runs after the last triangle because the sums are complete only then. A vertex without a
    // usable face keeps a zero normal rather than becoming NaN.
    for (std::size_t i = baseVertex; i < vertices.size(); ++i) {
        const glm::vec3 normal(vertices[i].normal[0], vertices[i].normal[1], vertices[i].normal[2]);
        const float length = glm::length(normal);
        if (length > 0.0f)
            for (int k = 0; k < 3; ++k)
                vertices[i].normal[k] = normal[k] / length;
    }
}

// Rotates first, then moves, the same rule addVertices applies to weight positions; the inverse of
// this matrix takes a bind-pose vertex back into the joint's space.
glm::mat4 bindPose(const MD5MeshLoader::Joint& joint)
{
    return glm::translate(glm::mat4(1.0f), joint.position) * glm::mat4_cast(joint.orientation);
}

// Scale(s) x Translate(position) x Rotate(orientation) x inverseBind.
glm::mat4 skinningMatrix(const MD5JointTransform& pose, const glm::mat4& inverseBind, float scale)
{
    // The scale is applied last because the pose and inverseBind are both in file units. When the
    // pose equals the bind pose, the two cancel and only the scale is left.
    glm::mat4 posed = glm::mat4_cast(pose.second);
    posed[3] = glm::vec4(pose.first, 1.0f);
    // Scaling x, y and z of each column equals a scale matrix on the left. w is kept, so the
    // translation column still ends in 1: a joint at x = 100 lands at 1 with a scale of 0.01.
    for (int column = 0; column < 4; ++column)
        posed[column] = glm::vec4(glm::vec3(posed[column]) * scale, posed[column].w);
    return posed * inverseBind;
}

std::string_view fieldText(const char (&field)[Description::NAME_CAPACITY])
{
    return std::string_view(field, strnlen(field, Description::NAME_CAPACITY));
}

} // namespace

// The caller owns the result. A null loader gives an empty description, and a null device goes
// straight to the software version.
IMD5RenderData* MD5Mesh::createRenderData(Device* device, const MD5MeshLoader* loader)
{
    DescriptionArrays arrays;
    glm::vec3 boxMin(0.0f);
    glm::vec3 boxMax(0.0f);
    float farthest = 0.0f;
    if (loader) {
        const std::vector<MD5MeshLoader::Joint>& joints = loader->joints();
        const std::int32_t jointCount = std::min(loader->numJoints(), static_cast<std::int32_t>(joints.size()));
        // A negative count is raised to 0 before the cast, which would otherwise turn it into a
        // huge number.
        const std::size_t meshCount = std::min(static_cast<std::size_t>(std::max(loader->numMeshes(), 0)),
                                               loader->meshes().size());
        for (std::size_t m = 0; m < meshCount; ++m) {
            const MD5MeshLoader::Mesh& mesh = loader->meshes()[m];
            Description::Group group{};
            // Both offsets must be taken before the block's vertices and triangles are appended.
            // The indices are relative to the group and mean nothing without baseVertex.
            group.firstIndex = arrays.indices.size();
            group.baseVertex = arrays.vertices.size();
            addVertices(mesh, joints, jointCount, arrays.vertices);
            addTriangles(mesh, static_cast<std::size_t>(group.baseVertex), arrays);
            group.triangleCount = static_cast<std::uint16_t>((arrays.indices.size() - group.firstIndex) / 3);
            zkdeviceinterface::copyMD5Name(group.material, mesh.shader.c_str());
            arrays.groups.push_back(group);
        }
        for (std::int32_t i = 0; i < jointCount; ++i) {
            Description::Joint joint{};
            joint.inverseBindPose = glm::inverse(bindPose(joints[static_cast<std::size_t>(i)]));
            zkdeviceinterface::copyMD5Name(joint.name, joints[static_cast<std::size_t>(i)].name.c_str());
            arrays.joints.push_back(joint);
        }
        for (std::size_t i = 0; i < arrays.vertices.size(); ++i) {
            const glm::vec3 position = positionOf(arrays.vertices[i]);
            // The first vertex seeds the box. Starting from the zero vectors would stretch it to
            // the origin: x values from 50 to 80 would give a box from 0 to 80.
            boxMin = i == 0 ? position : glm::min(boxMin, position);
            boxMax = i == 0 ? position : glm::max(boxMax, position);
            // Measured from the model's origin, not from the middle of the box.
            farthest = std::max(farthest, glm::dot(position, position));
        }
    }

    Description description;
    description.numGroups = static_cast<std::int32_t>(arrays.groups.size());
    description.numJoints = static_cast<std::int32_t>(arrays.joints.size());
    description.numVertices = static_cast<std::int32_t>(arrays.vertices.size());
    description.numIndices = static_cast<std::int32_t>(arrays.indices.size());
    // These pointers borrow from arrays, which goes at the end of this function, so the render
    // data must copy whatever it keeps.
    description.groups = arrays.groups.data();
    description.joints = arrays.joints.data();
    description.vertices = arrays.vertices.data();
    description.indices = arrays.indices.data();
    // The vertices are handed over unscaled, so radius and box are scaled here to match what the
    // skinning matrices produce.
    description.radius = std::sqrt(farthest) * kModelScale;
    for (int k = 0; k < 3; ++k) {
        description.boundingBoxMin[k] = boxMin[k] * kModelScale;
        description.boundingBoxMax[k] = boxMax[k] * kModelScale;
    }
    IMD5RenderData* data = device ? device->createMD5RenderData(description) : nullptr;
    if (!data)
        data = new SoftwareMD5RenderData(device, description);
    return data;
}

// Null render data leaves a mesh without groups or instance, for which render does nothing.
MD5Mesh::MD5Mesh(const std::shared_ptr<IMD5RenderData>& renderData) : renderData_(renderData)
{
    if (!renderData_)
        return;
    device_ = renderData_->device();
    boundingRadius_ = renderData_->radius();
    const auto jointCount = static_cast<std::size_t>(renderData_->numJoints());
    const Description::Joint* joints = renderData_->joints();
    // A plain scale is the skinning matrix of a joint in its bind pose, as the pose and the
    // inverse bind matrix cancel.
    poseMatrices_.assign(jointCount, glm::scale(glm::mat4(1.0f), glm::vec3(kModelScale)));
    inverseBindPoses_.reserve(jointCount);
    for (std::size_t i = 0; i < jointCount; ++i)
        inverseBindPoses_.push_back(joints[i].inverseBindPose);
    const auto groupCount = static_cast<std::size_t>(renderData_->numGroups());
    groups_.reserve(groupCount);
    // Groups are copied in the order of the render data because render passes the index on to
    // renderMesh. Texture and colour belong to this mesh, so meshes sharing render data can look
    // different.
    for (std::size_t i = 0; i < groupCount; ++i)
        groups_.push_back(Group{renderData_->groups()[i], nullptr, glm::vec3(1.0f)});
    instance_.reset(renderData_->createInstance());
    // Unanimated, the mesh shows its bind pose at world scale.
    if (instance_)
        instance_->setPose(poseMatrices_.data(), static_cast<unsigned>(poseMatrices_.size()));
}

MD5Mesh::~MD5Mesh()
{
    instance_.reset(); // before the render data share can go
}

// A null loader keeps the current animation. Otherwise a new animator starts at frame 0, with its
// joints matched by name to this mesh's skeleton.
void MD5Mesh::loadAnimation(const MD5AnimationLoader* loader)
{
    if (!loader)
        return;
    std::shared_ptr<MD5Animation> animation = loader->getAnimation();
    animator_ = std::make_shared<MD5Animator>(std::move(animation), renderData_.get());
}

// ready_ stays false while there is no instance, so render comes back here instead of drawing.
void MD5Mesh::setup()
{
    if (!renderData_ || !instance_)
        return;
    instance_->setup();
    ready_ = true;
}

void MD5Mesh::updatePose()
{
    if (!animator_ || !instance_)
        return;
    const MD5Pose& pose = animator_->getPose();
    // The smaller count keeps the loop inside both arrays; inverseBindPoses_ has as many entries
    // as poseMatrices_.
    const std::size_t posed = std::min(poseMatrices_.size(), pose.size());
    for (std::size_t i = 0; i < posed; ++i)
        poseMatrices_[i] = skinningMatrix(pose[i], inverseBindPoses_[i], kModelScale);
    // Joints the pose does not reach keep their bind pose: a pose shorter
    // than the skeleton must not freeze the whole mesh.
    const glm::mat4 bind = glm::scale(glm::mat4(1.0f), glm::vec3(kModelScale));
    std::fill(poseMatrices_.begin() + static_cast<std::ptrdiff_t>(posed), poseMatrices_.end(), bind);
    instance_->setPose(poseMatrices_.data(), static_cast<unsigned>(poseMatrices_.size()));
}

// The pose must reach the instance before the first renderMesh call, so the animator is stepped
// ahead of the group loop.
void MD5Mesh::render()
{
    if (!ready_) {
        setup(); // the instance draws from the next frame on
        return;
    }
    if (!device_ || !instance_)
        return;
    device_->setRenderMode(Device::RM_DEFAULT);
    glm::vec3 colour = groups_.empty() ? glm::vec3(1.0f) : groups_.front().colour;
    device_->setMaterial(material_.forColor(colour));
    if (animator_) {
        animator_->update(CTiming::getTimeDifference());
        updatePose();
    }
    device_->setTexture(nullptr, Device::UNIT_MASK);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const Group& group = groups_[i];
        // The material is set again only when the colour changes from one group to the next:
        // groups in red, red and blue need two setMaterial calls, counting the one before the
        // loop.
        if (group.colour != colour) {
            colour = group.colour;
            device_->setMaterial(material_.forColor(colour));
        }
        device_->setTexture(group.texture ? group.texture->get() : nullptr, Device::UNIT_COLOR);
        instance_->renderMesh(static_cast<unsigned>(i));
    }
}

void MD5Mesh::renderDesignMode()
{
    if (CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(device_))
        placeholder->render();
    render();
}

// Applies change to the groups whose material name, taken from the file's shader entry, matches
// the selector. If none matches, nothing changes.
template <typename Change>
void MD5Mesh::forSelected(const std::string& selector, Change change)
{
    const PartSelector parts(selector);
    for (Group& group : groups_)
        if (parts.selectsName(fieldText(group.record.material)))
            change(group);
}

void MD5Mesh::setTexture(TexturePtr texture, const std::string& selector)
{
    // The pointer is copied, not moved, because several groups may match and a move would leave
    // the later ones without a texture.
    forSelected(selector, [&](Group& group) { group.texture = texture; });
}

// material_ is shared by all groups, so this and the next three setters ignore the selector and
// change the whole mesh.
void MD5Mesh::setAmbient(float factor, const std::string&)
{
    material_.setAmbient(factor);
}

void MD5Mesh::setDiffuse(float factor, const std::string&)
{
    material_.setDiffuse(factor);
}

void MD5Mesh::setSpecular(float intensity, float shininess, bool alphaFlag, const std::string&)
{
    material_.setSpecular(intensity, shininess, alphaFlag);
}

void MD5Mesh::setOpacity(float opacity, const std::string&)
{
    material_.setOpacity(opacity);
}

// Unlike the material values, the colour is kept per group. Without tint the matching groups also
// lose their texture and show the plain colour.
void MD5Mesh::setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t, bool tint, bool,
                       const std::string& selector)
{
    const glm::vec3 colour = colorFromBytes(red, green, blue);
    forSelected(selector, [&](Group& group) {
        group.colour = colour;
        if (!tint)
            group.texture.reset();
    });
}

// One transparent group is enough to make the whole mesh count as transparent.
bool MD5Mesh::hasTransparentParts() const
{
    if (material_.transparent())
        return true;
    return std::any_of(groups_.begin(), groups_.end(),
                       [](const Group& group) { return group.texture && group.texture->hasAlpha(); });
}

CMesh::TexturePtr MD5Mesh::getTexture(unsigned int group) const
{
    return group < groups_.size() ? groups_[group].texture : TexturePtr();
}

// The box comes from the render data and does not follow the animation, so a posed mesh may reach
// outside it.
CMesh::BoundingBox MD5Mesh::boundingBox() const
{
    if (!renderData_)
        return {};
    return BoundingBox{renderData_->boundingBoxMin(), renderData_->boundingBoxMax()};
}

} // namespace zk::engine
