// The commands that attach things beside an object's model: "light" (a
// point or spot light with an optional colour effect), "sound" and "noise",
// "seq" (a SEQ animation of an RWX model), "animation" (an MD5 animation)
// and "group" (an object group in place of the model). Except for the
// light, they gather their settings and hand them to the object's own
// operations (through the hooks for those that other modules provide).

#include <algorithm>
#include <cctype>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/lights/Light.h"
#include "engine/lights/LightAnimator.h"
#include "foundation/Colour.h"
#include "foundation/FrameClock.h"
#include "objects/StandardObjectServices.h"
#include "objects/commands/CommandSupport.h"

namespace zkobjects::commands {

namespace {

constexpr double kTenth = 0.1;
constexpr double kDefaultLightRadius = 10.0;
constexpr double kDefaultBrightness = 0.5;
constexpr double kDefaultMaxDistance = 1000.0;
constexpr double kDefaultConeDegrees = 45.0;
constexpr double kMinConeDegrees = 0.001;
constexpr double kMaxConeDegrees = 180.0;
constexpr double kDefaultEffectSeconds = 1.0;
// Lights dimmer, smaller or nearer than this are removed instead.
constexpr float kSmallest = 0.001f;
constexpr double kDefaultSoundRadius = 50.0;
constexpr double kMinSoundRadius = 0.001;

float toFloat(double value)
{
    return static_cast<float>(value);
}

// The light's colour: hex digits, else a colour name, else white.
glm::vec4 lightColour(const std::string& text)
{
    unsigned char bytes[4];
    if (ParseHexColor(text, bytes))
        return glm::vec4(bytes[0], bytes[1], bytes[2], bytes[3]) / 255.0f;
    float rgba[4];
    if (colorByName(text, rgba))
        return glm::vec4(rgba[0], rgba[1], rgba[2], rgba[3]);
    return glm::vec4(1.0f);
}

std::unique_ptr<zk::engine::LightAnimator> lightEffect(const std::string& name, double seconds)
{
    // Effects run on the frame time, in seconds.
    const double start = CTiming::getTime() / 1000.0;
    if (name == "pulse")
        return std::make_unique<zk::engine::PulseLightAnimator>(start, seconds);
    if (name == "fire")
        return std::make_unique<zk::engine::FireLightAnimator>(start);
    if (name == "blink")
        return std::make_unique<zk::engine::BlinkLightAnimator>(start, seconds);
    if (name == "rainbow")
        return std::make_unique<zk::engine::RainbowLightAnimator>(start, seconds);
    if (name == "fadein")
        return std::make_unique<zk::engine::FadeLightAnimator>(start, seconds, 0.0f, 1.0f, false);
    if (name == "fadeout")
        return std::make_unique<zk::engine::FadeLightAnimator>(start, seconds, 1.0f, 0.0f, false);
    return nullptr;
}

// What one light command gives every light it makes.
struct LightSettings {
    zk::engine::LightType type = zk::engine::LIGHT_TYPE_POINT;
    float range = 0.0f;
    float maximumDistance = 0.0f;
    float cutoffDegrees = 0.0f;
    float pitchDegrees = 0.0f;
    std::string effect;
    double effectSeconds = kDefaultEffectSeconds;
    float intensity = 0.0f;
    glm::vec4 colour{1.0f};
};

// Where the light stands and points, from its object's placement at each
// light update (the frame, under the world's lights mutex). The object is
// held only for the call, and that reference is let go on the frame's task
// queue: were it the last one, the object's end would take the lights mutex
// again from inside the light update.
zk::engine::Light::PositionDirectionCallback followObject(const std::shared_ptr<StandardObject>& object,
                                                          StandardObjectServices* services, float pitchDegrees)
{
    std::weak_ptr<StandardObject> weak = object;
    std::weak_ptr<const void> world = services ? services->lifetime() : std::weak_ptr<const void>();
    const glm::dmat4 pitch = glm::rotate(glm::dmat4(1.0), glm::radians(double(pitchDegrees)),
                                         glm::dvec3(1.0, 0.0, 0.0));
    return [weak, world, services, pitch]() {
        zk::engine::Light::LightPositionDirection placement;
        std::shared_ptr<StandardObject> held = weak.lock();
        if (!held)
            return placement;
        const glm::dmat4 matrix = held->getWorldMatrix();
        const BaseObject::BoundingBox box = held->boundingBox();
        const glm::dvec3 centre((box.minimum + box.maximum) * 0.5f);
        placement.position = glm::vec3(matrix * glm::dvec4(centre, 1.0));
        const glm::dvec4 down = matrix * pitch * glm::dvec4(0.0, -1.0, 0.0, 0.0);
        const double length = glm::length(down);
        if (length > 0.0)
            placement.direction = glm::vec3(down / length);
        if (!world.expired())
            services->runOnRenderThread([last = std::move(held)] {});
        return placement;
    };
}

std::unique_ptr<zk::engine::Light> makeLight(const LightSettings& settings,
                                             const std::shared_ptr<StandardObject>& object,
                                             StandardObjectServices* services)
{
    auto light = std::make_unique<zk::engine::Light>(settings.type);
    light->setRange(settings.range);
    light->setPosition(glm::vec3(object->position()));
    light->setMaximumDistance(settings.maximumDistance);
    light->setCutoff(settings.cutoffDegrees * glm::pi<float>() / 180.0f);
    std::unique_ptr<zk::engine::LightAnimator> effect = lightEffect(settings.effect, settings.effectSeconds);
    const float i = settings.intensity;
    // A rainbow supplies the hue itself; the light gives only brightness.
    if (effect && effect->affectsColor())
        light->setDiffuse(i, i, i);
    else
        light->setDiffuse(settings.colour.r * i, settings.colour.g * i, settings.colour.b * i);
    light->setAnimator(std::move(effect));
    light->setPositionDirectionCallback(followObject(object, services, settings.pitchDegrees));
    return light;
}

int handleLight(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    const zk::ActionArgumentParser& parser = call.parser;
    const double radius = parser.optionAsDouble("radius", kDefaultLightRadius);
    const double brightness = parser.optionAsDouble("brightness", kDefaultBrightness);
    const double maxdist = parser.optionAsDouble("maxdist", kDefaultMaxDistance);
    LightSettings settings;
    settings.pitchDegrees = toFloat(parser.optionAsDouble("pitch", 0.0));
    settings.cutoffDegrees = toFloat(
        std::clamp(parser.optionAsDouble("angle", kDefaultConeDegrees), kMinConeDegrees, kMaxConeDegrees));
    settings.effectSeconds = parser.optionAsDouble("time", kDefaultEffectSeconds);
    settings.effect = parser.optionAsString("fx", std::string());
    if (parser.optionAsString("type", "point") == "spot")
        settings.type = zk::engine::LIGHT_TYPE_SPOT;
    settings.colour = lightColour(parser.optionAsString("color", "ffffff"));
    settings.range = toFloat(radius * kTenth);
    settings.maximumDistance = toFloat(maxdist * kTenth);
    settings.intensity = toFloat(brightness * 2.0);

    const float brightest = std::max({settings.colour.r, settings.colour.g, settings.colour.b});
    const bool shines = toFloat(brightness) > kSmallest && toFloat(radius) > kSmallest &&
                        toFloat(maxdist) > kSmallest && brightest > kSmallest;
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        // A dark light is no light: the object's light goes.
        object->setLight(shines ? makeLight(settings, object, interpreter.services()) : nullptr);
    }
    return ACTION_DONE;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The sound's name: the first word that sets none of the options below.
// "loop" and "noloop" are whole words, so names such as loop1.wav play.
std::string soundName(const std::vector<std::string>& words)
{
    for (const std::string& word : words) {
        if (word == "loop" || word == "noloop")
            continue;
        bool option = false;
        for (const char* prefix : {"loop=", "noloop=", "volume=", "name=", "leftspk=", "rightspk="})
            option = option || startsWith(word, prefix);
        if (!option)
            return word;
    }
    return {};
}

// WAV sounds on the object path come as zip archives.
std::string archivedWav(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    std::string ending = name.substr(dot);
    ActionInterpreter::makeStringLowercase(&ending);
    return ending == ".wav" ? name.substr(0, dot) + ".zip" : name;
}

int handleSound(const ActionCommandHooks& hooks, ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    const zk::ActionArgumentParser& parser = call.parser;
    const bool positional = call.name == "sound";
    SoundSettings settings;
    settings.loop = parser.optionAsBool("loop", "noloop", positional);
    settings.positional = positional;
    settings.volume = std::clamp(parser.optionAsDouble("volume", 1.0), 0.0, 1.0);
    settings.radius = std::max(parser.optionAsDouble("radius", kDefaultSoundRadius) * kTenth, kMinSoundRadius);
    settings.leftSpeaker = parser.optionAsString("leftspk", std::string());
    settings.rightSpeaker = parser.optionAsString("rightspk", std::string());
    settings.channel = parser.optionAsString("channel", interpreter.defaultSoundChannel());

    const std::string name = soundName(parser.tokens());
    const std::vector<std::shared_ptr<StandardObject>> targets = targetsOf(call.context, call.targetName);
    if (name.empty()) {
        // No sound named: the one playing changes its volume.
        if (hooks.setSoundGain) {
            for (const std::shared_ptr<StandardObject>& object : targets)
                hooks.setSoundGain(*object, settings.volume);
        }
        return ACTION_DONE;
    }
    bool objectPathName = true;
    settings.name = processUrl(name, "zip", &objectPathName);
    if (settings.name.empty())
        return ACTION_DONE; // an address that may not be fetched
    settings.objectPathName = objectPathName;
    if (objectPathName)
        settings.name = archivedWav(settings.name);
    if (hooks.setSound) {
        for (const std::shared_ptr<StandardObject>& object : targets)
            hooks.setSound(*object, settings);
    }
    return ACTION_DONE;
}

int handleSeq(const ActionCommandHooks& hooks, const ActionCommandCall& call)
{
    if (!hooks.setSeq)
        return ACTION_DONE;
    const zk::ActionArgumentParser& parser = call.parser;
    const std::string name = parser.stringAtIndex(0, std::string());
    const bool loop = parser.optionAsBool("loop", "", false);
    const bool translate = parser.optionAsBool("translate", "", false);
    const float holdSeconds = toFloat(parser.optionAsDouble("time", -1.0)); // negative: no hold
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName))
        hooks.setSeq(*object, name, loop, translate, holdSeconds);
    return ACTION_DONE;
}

