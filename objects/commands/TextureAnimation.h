#pragma once
// What an object keeps of its texture animation (the "animate" command):
// the series' textures, the length of one cycle, and the once-only run of
// "astart" whose end fires the object's "adone" trigger.
//
// Threads: read and changed under the owning object's mutex only.

#include <cstdint>
#include <memory>

namespace zktextures {
class AnimatedTexture;
}

namespace zkobjects {

struct TextureAnimationState {
    std::int64_t cycleLength = 0; // milliseconds: frame count x frame time
    // The animated textures belong to the model that shows them; both are
    // empty for a single image.
    std::weak_ptr<zktextures::AnimatedTexture> texture;
    std::weak_ptr<zktextures::AnimatedTexture> mask;
    // The once-only run whose "adone" may still fire: its number, and
    // whether it has neither ended nor been stopped.
    std::uint64_t pendingRun = 0;
    bool adonePending = false;
};

} // namespace zkobjects
