#pragma once
// Names one registration in the physics store: a static object by sector,
// slice and slot, a moving object by its place in the list that is always
// in the collision world (sector and slice -1).
//
// Threads: a plain value.

#include <cstdint>

namespace zk {

struct PhysicsObjectKey {
    std::int32_t sector = -1;
    std::int32_t slice = -1;
    std::int32_t index = -1;

    bool isDynamic() const { return sector == -1; }
    friend bool operator==(const PhysicsObjectKey&, const PhysicsObjectKey&) = default;
};

} // namespace zk
