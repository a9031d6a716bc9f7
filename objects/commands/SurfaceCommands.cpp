// The commands that put an image on parts of a model: "texture" (with an
// optional mask), "normalmap" and "specularmap", "picture" (the picture
// face, tag 200 or part "zk_picture"), "sign" (rendered text on the sign
// face, tag 100 or part "zk_sign") and "web" / "dynamictest" (a live page).
// Each resolves its texture once, before any object's mutex is taken, and
// then applies it to every target.

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "foundation/Colour.h"
#include "objectpath/textures/SignTexture.h"
#include "objectpath/textures/WebTexture.h"
#include "objects/StandardObjectServices.h"
#include "objects/commands/CommandSupport.h"
#include "render/device/Device.h"

namespace zkobjects::commands {

namespace {

using TexturePtr = std::shared_ptr<zk::engine::Texture>;

constexpr const char* kSurfaceTagOption = "tag";
constexpr const char* kMaskOption = "mask";
constexpr const char* kImageExtension = "jpg";
constexpr const char* kMaskArchiveEnding = ".zip";
constexpr const char* kPictureFaceTag = "200";
constexpr const char* kPictureFaceName = "zk_picture";
constexpr const char* kSignFaceTag = "100";
constexpr const char* kSignFaceName = "zk_sign";
constexpr const char* kSurfaceHttp = "http://";
constexpr const char* kSurfaceHttps = "https://";
constexpr const char* kLinkPrefix = "rareri:?";
// Pictures are fetched again at most this often.
constexpr unsigned int kMinUpdateSeconds = 6;
constexpr unsigned int kShortUpdateSeconds = 5;
constexpr int kDefaultSignMargin = 5;
constexpr int kMaxSignMargin = 128;
constexpr const char* kDefaultSignColour = "ffffff";
constexpr const char* kDefaultSignBackground = "0000c0";
constexpr int kDefaultPageSide = 512;
constexpr int kMaxPageSide = 2048;
constexpr unsigned char kOpaque = 255;

bool surfaceStartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::string lowerCase(std::string text)
{
    ActionInterpreter::makeStringLowercase(&text);
    return text;
}

// A mask is always a zip archive on the object path, its name taken as
// written.
TexturePtr maskTexture(StandardObjectServices& services, const std::string& name)
{
    return name.empty() ? nullptr : services.getTexture(name + kMaskArchiveEnding, true, true);
}

// The per-object step under the object's mutex, then the scene entry
// (also for an object without a model, which keeps none of the change).
void surfaceApplyAndRefile(const ActionCommandCall& call, const std::function<void(StandardObject&, CMesh&)>& step)
{
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        {
            ZKMutex::Lock lock(object->mutex());
            if (CMesh* mesh = object->meshLocked())
                step(*object, *mesh);
        }
        object->updateSceneHandle();
    }
}

// Unlocks a face, gives it the texture and mask, and locks it again when
// the world locks the materials of sign and picture faces.
void setFace(CMesh& mesh, const std::string& selector, const TexturePtr& texture, const TexturePtr& mask,
             bool lockedMaterials)
{
    mesh.setMaterialLocked(false, selector);
    mesh.setTexture(texture, selector);
    mesh.setMaskTexture(mask, selector);
    mesh.setMaterialLocked(lockedMaterials, selector);
}

int handleTexture(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    if (!interpreter.services())
        return ACTION_DONE;
    StandardObjectServices& services = *interpreter.services();
    const char* skip[] = {"tag=", "mask=", nullptr};
    const std::string name = call.parser.stringAtIndex(0, std::string(), skip);
    const std::string tag = call.parser.optionAsString(kSurfaceTagOption, std::string());
    const TexturePtr texture = fetchNamedTexture(services, name, kImageExtension, true);
    if (!texture)
        return ACTION_DONE; // an address that may not be fetched
    const TexturePtr mask = maskTexture(services, call.parser.optionAsString(kMaskOption, std::string()));
    surfaceApplyAndRefile(call, [&](StandardObject& object, CMesh& mesh) {
        mesh.setTexture(texture, tag);
        mesh.setMaskTexture(mask, tag); // no mask removes an earlier one
        object.setTransparentLocked(mesh.hasTransparentParts());
    });
    return ACTION_DONE;
}

// "normalmap" and "specularmap": lighting maps, fetched as linear data.
int handleLightingMap(ActionInterpreter& interpreter, const ActionCommandCall& call,
                      void (CMesh::*setMap)(CMesh::TexturePtr, const std::string&))
{
    StandardObjectServices* services = interpreter.services();
    zkdeviceinterface::Device* device = services ? services->getGraphicsDevice() : nullptr;
    const int mapsFlag = zkdeviceinterface::DeviceCaps::renderModeFlag(zkdeviceinterface::Device::RM_NORMALMAP);
    if (!device || !device->getDeviceCaps().has(mapsFlag))
        return ACTION_NOT_DONE;
    const char* skip[] = {"tag=", nullptr};
    const TexturePtr map = fetchNamedTexture(*services, call.parser.stringAtIndex(0, std::string(), skip),
                                             kImageExtension, false);
    if (!map)
        return ACTION_DONE;
    const std::string tag = call.parser.optionAsString(kSurfaceTagOption, std::string());
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName))
        withMesh(*object, [&](CMesh& mesh) { (mesh.*setMap)(map, tag); });
    return ACTION_DONE;
}

