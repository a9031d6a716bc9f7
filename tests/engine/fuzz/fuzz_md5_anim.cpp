// Feeds arbitrary text to the md5anim reader and, when it accepts the
// text, plays the animation: every frame must hold one transform per joint.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/md5/MD5Animator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream errors;
    zk::engine::MD5AnimationLoader loader(errors);
    if (loader.load(input))
        return 0;
    std::shared_ptr<zk::engine::MD5Animation> animation = loader.getAnimation();
    if (animation->frames.size() != animation->numFrames * animation->joints.size() ||
        animation->frames.size() > zk::engine::MD5AnimationLoader::kMaxUnpackedTransforms)
        std::abort();
    zk::engine::MD5Animator animator(animation);
    for (double elapsed : {0.0, 16.0, 333.0, -40.0, 1e9})
        animator.update(elapsed);
    if (!(animator.time() >= 0.0f) ||
        (animation->numFrames > 0 && !(animator.time() < float(animation->numFrames) + 1)))
        std::abort();
    return 0;
}
