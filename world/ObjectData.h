#pragma once
// An object as the network session delivers it: the record that the SDK's
// object events fill and that World::eventObject and the object store turn
// into world objects. Plain data; any thread.

#include <string>

#include <glm/vec3.hpp>

namespace zk {

struct ObjectData {
    int id = 0;
    int owner = 0;
    int time = 0; // seconds since 1970
    int type = 0;
    glm::dvec3 position{0.0};
    glm::vec3 rotationAxis{0.0f};
    float rotationAngle = 0.0f; // +infinity: the axis holds Euler angles in degrees
    std::string model;
    std::string description;
    std::string action;
    std::string data; // opaque block, possibly empty
};

} // namespace zk