int handleNormalMap(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    return handleLightingMap(interpreter, call, &CMesh::setNormalMap);
}

int handleSpecularMap(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    return handleLightingMap(interpreter, call, &CMesh::setSpecularMap);
}

int handlePicture(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    if (!interpreter.services())
        return ACTION_DONE;
    StandardObjectServices& services = *interpreter.services();
    const char* skip[] = {"update=", nullptr};
    std::string address = call.parser.stringAtIndex(0, std::string(), skip);
    // A word without '/' names a file on the object path, as written.
    const bool objectPathName = address.find('/') == std::string::npos;
    if (!objectPathName) {
        if (!hasWebSchemeOrNone(address))
            return ACTION_DONE; // only web pictures are fetched
        if (address.find("://") == std::string::npos)
            address = kSurfaceHttp + address;
    }
    const int update = call.parser.optionAsInt("update", 0);
    const bool sRGB = call.parser.optionAsBool("srgb", "linear", true);
    TexturePtr texture;
    if (update != 0) {
        // Taken as unsigned: a negative interval is a very long one.
        const auto seconds = static_cast<unsigned int>(update);
        texture = services.getUpdatingTexture(address, seconds >= kMinUpdateSeconds ? seconds : kShortUpdateSeconds,
                                              objectPathName);
    } else {
        texture = services.getTexture(address, objectPathName, sRGB);
    }
    const bool lockedMaterials = interpreter.enableLockedMaterials();
    surfaceApplyAndRefile(call, [&](StandardObject& object, CMesh& mesh) {
        for (const char* face : {kPictureFaceTag, kPictureFaceName})
            setFace(mesh, face, texture, nullptr, lockedMaterials);
        object.setTransparentLocked(mesh.hasTransparentParts());
    });
    return ACTION_DONE;
}

// A sign colour: hex digits, else a colour name, else opaque black.
void signColour(const std::string& text, unsigned char rgba[4])
{
    rgba[0] = rgba[1] = rgba[2] = 0;
    rgba[3] = kOpaque;
    if (!ParseHexColor(text, rgba))
        colorByName(text, rgba);
}

int signAlignment(const std::string& word)
{
    if (word == "left")
        return CSignTexture::ALIGN_LEFT;
    if (word == "right")
        return CSignTexture::ALIGN_RIGHT;
    return CSignTexture::ALIGN_CENTER;
}

std::string descriptionOf(const StandardObject& object)
{
    BaseObject::ObjectData data;
    object.getObjectData(&data);
    return data.description;
}

int handleSign(ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    if (!interpreter.services())
        return ACTION_DONE;
    StandardObjectServices& services = *interpreter.services();
    const zk::ActionArgumentParser& parser = call.parser;
    const bool shadow = parser.optionAsBool("shadow", "noshadow", false);
    const std::string tag = parser.optionAsString(kSurfaceTagOption, kSignFaceName);
    const int margin = parser.optionAsInt("margin", kDefaultSignMargin);
    const int horizontalMargin = std::clamp(parser.optionAsInt("hmargin", margin), 0, kMaxSignMargin);
    const int verticalMargin = std::clamp(parser.optionAsInt("vmargin", margin), 0, kMaxSignMargin);
    unsigned char colour[4];
    unsigned char background[4];
    signColour(parser.optionAsString("color", kDefaultSignColour), colour);
    signColour(parser.optionAsString("bcolor", kDefaultSignBackground), background);
    const int alignment = signAlignment(parser.optionAsString("align", "center"));
    const TexturePtr mask = maskTexture(services, parser.optionAsString(kMaskOption, std::string()));
    const std::string text = parser.textArgument();
    const bool translucent = colour[3] != kOpaque || background[3] != kOpaque;
    const bool lockedMaterials = interpreter.enableLockedMaterials();

    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        // Without a text of its own the sign shows the object's description.
        const zk::texture::SignDescription description(services.getGraphicsDevice(),
                                                       text.empty() ? descriptionOf(*object) : text, colour, background,
                                                       alignment, verticalMargin, horizontalMargin, shadow, true, true);
        const TexturePtr sign = services.getSignTexture(description);
        {
            ZKMutex::Lock lock(object->mutex());
            if (CMesh* mesh = object->meshLocked()) {
                if (translucent)
                    object->setTransparentLocked(true);
                if (tag == kSignFaceName)
                    setFace(*mesh, kSignFaceTag, sign, mask, lockedMaterials);
                setFace(*mesh, tag, sign, mask, lockedMaterials);
            }
        }
        object->updateSceneHandle();
    }
    return ACTION_DONE;
}

