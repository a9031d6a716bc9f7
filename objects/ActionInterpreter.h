#pragma once
// The object action language: 'create color red, sign hello; activate move
// 0 1 0 name=door global'. A statement is a trigger word and a comma list of
// commands; statements are separated by semicolons. The interpreter keeps
// the statements of one trigger, applies the language's rules (remote
// events run only "global" commands and "lock"; links and teleports never
// run on "create"; teleports never for remote events), and hands each
// command to its handler in the handler table. Unknown commands go to the
// object's mesh.
//
// Threads: runAction runs on the main thread (clicks, bumps, the end of
// editing) and on loader threads ("create" after a model arrived). The
// interpreter keeps no state during a run; the handler table and the
// per-world settings are set while the world starts or reloads its
// settings, before objects run actions.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "objects/ActionArgumentParser.h"
#include "objects/BaseObject.h"

namespace zk {
class UserContext;
}

namespace zkobjects {

class StandardObject;
class StandardObjectServices;

// One run of an action text.
struct ActionContext {
    EventOrigin origin;
    zk::UserContext* userContext = nullptr; // of the object's owner
    int ownerId = 0;
    std::shared_ptr<StandardObject> object; // kept alive for the run

    // "Error: " + message in the log.
    void logError(const std::string& message) const;
};

// Results of one command.
enum ActionResult : int {
    ACTION_DONE = 0,
    ACTION_NOT_DONE = 1,
    ACTION_REFUSED_NOT_GLOBAL = 2,
    ACTION_REFUSED_TRIGGER = 3,
    ACTION_REFUSED_REMOTE = 4,
    ACTION_UNKNOWN = 5,
    ACTION_STOP = 6,
};

// The commands of the language, in the order the dispatcher compares them.
enum class ActionCommand : int {
    Url,
    TeleportXyz,
    Teleport,
    TeleportX,
    Warp,
    MakeConvex,
    Animate,
    Astart,
    Astop,
    Frame,
    Visible,
    Solid,
    Tag,
    Say,
    Name,
    Camera,
    Lock,
    Texture,
    NormalMap,
    SpecularMap,
    Picture,
    Sign,
    Move,
    Color,
    Opacity,
    Scale,
    Shear,
    Skew,
    Path,
    Specular,
    Diffuse,
    Ambient,
    Rotate,
    DynamicTest,
    Web,
    Light,
    Animation,
    Group,
    Noise,
    Sound,
    Seq,
    Material,
    Count
};
inline constexpr std::size_t kActionCommandCount = static_cast<std::size_t>(ActionCommand::Count);

// What a handler receives for one command.
struct ActionCommandCall {
    const std::string& trigger;    // lower case
    const std::string& name;       // the command name, lower case
    const std::string& arguments;  // raw argument text
    const std::string& targetName; // option "name", empty when absent
    ActionContext& context;
    const zk::ActionArgumentParser& parser;
};

class ActionInterpreter {
public:
    // Returns a result code; only "name", "camera", "lock", "normalmap" and
    // "specularmap" pass theirs on, the others count as done.
    using Handler = std::function<int(ActionInterpreter& interpreter, const ActionCommandCall& call)>;
    // The mesh's answer to an unknown command (object, name, arguments).
    using MeshCommandSink =
        std::function<void(StandardObject& object, const std::string& name, const std::string& arguments)>;

    explicit ActionInterpreter(StandardObjectServices* services);

    // Runs every statement of action whose trigger is trigger. True when
    // the text has an "activate" statement with at least one command.
    bool runAction(const std::string& action, const std::string& trigger, ActionContext& context);
    // The rules and the dispatch of one command (name lower case).
    int handleCommand(const std::string& trigger, const std::string& name, const std::string& arguments,
                      ActionContext& context, const zk::ActionArgumentParser& parser);

    // The handler table: the command families register here (before the
    // world runs actions). A command without a handler does nothing.
    void setHandler(ActionCommand command, Handler handler);
    bool hasHandler(ActionCommand command) const;
    // Replaces the default sink (the object's mesh, under its mutex).
    void setMeshCommandSink(MeshCommandSink sink) { meshCommandSink_ = std::move(sink); }

    StandardObjectServices* services() const { return services_; }

    static void setDisableCameraCommand(bool disable);
    static bool cameraCommandDisabled();
    static void setAllowMaterialCommand(bool allow);
    static bool materialCommandAllowed();
    void setEnableLockedMaterials(bool enable) { enableLockedMaterials_ = enable; }
    bool enableLockedMaterials() const { return enableLockedMaterials_; }
    void setDefaultSoundChannel(const std::string& channel) { defaultSoundChannel_ = channel; }
    const std::string& defaultSoundChannel() const { return defaultSoundChannel_; }

    // The first token unless it is a yes/no/on/off/1/0 word.
    static std::string getNameForBooleanAction(const zk::ActionArgumentParser& parser);
    static void makeStringLowercase(std::string* text);
    // The command of that (lower-case) name; Count when none.
    static ActionCommand commandForName(std::string_view name);

private:
    int dispatch(ActionCommand command, const ActionCommandCall& call);

    StandardObjectServices* services_;
    bool enableLockedMaterials_ = false;
    std::string defaultSoundChannel_;
    std::array<Handler, kActionCommandCount> handlers_;
    MeshCommandSink meshCommandSink_;
};

// The objects registered under exactly name in the user context, in
// registration order; objects being destroyed are skipped.
std::vector<std::shared_ptr<StandardObject>> getNamedObjects(zk::UserContext* userContext, const std::string& name);

// A resource name of a command as an object-path file name (with the
// default extension when it has no '.') or as a URL. URLs are allowed only
// with the http and https schemes: a name with another scheme gives the
// empty string (the command then has nothing to fetch).
std::string processUrl(const std::string& name, const std::string& defaultExtension, bool* isObjectPathName);

} // namespace zkobjects
