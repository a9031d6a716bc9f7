/*
 * Poses a copied RWX mesh and draws it clump by clump. Each render() advances the animator,
 * rebuilds the clump matrices from its poses, then draws the groups, each under the caller's world
 * matrix times its clump's matrix. Without an animator, poses or data the matrices keep their last
 * values, identity at first.
 */
#include "engine/rwxanim/RwxAnimatedMesh.h"

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/FrameClock.h"

using zkdeviceinterface::Device;

RwxAnimator::~RwxAnimator() = default;

RwxAnimatedMesh::RwxAnimatedMesh(const CRWXMesh& mesh, RwxAnimator* animator) : CRWXMesh(mesh), animator_(animator)
{
    if (data())
        clumpMatrices_.assign(data()->clumpInfos().size(), glm::mat4(1.0f));
}

RwxAnimatedMesh::RwxAnimatedMesh(const CRWXMesh& mesh, std::unique_ptr<RwxAnimator> animator)
    : RwxAnimatedMesh(mesh, animator.get())
{
    // The raw pointer passed to the other constructor stays valid, since moving the unique_ptr
    // does not move the animator itself.
    ownedAnimator_ = std::move(animator);
}

RwxAnimatedMesh::~RwxAnimatedMesh() = default;

void RwxAnimatedMesh::update()
{
    if (!animator_)
        return;
    animator_->update(CTiming::getTimeDifference());
    computeMatrices(animator_->getPose());
}

void RwxAnimatedMesh::computeMatrices(const RwxJointPose* poses)
{
    if (!data() || !poses)
        return;
    const auto& clumps = data()->clumpInfos();
    const RwxJointPose identity;
    // Parents come before their children, so a parent's matrix of this pass
    // is ready when a child needs it; the inverse bind transforms follow in
    // a second pass so that children chain the parents' posed matrices.
    for (std::size_t i = 0; i < clumps.size(); ++i) {
        const auto& clump = clumps[i];
        // A parent index that is not below i would read a matrix left from the previous update, so
        // such a clump is treated as a root.
        const bool hasParent = clump.parent >= 0 && static_cast<std::size_t>(clump.parent) < i;
        const glm::mat4 parent = hasParent ? clumpMatrices_[static_cast<std::size_t>(clump.parent)] : glm::mat4(1.0f);
        // Tag 1 reads poses[0] and tag 81 reads poses[80]; tags such as 0 or 82 get the identity
        // pose, so the clump just follows its parent.
        const RwxJointPose& pose = clump.tag >= 1 && clump.tag <= RwxAnimator::kJointCount ? poses[clump.tag - 1]
                                                                                           : identity;
        const glm::mat4 translation = glm::translate(glm::mat4(1.0f), pose.translation);
        clumpMatrices_[i] = parent * translation * clump.transform * glm::mat4_cast(pose.rotation);
    }
    // Applied last, so on the right: a vertex first goes back into its clump's own space and only
    // then through the posed chain.
    for (std::size_t i = 0; i < clumps.size(); ++i)
        clumpMatrices_[i] = clumpMatrices_[i] * clumps[i].inverseTransform;
}

int RwxAnimatedMesh::groupClump(unsigned int group) const
{
    if (!data() || group >= getGroupCount())
        return -1;
    const int record = this->group(group).dataGroup;
    if (record < 0 || static_cast<unsigned int>(record) >= data()->groupCount())
        return -1;
    return data()->group(static_cast<unsigned int>(record)).clump;
}

void RwxAnimatedMesh::render()
{
    update();
    if (!bindModelBuffer())
        return;
    Device* device = data()->device();
    const glm::dmat4 world = device->getWorldMatrix();
    for (unsigned int i = 0; i < getGroupCount(); ++i) {
        const CRWXGroup& group = groups()[i];
        const int clump = groupClump(i);
        const bool known = clump >= 0 && static_cast<std::size_t>(clump) < clumpMatrices_.size();
        // Built from the saved matrix each time, so one group's movement does not add to the next;
        // a group without a known clump is drawn unmoved.
        device->setWorldMatrix(known ? world * glm::dmat4(clumpMatrices_[static_cast<std::size_t>(clump)]) : world);
        drawGroup(group);
    }
    device->setWorldMatrix(world);
}
