// Keeps a world's shared sounds by sound file and channel. One channel plays
// one sound, heard at its nearest instance; of the channels that play the
// same file only the nearest is audible, the others fade out over a second.
// Frame thread only; nothing locks.
#pragma once

#include "audio/AudioInterfaces.h"
#include "audio/MultiEmitter.h"

#include <glm/vec3.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zkaudio {

class SoundManager {
public:
    struct Item {
        std::string sound;   // local path of the sound file
        std::string channel; // identifies the shared sound
        std::unique_ptr<MultiEmitterState> state;
    };

    // An instance of the shared sound of channel (the sound file is not
    // compared), made with createEmitter when the channel has none; empty
    // when createEmitter returns null. The instance owns left and right; on
    // an empty result they stay the caller's.
    std::unique_ptr<IEmitter, Deleter> createOrAttachSharedSound(const std::string& sound, const std::string& channel,
                                                                 IPositionSource* left, IPositionSource* right,
                                                                 const std::function<IEmitter*()>& createEmitter);
    // Once per frame with the listener position and the time in seconds.
    void update(const glm::vec3& listener, double time);

    // By sound, then channel (bytewise), then the state's address.
    static bool compare(const Item& a, const Item& b);
    // The same-file rule on one run of items: the nearest fades in.
    static void applyChannelExclusive(std::vector<Item>::iterator first, std::vector<Item>::iterator last);

private:
    std::vector<Item> items_;
};

} // namespace zkaudio
