#pragma once
// RwxAnimatedMesh: an RWX mesh whose clumps move rigidly by joint poses.
// Each draw advances a pose source (RwxAnimator) by the frame's time, builds
// one matrix per clump from the clump tree and the poses (clump tag t takes
// pose t - 1), and draws every group with its clump's matrix. Made as a copy
// of an existing RWX mesh, so the object's colours, textures and locks stay.
//
// Threads: made on a loader thread or the render thread; drawn, advanced
// and destroyed on the render thread under the owning object's mutex. No
// lock of its own.

#include <memory>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/rwx/RWXMesh.h"

// One joint's pose: a rotation about the clump's own origin, then a
// translation in its parent's frame. Seven floats: x, y, z, w, then x, y, z.
struct RwxJointPose {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 translation{0.0f};
};

// A source of 81 joint poses (entry t - 1 for joint number t).
class RwxAnimator {
public:
    static constexpr int kJointCount = 81;

    virtual ~RwxAnimator();
    // Advances by the milliseconds since the previous frame.
    virtual void update(double elapsedMilliseconds) = 0;
    // 81 poses, valid until the next update().
    virtual const RwxJointPose* getPose() const = 0;
};

class RwxAnimatedMesh final : public CRWXMesh {
public:
    // Uses animator without owning it: it must outlive every draw.
    RwxAnimatedMesh(const CRWXMesh& mesh, RwxAnimator* animator);
    // Owns animator.
    RwxAnimatedMesh(const CRWXMesh& mesh, std::unique_ptr<RwxAnimator> animator);
    ~RwxAnimatedMesh() override;

    // update(), then every group with its clump's matrix; the caller's world
    // matrix is restored afterwards.
    void render() override;
    // Advances the animator by the frame clock's last difference and
    // recomputes the clump matrices.
    void update();

    // One matrix per clump record of the model (identity before the first update).
    const std::vector<glm::mat4>& clumpMatrices() const { return clumpMatrices_; }
    RwxAnimator* animator() const { return animator_; }
    // The clump record a group belongs to (-1 when unknown).
    int groupClump(unsigned int group) const;

private:
    void computeMatrices(const RwxJointPose* poses);

    std::vector<glm::mat4> clumpMatrices_;
    std::unique_ptr<RwxAnimator> ownedAnimator_;
    RwxAnimator* animator_;
};
