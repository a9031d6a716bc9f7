/*
 * Runs the commands of an action text that belong to one trigger. runAction() splits the text into
 * statements at semicolons, picks those whose first word is the trigger, splits them into commands
 * at commas and passes each to handleCommand(). That looks the name up in kCommands, applies the
 * limits for remote events and for the create trigger, and calls the handler installed with
 * setHandler(). Names that are not in the table go to the mesh command sink. getNamedObjects() and
 * processUrl() stand beside this path: one resolves object names, the other tells object path
 * names from web links.
 */
#include "objects/ActionInterpreter.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <utility>

#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/TextCase.h"
#include "objects/StandardObject.h"
#include "objects/UserContext.h"

namespace zkobjects {

namespace {

constexpr const char* kBlankCharacters = " \t\r\n";
constexpr char kInterpreterQuote = '"';
constexpr const char* kGlobalOption = "global";
constexpr const char* kNameOption = "name";
constexpr const char* kActivateTrigger = "activate";
constexpr const char* kCreateTrigger = "create";

// How the dispatcher turns a handler's run into the command's result.
enum class ResultRule {
    Done,          // runs the handler, result 0
    HandlerResult, // runs the handler, its result
    Url,           // refused in "create" and for remote events (3)
    Teleport,      // refused in "create" (3) and for remote events (4)
};

struct CommandEntry {
    std::string_view name;
    ActionCommand command;
    ResultRule rule;
};

// The dispatcher's table, in its comparison order.
constexpr CommandEntry kCommands[] = {
    {"url", ActionCommand::Url, ResultRule::Url},
    {"teleportxyz", ActionCommand::TeleportXyz, ResultRule::Teleport},
    {"teleport", ActionCommand::Teleport, ResultRule::Teleport},
    {"teleportx", ActionCommand::TeleportX, ResultRule::Teleport},
    {"warp", ActionCommand::Warp, ResultRule::Teleport},
    {"makeconvex", ActionCommand::MakeConvex, ResultRule::Done},
    {"animate", ActionCommand::Animate, ResultRule::Done},
    {"astart", ActionCommand::Astart, ResultRule::Done},
    {"astop", ActionCommand::Astop, ResultRule::Done},
    {"frame", ActionCommand::Frame, ResultRule::Done},
    {"visible", ActionCommand::Visible, ResultRule::Done},
    {"solid", ActionCommand::Solid, ResultRule::Done},
    {"tag", ActionCommand::Tag, ResultRule::Done},
    {"say", ActionCommand::Say, ResultRule::Done},
    {"name", ActionCommand::Name, ResultRule::HandlerResult},
    {"camera", ActionCommand::Camera, ResultRule::HandlerResult},
    {"lock", ActionCommand::Lock, ResultRule::HandlerResult},
    {"texture", ActionCommand::Texture, ResultRule::Done},
    {"normalmap", ActionCommand::NormalMap, ResultRule::HandlerResult},
    {"specularmap", ActionCommand::SpecularMap, ResultRule::HandlerResult},
    {"picture", ActionCommand::Picture, ResultRule::Done},
    {"sign", ActionCommand::Sign, ResultRule::Done},
    {"move", ActionCommand::Move, ResultRule::Done},
    {"color", ActionCommand::Color, ResultRule::Done},
    {"opacity", ActionCommand::Opacity, ResultRule::Done},
    {"scale", ActionCommand::Scale, ResultRule::Done},
    {"shear", ActionCommand::Shear, ResultRule::Done},
    {"skew", ActionCommand::Skew, ResultRule::Done},
    {"path", ActionCommand::Path, ResultRule::Done},
    {"specular", ActionCommand::Specular, ResultRule::Done},
    {"diffuse", ActionCommand::Diffuse, ResultRule::Done},
    {"ambient", ActionCommand::Ambient, ResultRule::Done},
    {"rotate", ActionCommand::Rotate, ResultRule::Done},
    {"dynamictest", ActionCommand::DynamicTest, ResultRule::Done},
    {"web", ActionCommand::Web, ResultRule::Done},
    {"light", ActionCommand::Light, ResultRule::Done},
    {"animation", ActionCommand::Animation, ResultRule::Done},
    {"group", ActionCommand::Group, ResultRule::Done},
    {"noise", ActionCommand::Noise, ResultRule::Done},
    {"sound", ActionCommand::Sound, ResultRule::Done},
    {"seq", ActionCommand::Seq, ResultRule::Done},
    {"material", ActionCommand::Material, ResultRule::Done},
};
// This compares counts only, so a new command needs both its enum value and its row.
static_assert(std::size(kCommands) == kActionCommandCount, "every command has one table row");

// Shared by all interpreters of the process, and atomic so that one thread may set them while
// another reads. handleCommand() and dispatch() do not consult them; a handler that has to obey
// them must ask through the static getters.
std::atomic<bool> gDisableCameraCommand{false};
std::atomic<bool> gAllowMaterialCommand{false};

std::string trimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kBlankCharacters);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlankCharacters);
    return text.substr(first, last - first + 1);
}

