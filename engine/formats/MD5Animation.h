#pragma once
// A skeletal animation as MD5 animators play it: the joints in hierarchy
// order and, frame after frame, one model-space transform (position and
// orientation, file units) per joint. Made by MD5AnimationLoader; shared
// read-only by every animator that plays it (any thread once made).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace zk::engine {

// A joint's position and orientation (x, y, z, w).
using MD5JointTransform = std::pair<glm::vec3, glm::quat>;

struct MD5Animation {
    struct Joint {
        std::string name;
        std::int32_t parent = -1; // negative for a root
    };

    std::uint64_t numFrames = 0;
    float frameRate = 5.0f; // frames per second
    std::vector<Joint> joints;
    // joints.size() entries per frame, numFrames frames.
    std::vector<MD5JointTransform> frames;
};

} // namespace zk::engine
