#pragma once
// The action command hooks of world content: "sound" and "noise" play
// object sounds, "group" loads object groups. A world passes them to
// registerActionCommands for its interpreter.
//
// Threads: the hooks run on the action's thread.

#include "objects/commands/ActionCommands.h"

namespace zkobjects {

// Fills setSound, setSoundGain and setObjectGroup; the other hooks stay.
void addContentHooks(ActionCommandHooks& hooks);

} // namespace zkobjects
