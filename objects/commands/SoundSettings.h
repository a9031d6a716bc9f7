#pragma once
// What the "sound" and "noise" commands ask an object to play.
//
// Threads: a plain value, made on the action's thread and copied onward.

#include <string>

namespace zkobjects {

struct SoundSettings {
    bool loop = false;
    // Heard at the object, fading with distance ("sound"), or at the
    // listener at one volume everywhere ("noise").
    bool positional = false;
    // name is a file on the object path (else a full URL).
    bool objectPathName = false;
    double volume = 1.0; // 0..1
    double radius = 5.0; // audible radius in world units
    std::string name;
    // Names of the owner's objects that stand for the two speakers.
    std::string leftSpeaker;
    std::string rightSpeaker;
    // Sound channel of the shared emitters.
    std::string channel;
};

} // namespace zkobjects
