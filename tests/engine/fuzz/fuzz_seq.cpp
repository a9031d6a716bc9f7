// Feeds arbitrary bytes to the SEQ reader (text and binary forms, chosen by
// the first four bytes) and plays what it accepts on the RWX SEQ animator.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/formats/SeqLoader.h"
#include "engine/rwxanim/RwxSeqAnimator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    zkmodelio::SeqAnimation animation;
    const int result = zkmodelio::SeqLoader().load(input, animation);
    if (result < 0 || result > 3)
        std::abort();
    if (result != 0)
        return 0;
    // Every joint's keys lie inside the frame list, in order.
    long long next = 0;
    for (const auto& joint : animation.joints) {
        if (joint.frameCount <= 0 || joint.firstFrame != next)
            std::abort();
        next += joint.frameCount;
    }
    if (next != static_cast<long long>(animation.frames.size()))
        std::abort();
    for (const auto& frame : animation.frames)
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(frame.rotation[i]))
                std::abort();

    RwxSeqAnimator animator(animation, size % 2 == 0, false, size % 3 == 0 ? 250.0f : -1.0f);
    for (double step : {0.0, 16.0, 400.0, 1e6})
        animator.update(step);
    for (int j = 0; j < RwxAnimator::kJointCount; ++j)
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(animator.getPose()[j].rotation[i]))
                std::abort();
    return 0;
}
