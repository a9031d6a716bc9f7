// The link, teleport and object-state commands: "url", "teleportxyz",
// "teleport" / "teleportx", "warp", "visible", "solid", "tag", "say",
// "name", "camera", "lock" and "makeconvex". The dispatcher has already
// refused "url" and the teleports in "create" and for other users' events.

#include <algorithm>
#include <locale>
#include <sstream>

#include <glm/gtc/constants.hpp>

#include "engine/camera/CameraProjection.h"
#include "foundation/StringUtil.h"
#include "foundation/TeleportLocation.h"
#include "foundation/names/StrangerText.h"
#include "objects/ObjectCamera.h"
#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"
#include "objects/commands/CommandSupport.h"
#include "objects/commands/UrlLauncher.h"

namespace zkobjects::commands {

namespace {

constexpr const char* kStateActivateTrigger = "activate";
constexpr float kShownRange = BaseObject::kDefaultVisibilityRange;
constexpr double kStateTenth = 0.1;
// Absolute teleports and teleports to other worlds give the yaw as a
// compass heading; the view turns the other way round.
constexpr double kHeadingTurn = 180.0;
constexpr const char* kSenderMark = ":\t";
// The colour of what objects say.
constexpr int kObjectChatRed = 71;
constexpr int kObjectChatGreen = 163;
constexpr int kObjectChatBlue = 255;
constexpr double kMaxFieldOfView = 170.0;
constexpr const char* kUserWord = "user";

IObjectWorld* worldOf(ActionInterpreter& interpreter)
{
    return interpreter.services() ? interpreter.services()->world() : nullptr;
}

int handleUrl(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    IObjectWorld* world = worldOf(interpreter);
    const std::string address = urlCommandAddress(call.arguments);
    // Nothing to open: the desktop would only be asked to open nothing.
    if (!world || address.empty())
        return ACTION_DONE;
    // Only the user's own click on the object opens the browser; timers,
    // bumps and a page's links (which activate objects without a click)
    // only offer the address.
    if (call.trigger == kStateActivateTrigger && call.context.origin.userClick)
        world->openUrl(address);
    else
        world->showUrl(address);
    return ACTION_DONE;
}

int handleTeleportXyz(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    IObjectWorld* world = worldOf(interpreter);
    if (!world)
        return ACTION_DONE;
    std::istringstream in(call.arguments);
    in.imbue(std::locale::classic());
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;
    in >> x >> y >> z >> yaw; // missing values stay 0
    world->addTeleportHistory();
    interpreter.services()->moveTo(glm::vec3(x, y, z), yaw, false);
    return ACTION_DONE;
}

// "teleport", "teleportx" (withWorld) and "warp": a place given in the
// coordinate language, in this world or (teleport only) another one.
int moveToPlace(ActionInterpreter& interpreter, const ActionCommandCall& call, bool withWorld)
{
    IObjectWorld* world = worldOf(interpreter);
    if (!world)
        return ACTION_DONE;
    const zk::util::CoordinateParser place(call.arguments);
    const glm::vec3 position(static_cast<float>(place.x()), static_cast<float>(place.y()),
                             static_cast<float>(place.z()));
    if (withWorld && (place.worldValid() || place.coordinatesValid()))
        world->addTeleportHistory();
    // A place without an altitude goes on the ground there, not into a hill
    // that stands above the height 0 it reads.
    const zk::Altitude altitude = place.hasAltitude() ? zk::Altitude::Given : zk::Altitude::Missing;
    if (withWorld && place.worldValid()) {
        zk::TeleportLocation location(place.world());
        if (place.coordinatesValid()) {
            location = zk::TeleportLocation(place.world(), position,
                                            glm::vec2(0.0f, static_cast<float>(kHeadingTurn - place.yaw())));
            location.altitude = altitude;
        }
        world->deferredTeleport(location);
    } else if (place.coordinatesValid() && place.isRelative()) {
        interpreter.services()->moveTo(position, static_cast<float>(place.yaw()), true, altitude);
    } else if (place.coordinatesValid()) {
        interpreter.services()->moveTo(position, static_cast<float>(kHeadingTurn - place.yaw()), false, altitude);
    }
    return ACTION_DONE;
}

int handleTeleport(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    return moveToPlace(interpreter, call, true);
}

int handleWarp(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    return moveToPlace(interpreter, call, false);
}

// The target of the yes/no commands: the "name" option, else a first word
// that is not a yes/no word.
std::string booleanTarget(const ActionCommandCall& call)
{
    return call.targetName.empty() ? ActionInterpreter::getNameForBooleanAction(call.parser) : call.targetName;
}

int handleVisible(ActionInterpreter&, const ActionCommandCall& call)
{
    const zk::ActionArgumentParser& parser = call.parser;
    bool shown = parser.optionAsBool("on", "off", true);
    shown = parser.optionAsBool("yes", "no", shown);
    shown = parser.optionAsBool("1", "0", shown);
    // A hidden object is still drawn within the radius (tenths of a unit);
    // the scene compares the squared distance with the range.
    const double radius = parser.optionAsDouble("radius", 0.0) * kStateTenth;
    const float range = shown ? kShownRange : static_cast<float>(std::min(radius * radius, double(kShownRange)));
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, booleanTarget(call))) {
        {
            ZKMutex::Lock lock(object->mutex());
            object->setVisibilityRangeLocked(range);
        }
        object->updateSceneHandle();
    }
    return ACTION_DONE;
}

