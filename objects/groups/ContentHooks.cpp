/*
 * Forwards three action command hooks straight to the free functions that act on the object.
 */
#include "objects/groups/ContentHooks.h"

#include "objects/StandardObject.h"
#include "objects/groups/ObjectGroupMesh.h"
#include "objects/sounds/ObjectSound.h"

namespace zkobjects {

void addContentHooks(ActionCommandHooks& hooks)
{
    // These lambdas capture nothing, so the hooks stay valid after this call returns.
    hooks.setSound = [](StandardObject& object, const SoundSettings& settings) { setObjectSound(object, settings); };
    hooks.setSoundGain = [](StandardObject& object, double gain) { setObjectSoundGain(object, gain); };
    hooks.setObjectGroup = [](StandardObject& object, const std::string& name) { setObjectGroup(object, name); };
}

} // namespace zkobjects