// Keyboard focus of a page: a value decides ("yes" and "on" give focus),
// else the words "keys" or "keyboard" (without "nokeyboard") give it and
// "nokeys" takes it away.
bool pageTakesKeys(const zk::ActionArgumentParser& parser)
{
    const std::string value = parser.optionAsString("keys", std::string());
    if (!value.empty())
        return value == "yes" || value == "on";
    const bool keys = parser.optionAsBool("keys", "", false) || parser.optionAsBool("keyboard", "nokeyboard", false);
    return keys && !parser.optionAsBool("nokeys", "", false);
}

int handleWeb(const ActionCommandHooks& hooks, ActionInterpreter& interpreter, const ActionCommandCall& call)
{
    if (!interpreter.services())
        return ACTION_DONE;
    StandardObjectServices& services = *interpreter.services();
    const zk::ActionArgumentParser& parser = call.parser;
    std::string address = parser.stringAtIndex(0, std::string());
    if (call.name == "web" && parser.options().count("url"))
        address = parser.optionAsString("url", std::string());
    const std::string tag = parser.optionAsString(kSurfaceTagOption, std::string());
    const int width = std::clamp(parser.optionAsInt("width", parser.optionAsInt("sw", kDefaultPageSide)), 1,
                                 kMaxPageSide);
    const int height = std::clamp(parser.optionAsInt("height", parser.optionAsInt("sh", kDefaultPageSide)), 1,
                                  kMaxPageSide);
    const bool transparentPage = parser.optionAsBool("transparent", "opaque", true);
    const bool muted = parser.optionAsBool("mute", "nomute", false);
    const bool keys = pageTakesKeys(parser);
    if (address.empty())
        return ACTION_DONE;
    const std::string lower = lowerCase(address);
    if (!surfaceStartsWith(lower, kSurfaceHttp) && !surfaceStartsWith(lower, kSurfaceHttps)) {
        if (!hasWebSchemeOrNone(address))
            return ACTION_DONE; // pages come only over http and https
        address = kSurfaceHttp + address;
    }

    // Every run gets its own page.
    // The budget opens the pages nearest the viewer first.
    const glm::dvec3 surface = call.context.object ? call.context.object->position()
                                                   : services.world()->getViewPosition();
    std::shared_ptr<zk::engine::WebTexture> page = services.createWebTexture(address, width, height, keys, muted,
                                                                             surface);
    if (!page)
        return ACTION_DONE;
    const int ownerId = call.context.ownerId;
    zk::UserContext* userContext = call.context.userContext;
    page->setOnBeforeBrowseHandler([link = hooks.webLink, ownerId, userContext](const std::string& url) {
        if (url.rfind(kLinkPrefix, 0) != 0)
            return false;
        // The owner's links are never pages to follow.
        if (link)
            link(url, ownerId, userContext);
        return true;
    });
    const TexturePtr texture = page;
    surfaceApplyAndRefile(call, [&](StandardObject& object, CMesh& mesh) {
        mesh.setTexture(texture, tag);
        if (transparentPage)
            object.setTransparentLocked(true);
    });
    return ACTION_DONE;
}

} // namespace

void registerSurfaceCommands(ActionInterpreter& interpreter, const ActionCommandHooks& hooks)
{
    interpreter.setHandler(ActionCommand::Texture, handleTexture);
    interpreter.setHandler(ActionCommand::NormalMap, handleNormalMap);
    interpreter.setHandler(ActionCommand::SpecularMap, handleSpecularMap);
    interpreter.setHandler(ActionCommand::Picture, handlePicture);
    interpreter.setHandler(ActionCommand::Sign, handleSign);
    const auto web = [hooks](ActionInterpreter& interpreter, const ActionCommandCall& call) {
        return handleWeb(hooks, interpreter, call);
    };
    interpreter.setHandler(ActionCommand::Web, web);
    interpreter.setHandler(ActionCommand::DynamicTest, web);
}

} // namespace zkobjects::commands