int handleAnimation(ActionInterpreter&, const ActionCommandCall& call)
{
    const std::string name = call.parser.stringAtIndex(0, std::string());
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName))
        object->setAnimation(name);
    return ACTION_DONE;
}

int handleGroup(const ActionCommandHooks& hooks, const ActionCommandCall& call)
{
    if (!hooks.setObjectGroup)
        return ACTION_DONE;
    const std::string name = call.parser.stringAtIndex(0, std::string());
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        // Only objects stored on the server: copies the building tools made
        // and have not stored yet are left alone.
        if (object->inWorld())
            hooks.setObjectGroup(*object, name);
    }
    return ACTION_DONE;
}

} // namespace

void registerAttachmentCommands(ActionInterpreter& interpreter, const ActionCommandHooks& hooks)
{
    interpreter.setHandler(ActionCommand::Light, handleLight);
    interpreter.setHandler(ActionCommand::Animation, handleAnimation);
    const auto sound = [hooks](ActionInterpreter& interpreter, const ActionCommandCall& call) {
        return handleSound(hooks, interpreter, call);
    };
    interpreter.setHandler(ActionCommand::Sound, sound);
    interpreter.setHandler(ActionCommand::Noise, sound);
    interpreter.setHandler(ActionCommand::Seq, [hooks](ActionInterpreter&, const ActionCommandCall& call) {
        return handleSeq(hooks, call);
    });
    interpreter.setHandler(ActionCommand::Group, [hooks](ActionInterpreter&, const ActionCommandCall& call) {
        return handleGroup(hooks, call);
    });
}

} // namespace zkobjects::commands
