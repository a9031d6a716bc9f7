#pragma once
// The collision filter groups every body of the physics is filed under:
// what stands and stops (solid), what is only picked (non-solid), and the
// avatar's own ghosts.
//
// Threads: any (constants).

namespace zk::physics {

inline constexpr int kGroupSolid = 1;
inline constexpr int kGroupNonSolid = 2;
inline constexpr int kGroupAvatar = 32;

} // namespace zk::physics
