#pragma once
// The handlers of the object action language's commands, registered in the
// interpreter's handler table: links, teleports and object state; textures,
// pictures, signs and web pages; colours and materials; motion; texture
// animations; lights, sounds, sequences, animations and groups.
//
// Threads: the handlers run on the thread that runs the action (loader
// threads for "create", the main or frame thread otherwise). Each changes
// an object only with its mutex held and refreshes its scene entry after
// releasing it; the named-object registry is taken before any object's
// mutex.

#include <functional>
#include <string>

#include "objects/commands/SoundSettings.h"

namespace zk {
class UserContext;
}

namespace zkobjects {

class ActionInterpreter;
class StandardObject;

// What some commands hand to parts of an object that other modules build:
// object sounds, SEQ sequences on RWX models, object groups, and the links
// of web surfaces. An empty hook makes its command do nothing, except that
// the sequences and the links default to the SEQ player and the web
// surface links.
struct ActionCommandHooks {
    std::function<void(StandardObject& object, const SoundSettings& settings)> setSound;
    std::function<void(StandardObject& object, double gain)> setSoundGain;
    std::function<void(StandardObject& object, const std::string& name, bool loop, bool keepRootTranslation,
                       float holdSeconds)>
        setSeq;
    std::function<void(StandardObject& object, const std::string& name)> setObjectGroup;
    // A "rareri:?" navigation of a web surface (main thread); the page does
    // not follow it in any case. Empty: the web surface links
    // (handleRareriUrl).
    std::function<void(const std::string& url, int ownerId, zk::UserContext* userContext)> webLink;
};

// Registers every command's handler (replacing what the table held).
void registerActionCommands(ActionInterpreter& interpreter, const ActionCommandHooks& hooks = {});

} // namespace zkobjects
