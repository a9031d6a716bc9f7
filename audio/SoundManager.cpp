/*
 * Keeps items_ sorted by sound file and uses that order to decide which channel is heard. A
 * request either attaches an instance to the channel's live state or builds a new state and
 * inserts it at its sorted place. The frame update drops states that are no longer valid,
 * refreshes the rest and hands each run of equal sounds to the fading rule.
 */
#include "audio/SoundManager.h"

#include <algorithm>
#include <functional>

namespace zkaudio {

bool SoundManager::compare(const Item& a, const Item& b)
{
    if (a.sound != b.sound)
        return a.sound < b.sound;
    if (a.channel != b.channel)
        return a.channel < b.channel;
    return std::less<const MultiEmitterState*>()(a.state.get(), b.state.get());
}

std::unique_ptr<IEmitter, Deleter>
SoundManager::createOrAttachSharedSound(const std::string& sound, const std::string& channel, IPositionSource* left,
                                        IPositionSource* right, const std::function<IEmitter*()>& createEmitter)
{
    // A linear search, because the list is ordered by sound first while the lookup goes by channel
    // alone.
    auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.channel == channel; });
    if (found != items_.end()) {
        // A channel plays one sound at a time: the one that started it.
        if (found->state->isValid())
            return found->state->addInstance(left, right);
        items_.erase(found);
    }
    std::unique_ptr<IEmitter, Deleter> emitter(createEmitter ? createEmitter() : nullptr);
    if (!emitter)
        return {};
    Item item{sound, channel, std::make_unique<MultiEmitterState>(std::move(emitter))};
    std::unique_ptr<IEmitter, Deleter> instance = item.state->addInstance(left, right);
    // Equal sounds must stay adjacent: update() finds its runs by comparing neighbours.
    auto at = std::lower_bound(items_.begin(), items_.end(), item, compare);
    items_.insert(at, std::move(item));
    return instance;
}

void SoundManager::update(const glm::vec3& listener, double time)
{
    std::erase_if(items_, [](const Item& item) { return !item.state->isValid(); });
    auto runStart = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        it->state->update(listener.x, listener.y, listener.z, time);
        const auto next = std::next(it);
        // The run ends here, so every distance in it has been refreshed before they are compared.
        if (next == items_.end() || next->sound != it->sound) {
            if (!it->sound.empty())
                applyChannelExclusive(runStart, next);
            runStart = next;
        }
    }
}

void SoundManager::applyChannelExclusive(std::vector<Item>::iterator first, std::vector<Item>::iterator last)
{
    if (first == last)
        return;
    auto nearest = first;
    for (auto it = std::next(first); it != last; ++it) {
        // On a tie the earlier item stays: of squared distances 9, 4, 4 the second item wins.
        if (it->state->squaredDistance() < nearest->state->squaredDistance())
            nearest = it;
    }
    for (auto it = first; it != last; ++it) {
        if (it == nearest)
            it->state->fadeIn();
        else
            it->state->fadeOut();
    }
}

} // namespace zkaudio
