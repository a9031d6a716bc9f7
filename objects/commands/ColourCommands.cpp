// The colour and material commands: "color" (a plain colour or a tint),
// "opacity", the lighting terms "specular", "diffuse" and "ambient", and
// "material" (a lit-sphere texture with a normal map). Numbers are read by
// word position, options included, so they come first.

#include <algorithm>

#include "foundation/Colour.h"
#include "objects/StandardObjectServices.h"
#include "objects/commands/CommandSupport.h"

namespace zkobjects::commands {

namespace {

constexpr const char* kTagOption = "tag";
constexpr const char* kTintWord = "tint";
constexpr double kDefaultFactor = 1.0;
constexpr double kDefaultShininess = 30.0;
constexpr float kMinOpacity = 0.0f;
constexpr float kMaxOpacity = 1.0f;
constexpr const char* kMatCapType = "matcap";

// The colour commands keep the object's layer in step with its model.
void applyAndRefile(const ActionCommandCall& call, const std::function<void(CMesh&)>& step)
{
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        {
            // One lock spans both the change and the new transparency flag, so no other holder of
            // the mutex sees a model that disagrees with its layer.
            ZKMutex::Lock lock(object->mutex());
            if (CMesh* mesh = object->meshLocked()) {
                step(*mesh);
                // The flag is asked of the mesh rather than worked out from the command's value:
                // with a tag, the step may touch some parts while others stay transparent.
                object->setTransparentLocked(mesh->hasTransparentParts());
            }
        }
        // Must stay outside the block above, because the scene entry is refreshed only once the
        // object's mutex is released.
        object->updateSceneHandle();
    }
}

// Unlike applyAndRefile, this neither recomputes the transparency flag nor refreshes the scene
// entry, so a step that can change the object's layer belongs there instead.
void applyToMeshes(const ActionCommandCall& call, const std::function<void(CMesh&)>& step)
{
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName))
        withMesh(*object, step);
}

float factorAt(const zk::ActionArgumentParser& parser, std::size_t index, double fallback)
{
    return static_cast<float>(parser.doubleAtIndex(index, fallback));
}

int handleColor(ActionInterpreter&, const ActionCommandCall& call)
{
    const std::vector<std::string>& words = call.parser.tokens();
    if (words.empty())
        return ACTION_DONE;
    // Only the first word may say "tint"; the colour is never looked for
    // further on.
    const bool tint = words.size() >= 2 && words[0] == kTintWord;
    // For "tint ff0000" the colour text is "ff0000". A lone "tint" fails the size test and is
    // itself tried as a colour.
    const std::string& text = tint ? words[1] : words[0];
    unsigned char rgba[4] = {0, 0, 0, 255};
    // Hex digits are tried before names, so a word that is valid as both counts as digits. When
    // neither matches, the objects stay as they are.
    if (!ParseHexColor(text, rgba) && !colorByName(text, rgba))
        return ACTION_DONE;
    const std::string tag = call.parser.optionAsString(kTagOption, std::string());
    // Capturing the locals by reference works because the step runs for every target before this
    // call returns; a step kept for later would have to copy them.
    applyAndRefile(call, [&](CMesh& mesh) { mesh.setColor(rgba[0], rgba[1], rgba[2], rgba[3], tint, false, tag); });
    return ACTION_DONE;
}

// The default factor of 1 means fully opaque; 1.7 is clamped to 1 and -0.2 to 0. Since opacity can
// move an object between layers, the change goes through applyAndRefile.
int handleOpacity(ActionInterpreter&, const ActionCommandCall& call)
{
    // Values outside 0..1 would reach the device's material as they are.
    const float opacity = std::clamp(factorAt(call.parser, 0, kDefaultFactor), kMinOpacity, kMaxOpacity);
    const std::string tag = call.parser.optionAsString(kTagOption, std::string());
    applyAndRefile(call, [&](CMesh& mesh) { mesh.setOpacity(opacity, tag); });
    return ACTION_DONE;
}

int handleSpecular(ActionInterpreter&, const ActionCommandCall& call)
{
    const float strength = factorAt(call.parser, 0, kDefaultFactor);
    // The shininess is read from the second word only, so a strength has to come before it: "1 60"
    // sets strength 1 and shininess 60, while "60" alone sets strength 60 and leaves shininess at
    // its default of 30.
    const float shininess = factorAt(call.parser, 1, kDefaultShininess);
    const bool alpha = call.parser.optionAsBool("alpha", "noalpha", false);
    const std::string tag = call.parser.optionAsString(kTagOption, std::string());
    applyToMeshes(call, [&](CMesh& mesh) { mesh.setSpecular(strength, shininess, alpha, tag); });
    return ACTION_DONE;
}

int handleDiffuse(ActionInterpreter&, const ActionCommandCall& call)
{
    // Passed on without clamping, unlike the opacity: 2 reaches the mesh as 2.
    const float value = factorAt(call.parser, 0, kDefaultFactor);
    const std::string tag = call.parser.optionAsString(kTagOption, std::string());
    applyToMeshes(call, [&](CMesh& mesh) { mesh.setDiffuse(value, tag); });
    return ACTION_DONE;
}

int handleAmbient(ActionInterpreter&, const ActionCommandCall& call)
{
    const float value = factorAt(call.parser, 0, kDefaultFactor);
    const std::string tag = call.parser.optionAsString(kTagOption, std::string());
    applyToMeshes(call, [&](CMesh& mesh) { mesh.setAmbient(value, tag); });
    return ACTION_DONE;
}

int handleMaterial(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    // The services test also guards the dereference further down.
    if (!ActionInterpreter::materialCommandAllowed() || !interpreter.services())
        return ACTION_DONE;
    // The type has to be given: without it the option reads as an empty string, which does not
    // match, and the command ends before fetching anything.
    if (call.parser.optionAsString("type", std::string()) != kMatCapType)
        return ACTION_DONE;
    StandardObjectServices& services = *interpreter.services();
    const std::string tag = call.parser.optionAsString(kTagOption, std::string());
    // Both textures are fetched once, ahead of the loop over the targets, so all the target meshes
    // share the same pair.
    const auto matcap = fetchNamedTexture(services, call.parser.optionAsString(kMatCapType, std::string()), "jpg",
                                          true);
    // Normals are data, not colour: sRGB decoding would bend them.
    const auto normalMap = fetchNamedTexture(services, call.parser.optionAsString("normalmap", std::string()), "jpg",
                                             false);
    if (!matcap || !normalMap)
        return ACTION_DONE; // an address that may not be fetched
    applyToMeshes(call, [&](CMesh& mesh) { mesh.setMatCapMaterial(matcap, normalMap, tag); });
    return ACTION_DONE;
}

} // namespace

// These handlers capture nothing, so they are registered as plain functions, without the hooks
// that the surface and attachment commands take.
void registerColourCommands(ActionInterpreter& interpreter)
{
    interpreter.setHandler(ActionCommand::Color, handleColor);
    interpreter.setHandler(ActionCommand::Opacity, handleOpacity);
    interpreter.setHandler(ActionCommand::Specular, handleSpecular);
    interpreter.setHandler(ActionCommand::Diffuse, handleDiffuse);
    interpreter.setHandler(ActionCommand::Ambient, handleAmbient);
    interpreter.setHandler(ActionCommand::Material, handleMaterial);
}

} // namespace zkobjects::commands