int handleSolid(ActionInterpreter&, const ActionCommandCall& call)
{
    bool solid = call.parser.optionAsBool("yes", "no", true);
    solid = call.parser.optionAsBool("on", "off", solid);
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, booleanTarget(call))) {
        // Flag and filter group change together: a body being rebuilt on
        // another thread reads the flag under this mutex.
        ZKMutex::Lock lock(object->mutex());
        object->setSolid(solid);
        object->updateSolidFilterLocked();
    }
    return ACTION_DONE;
}

int handleTag(ActionInterpreter&, const ActionCommandCall& call)
{
    bool on = call.parser.optionAsBool("yes", "no", true);
    on = call.parser.optionAsBool("on", "off", on);
    if (call.context.userContext)
        call.context.userContext->activateTag(call.parser.stringAtIndex(0, std::string()), on);
    return ACTION_DONE;
}

int handleSay(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    IObjectWorld* world = worldOf(interpreter);
    if (!world)
        return ACTION_DONE;
    const zk::ActionArgumentParser& parser = call.parser;
    const std::string text = parser.options().count("text") ? parser.optionAsString("text", std::string())
                                                            : parser.textArgument();
    std::string sender;
    std::string message = text;
    const std::size_t mark = text.find(kSenderMark);
    if (mark != std::string::npos) {
        sender = text.substr(0, mark);
        message = text.substr(mark + std::char_traits<char>::length(kSenderMark));
    }
    if (sender.empty() && message.empty())
        return ACTION_DONE;
    ObjectChatLine line;
    // One line each: a line break in an object's text would let it start a
    // line of its own, under another sender's name. The name shows as every
    // stranger's name does (a break in it as a visible mark).
    line.name = zk::shownName(sender);
    line.text = zk::oneLineText(message);
    line.red = kObjectChatRed;
    line.green = kObjectChatGreen;
    line.blue = kObjectChatBlue;
    line.showName = !sender.empty();
    world->addObjectChat(line);
    return ACTION_DONE;
}

// The live objects registered under name (the registry's mutex held).
std::vector<std::shared_ptr<StandardObject>> registeredLocked(zk::UserContext& context, const std::string& name)
{
    std::vector<std::shared_ptr<StandardObject>> objects;
    const auto [first, last] = context.getNamedObjects(name);
    for (auto it = first; it != last; ++it) {
        if (std::shared_ptr<StandardObject> object = it->second->sharedStandardObject())
            objects.push_back(std::move(object));
    }
    return objects;
}

int handleName(ActionInterpreter&, const ActionCommandCall& call)
{
    const std::vector<std::string>& words = call.parser.tokens();
    if (words.empty())
        return ACTION_NOT_DONE;
    // The first word, whatever it is: 'name name=door' names it "name=door".
    const std::string newName = words.front();
    zk::UserContext* context = call.context.userContext;
    if (!context) {
        if (call.targetName.empty() && call.context.object)
            call.context.object->setName(newName);
        return ACTION_DONE;
    }
    // Declared before the lock so that they are let go after it: the last
    // reference to an object ends it, and its end takes the registry lock.
    std::vector<std::shared_ptr<StandardObject>> targets;
    // One hold of the registry for the lookup and the changes. The targets
    // are copied first: re-registering them changes the range being read.
    ZKMutex::Lock registry(context->getNamedObjectsMutex());
    if (!call.targetName.empty())
        targets = registeredLocked(*context, call.targetName);
    else if (call.context.object)
        targets.push_back(call.context.object);
    for (const std::shared_ptr<StandardObject>& object : targets) {
        const std::string oldName = object->name();
        if (!oldName.empty())
            context->removeNamedObject(oldName, object.get());
        object->setName(newName);
        context->addNamedObject(newName, object.get());
    }
    return ACTION_DONE;
}

