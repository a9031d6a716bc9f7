/*
 * Replaces a light's animator and refreshes its place from the callback.
 */
#include "engine/lights/Light.h"

#include <utility>

namespace zk::engine {

void Light::setAnimator(LightAnimator* animator)
{
    // Resetting to the pointer already held would delete the animator still in use.
    if (animator != animator_.get())
        animator_.reset(animator);
}

void Light::setAnimator(std::unique_ptr<LightAnimator> animator)
{
    // Two owners would delete the same animator twice, so the incoming one lets go.
    if (animator.get() == animator_.get()) {
        (void)animator.release();
        return;
    }
    animator_ = std::move(animator);
}

void Light::update()
{
    if (!callback_)
        return;
    const LightPositionDirection place = callback_();
    position_ = place.position;
    direction_ = place.direction;
}

} // namespace zk::engine