// Whole names are compared, so teleport does not match the row teleportx and the order of the rows
// does not change the result. The comparison is case-sensitive; runAction() lowercases the name
// beforehand.
const CommandEntry* findEntry(std::string_view name)
{
    for (const CommandEntry& entry : kCommands) {
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

void ActionContext::logError(const std::string& message) const
{
    // The message is passed as an argument and not as the format, so percent signs in it are
    // printed as they are.
    LOG_WARNING("Error: %s", message.c_str());
}

ActionInterpreter::ActionInterpreter(StandardObjectServices* services) : services_(services)
{
    // By default an unknown command goes to the object's own mesh. runAction() tests the sink
    // before use, so an empty one simply drops such commands.
    meshCommandSink_ = [](StandardObject& object, const std::string& name, const std::string& arguments) {
        object.meshCommand(name, arguments);
    };
}

void ActionInterpreter::setHandler(ActionCommand command, Handler handler)
{
    // The checked access throws std::out_of_range for a value outside handlers_. Storing an empty
    // handler turns the command into one that does nothing and reports ACTION_DONE.
    handlers_.at(static_cast<std::size_t>(command)) = std::move(handler);
}

bool ActionInterpreter::hasHandler(ActionCommand command) const
{
    return static_cast<bool>(handlers_.at(static_cast<std::size_t>(command)));
}

void ActionInterpreter::setDisableCameraCommand(bool disable)
{
    gDisableCameraCommand = disable;
}
bool ActionInterpreter::cameraCommandDisabled()
{
    return gDisableCameraCommand;
}
void ActionInterpreter::setAllowMaterialCommand(bool allow)
{
    gAllowMaterialCommand = allow;
}
bool ActionInterpreter::materialCommandAllowed()
{
    return gAllowMaterialCommand;
}

void ActionInterpreter::makeStringLowercase(std::string* text)
{
    // The cast matters because std::tolower is undefined for negative values, which bytes above
    // 127 are where char is signed.
    for (char& c : *text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

ActionCommand ActionInterpreter::commandForName(std::string_view name)
{
    const CommandEntry* entry = findEntry(name);
    // Count stands for an unknown name, so callers must test for it before using the result as an
    // index.
    return entry ? entry->command : ActionCommand::Count;
}

std::string ActionInterpreter::getNameForBooleanAction(const zk::ActionArgumentParser& parser)
{
    if (parser.tokens().empty())
        return {};
    const std::string& first = parser.tokens().front();
    // A leading switch word means that no object was named: the arguments "door off" give door,
    // while "off" alone gives an empty name.
    for (const char* word : {"yes", "no", "on", "off", "1", "0"}) {
        if (first == word)
            return {};
    }
    return first;
}

// For "create color red, solid off; activate say hi" and the trigger create, color and solid run
// and say does not, yet the result is true. The result tells whether the text has an activate
// statement with something after the trigger word, whichever trigger is being run. The trigger
// must be given in lower case, because only the word from the text is lowercased.
bool ActionInterpreter::runAction(const std::string& action, const std::string& trigger, ActionContext& context)
{
    bool hasActivate = false;
    for (const std::string& rawStatement : zk::util::tokenizeWithQuotedStrings(action, ';', kInterpreterQuote)) {
        const std::string statement = trimBlanks(rawStatement);
        const std::size_t split = statement.find_first_of(kBlankCharacters);
        if (split == std::string::npos)
            continue; // empty, or a trigger word without commands
        std::string triggerWord = statement.substr(0, split);
        makeStringLowercase(&triggerWord);
        // Noted before the trigger is compared, so that activate statements count even when they
        // are not run now.
        if (triggerWord == kActivateTrigger)
            hasActivate = true;
        if (triggerWord != trigger)
            continue;

        // The text still begins with the blank after the trigger word; trimBlanks() removes it
        // from the first command.
        const std::string commands = statement.substr(split);
        for (const std::string& rawCommand : zk::util::tokenizeWithQuotedStrings(commands, ',', kInterpreterQuote)) {
            const std::string command = trimBlanks(rawCommand);
            // Without a blank, find gives npos: substr then takes the whole command as the name,
            // and the arguments stay empty. Only the name is lowercased, so the arguments keep
            // their case for texts and addresses.
            const std::size_t blank = command.find(' ');
            std::string name = command.substr(0, blank);
            const std::string arguments = blank == std::string::npos ? std::string() : command.substr(blank + 1);
            makeStringLowercase(&name);
            const zk::ActionArgumentParser parser(arguments);
            const std::string target = parser.optionAsString(kNameOption, std::string());

            const int result = handleCommand(triggerWord, name, arguments, context, parser);
            if (result == ACTION_UNKNOWN) {
                // A command with name=... is aimed at another object, so this object's mesh must
                // not receive it. Refusals are neither unknown nor a stop: they reach no sink, and
                // the next command still runs.
                if (target.empty() && context.object && meshCommandSink_)
                    meshCommandSink_(*context.object, name, arguments);
            } else if (result == ACTION_STOP) {
                // Leaves only the commands of this statement; a later statement with the same
                // trigger is still run. Only commands with the HandlerResult rule can bring a stop
                // here, as the other rules hide what their handler returned.
                break;
            }
        }
    }
    return hasActivate;
}

int ActionInterpreter::handleCommand(const std::string& trigger, const std::string& name, const std::string& arguments,
                                     ActionContext& context, const zk::ActionArgumentParser& parser)
{
    const std::string targetName = parser.optionAsString(kNameOption, std::string());
    const CommandEntry* entry = findEntry(name);
    // Only the presence of the key counts, so global=0 is global as well. The lock command counts
    // as global without the word.
    const bool global = parser.options().count(kGlobalOption) != 0 || (entry && entry->command == ActionCommand::Lock);
    // Tested before the unknown-name test, so another user's unknown command without global is
    // refused here and does not reach the mesh sink. A remote "color red" stops at this point,
    // while "color red global" goes on.
    if (context.origin.remote && !global)
        return ACTION_REFUSED_NOT_GLOBAL;
    if (!entry)
        return ACTION_UNKNOWN;

    switch (entry->rule) {
    case ResultRule::Url:
        // Neither opened nor shown: a model that arrives (at every entry of
        // every visitor) or another user's event would otherwise put the
        // address in front of users who asked for nothing.
        if (trigger == kCreateTrigger || context.origin.remote) {
            LOG_INFO("Action: url refused (%s): %s",
                     context.origin.remote ? "another user's event" : "the create trigger", arguments.c_str());
            return ACTION_REFUSED_TRIGGER;
        }
        break;
    case ResultRule::Teleport:
        // The trigger is tested first, so a remote event with the create trigger reports
        // ACTION_REFUSED_TRIGGER and not ACTION_REFUSED_REMOTE.
        if (trigger == kCreateTrigger)
            return ACTION_REFUSED_TRIGGER;
        if (context.origin.remote)
            return ACTION_REFUSED_REMOTE;
        break;
    case ResultRule::Done:
    case ResultRule::HandlerResult:
        break;
    }
    const ActionCommandCall call{trigger, name, arguments, targetName, context, parser};
    const int result = dispatch(entry->command, call);
    // For the other rules the handler's value is dropped, so a handler that has to stop the
    // statement needs a row with HandlerResult.
    return entry->rule == ResultRule::HandlerResult ? result : ACTION_DONE;
}

int ActionInterpreter::dispatch(ActionCommand command, const ActionCommandCall& call)
{
    const Handler& handler = handlers_[static_cast<std::size_t>(command)];
    // A known command without a handler counts as done, which keeps it from being passed on to the
    // mesh as unknown. The unchecked index relies on command coming from a table row.
    return handler ? handler(*this, call) : ACTION_DONE;
}

// The returned shared pointers keep the objects alive after the lock is gone, so callers can work
// on them without holding it. Without a user context or a match the list is empty.
std::vector<std::shared_ptr<StandardObject>> getNamedObjects(zk::UserContext* userContext, const std::string& name)
{
    std::vector<std::shared_ptr<StandardObject>> objects;
    if (!userContext)
        return objects;
    // Held for the whole walk, because the iterators point into the registry itself.
    ZKMutex::Lock lock(userContext->getNamedObjectsMutex());
    auto [first, last] = userContext->getNamedObjects(name);
    for (auto it = first; it != last; ++it) {
        // An object whose last reference is going stays registered until its
        // destructor takes this lock: skip it instead of throwing.
        std::shared_ptr<StandardObject> object = it->second->sharedStandardObject();
        if (object)
            objects.push_back(std::move(object));
    }
    return objects;
}

std::string processUrl(const std::string& name, const std::string& defaultExtension, bool* isObjectPathName)
{
    const std::size_t scheme = name.find("://");
    const bool hasScheme = scheme != std::string::npos;
    const std::size_t slash = name.find('/');
    const std::size_t dot = name.find('.');
    if (slash == std::string::npos || dot == std::string::npos || (!hasScheme && slash < dot)) {
        if (isObjectPathName)
            *isObjectPathName = true;
        // The extension is added only when there is no dot anywhere: wood with the extension jpg
        // becomes wood.jpg, and wood.png stays as it is.
        if (dot == std::string::npos && !defaultExtension.empty())
            return name + "." + defaultExtension;
        return name;
    }
    if (isObjectPathName)
        *isObjectPathName = false;
    if (!hasScheme)
        return "http://" + name;
    // Only web addresses: other schemes would have every visitor's client
    // read local files or reach other services.
    if (scheme == 4 && zk::util::startsWithNoCase(name, "http"))
        return name;
    if (scheme == 5 && zk::util::startsWithNoCase(name, "https"))
        return name;
    LOG_WARNING("Refused a link with a scheme other than http or https: %s\n", name.c_str());
    return {};
}

} // namespace zkobjects