// The first live object registered under name (the registry's mutex
// held); no other object is taken, so none can end under the lock.
std::shared_ptr<StandardObject> firstRegisteredLocked(zk::UserContext& context, const std::string& name)
{
    const auto [first, last] = context.getNamedObjects(name);
    for (auto it = first; it != last; ++it) {
        if (std::shared_ptr<StandardObject> object = it->second->sharedStandardObject())
            return object;
    }
    return nullptr;
}

// The object a camera word names: the user's avatar, the first live object
// registered under the word (registry held), or fallback when it is empty.
std::shared_ptr<BaseObject> cameraObject(StandardObjectServices& services, zk::UserContext* context,
                                         const std::string& word, std::shared_ptr<BaseObject> fallback)
{
    if (word.empty())
        return fallback;
    if (word == kUserWord)
        return services.getAvatarObject();
    return context ? firstRegisteredLocked(*context, word) : nullptr;
}

int handleCamera(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    if (ActionInterpreter::cameraCommandDisabled() || !interpreter.services())
        return ACTION_NOT_DONE;
    StandardObjectServices& services = *interpreter.services();
    const std::string location = call.parser.optionAsString("location", std::string());
    const std::string target = call.parser.optionAsString("target", std::string());
    static const std::pair<const char*, int> kModes[] = {{"first_person", 0}, {"chase", 1}, {"front", 2}};
    for (const auto& [word, mode] : kModes) {
        if (location == word) {
            services.setCameraMode(mode);
            return ACTION_DONE;
        }
    }

    zk::UserContext* context = call.context.userContext;
    std::shared_ptr<BaseObject> viewpoint;
    std::shared_ptr<BaseObject> lookedAt;
    {
        // Both lookups under one hold of the registry (its mutex is not
        // recursive). The objects are let go only after it, since the end
        // of an object takes the registry lock.
        std::unique_ptr<ZKMutex::Lock> registry;
        if (context)
            registry = std::make_unique<ZKMutex::Lock>(context->getNamedObjectsMutex());
        viewpoint = cameraObject(services, context, location, call.context.object);
        lookedAt = cameraObject(services, context, target, nullptr);
    }
    const double fov = call.parser.optionAsDouble("fov", -1.0);
    if (fov > kMaxFieldOfView)
        return ACTION_NOT_DONE;
    if (!viewpoint || viewpoint == lookedAt)
        return ACTION_DONE;
    const double radians = fov * glm::pi<double>() / 180.0;
    zk::engine::PerspectiveProjection* projection = radians > 0.0 ? services.getCustomProjection()
                                                                  : services.getDefaultProjection();
    if (radians > 0.0 && projection) {
        // The frame reads the projection; it changes there, before the
        // camera that uses it arrives.
        services.runOnRenderThread([projection, radians] { projection->setFov(radians); });
    }
    services.setCustomCamera(std::make_unique<ObjectCamera>(viewpoint, lookedAt, projection));
    return ACTION_DONE;
}

int handleLock(ActionInterpreter&, const ActionCommandCall& call)
{
    const int causer = call.context.origin.userId;
    const std::string owners = call.parser.optionAsString("owners", std::string());
    if (owners.empty())
        return call.context.ownerId == causer ? ACTION_DONE : ACTION_STOP;
    for (const std::string& piece : zk::util::tokenize(owners, ":")) {
        // A piece that is not a number reads as 0.
        if (!piece.empty() && streamInt(piece) == causer)
            return ACTION_DONE;
    }
    return ACTION_STOP;
}

int handleMakeConvex(ActionInterpreter&, const ActionCommandCall& call)
{
    if (call.context.object) {
        ZKMutex::Lock lock(call.context.object->mutex());
        call.context.object->setupRigidBody(true);
    }
    return ACTION_DONE;
}

} // namespace

void registerStateCommands(ActionInterpreter& interpreter)
{
    interpreter.setHandler(ActionCommand::Url, handleUrl);
    interpreter.setHandler(ActionCommand::TeleportXyz, handleTeleportXyz);
    interpreter.setHandler(ActionCommand::Teleport, handleTeleport);
    interpreter.setHandler(ActionCommand::TeleportX, handleTeleport);
    interpreter.setHandler(ActionCommand::Warp, handleWarp);
    interpreter.setHandler(ActionCommand::MakeConvex, handleMakeConvex);
    interpreter.setHandler(ActionCommand::Visible, handleVisible);
    interpreter.setHandler(ActionCommand::Solid, handleSolid);
    interpreter.setHandler(ActionCommand::Tag, handleTag);
    interpreter.setHandler(ActionCommand::Say, handleSay);
    interpreter.setHandler(ActionCommand::Name, handleName);
    interpreter.setHandler(ActionCommand::Camera, handleCamera);
    interpreter.setHandler(ActionCommand::Lock, handleLock);
}

} // namespace zkobjects::commands
