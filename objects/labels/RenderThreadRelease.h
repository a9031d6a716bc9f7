#pragma once
// Hands what an owner holds (a texture, a device buffer) to the frame thread
// to be freed there, whichever thread lets go of it: device objects are
// made and released on the frame thread only. A task the queue never runs
// frees it when the task itself goes.

#include <memory>
#include <utility>

#include "objectpath/textures/RenderTaskQueue.h"

namespace zkobjects {

template <typename Owner>
void freeOnRenderThread(const std::shared_ptr<zk::engine::IRenderTaskQueue>& queue, Owner owner)
{
    auto held = std::make_shared<Owner>(std::move(owner));
    zk::engine::runOnRenderThread(queue, [held] { held->reset(); });
}

} // namespace zkobjects
