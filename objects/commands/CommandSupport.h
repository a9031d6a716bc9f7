#pragma once
// What the command handlers share: the objects a command acts on, the
// per-object step under the object's mutex, numbers read from words in the
// classic locale, and the registration of each family of commands.
//
// Threads: the action's thread (see ActionCommands.h).

#include <memory>
#include <string>
#include <vector>

#include "objects/ActionInterpreter.h"
#include "objects/StandardObject.h"
#include "objects/commands/ActionCommands.h"

namespace zkobjects::commands {

// The objects that the action's owner registered under targetName, in
// registration order, or the context's own object when the name is empty
// (none when there is no object).
std::vector<std::shared_ptr<StandardObject>> targetsOf(const ActionContext& context, const std::string& targetName);

// Runs step(mesh) under the object's mutex when the object has a mesh.
template <class Step>
void withMesh(StandardObject& object, Step&& step)
{
    ZKMutex::Lock lock(object.mutex());
    if (CMesh* mesh = object.meshLocked())
        step(*mesh);
}

// The whole word, or its leading part, read as a number in the classic
// locale (as a stream reads it); false when it does not begin with one.
bool readLeadingNumber(const std::string& word, double* out);
// Every argument word that begins with a number, in order.
std::vector<double> numbersAmong(const std::vector<std::string>& words);
// The word read as an int by a classic-locale stream: 0 when it does not
// begin with a number, the nearest limit when out of range.
int streamInt(const std::string& word);

// A texture named by a command: processUrl with the default extension,
// then the world's texture cache. Null when the name is an address with a
// scheme other than http or https (nothing is fetched).
std::shared_ptr<zk::engine::Texture> fetchNamedTexture(StandardObjectServices& services, const std::string& name,
                                                       const std::string& defaultExtension, bool sRGB);

// Whether the address's scheme (when it has one before its first '/') is
// http or https, in any case. Addresses without a scheme pass.
bool hasWebSchemeOrNone(const std::string& address);

using Handler = ActionInterpreter::Handler;

void registerStateCommands(ActionInterpreter& interpreter);
void registerSurfaceCommands(ActionInterpreter& interpreter, const ActionCommandHooks& hooks);
void registerColourCommands(ActionInterpreter& interpreter);
void registerMotionCommands(ActionInterpreter& interpreter);
void registerTextureAnimationCommands(ActionInterpreter& interpreter);
void registerAttachmentCommands(ActionInterpreter& interpreter, const ActionCommandHooks& hooks);

} // namespace zkobjects::commands
