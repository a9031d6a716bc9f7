/*
 * Turns what action commands do into lines of text that tests can compare with plain string lists.
 * CommandWorld answers texture requests with NamedTexture objects that carry the request; a
 * command passes them to CommandMesh, whose setters turn them back into text through describe(),
 * so one line shows both what was asked for and where it ended up. There are two separate records:
 * the world's events, and a mesh log that several meshes can share. Each is guarded by its own
 * mutex and is emptied when it is taken, so a test takes it before a step to discard older lines
 * and again afterwards to read the new ones.
 */
#pragma once
// Test doubles for the action commands: a world whose textures carry the
// name, place and colour space they were asked for and that writes down
// what reaches the session and the desktop, and a mesh that writes every
// setter call into a log as one line of text.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/camera/CameraProjection.h"
#include "foundation/TaskScheduler.h"
#include "foundation/TeleportLocation.h"
#include "foundation/names/Badges.h"
#include "objectpath/textures/AnimatedTexture.h"
#include "objectpath/textures/SignTexture.h"
#include "objectpath/textures/WebTexture.h"
#include "objects/ActionInterpreter.h"
#include "objects/StandardObject.h"
#include "objects/UserContext.h"
#include "objects/commands/ActionCommands.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace commands_test {

using Lines = std::vector<std::string>;

// A texture that knows how it was asked for: "wood.jpg path srgb".
class NamedTexture : public zk::engine::Texture {
public:
    explicit NamedTexture(std::string description) : description_(std::move(description)) {}
    const std::string& description() const { return description_; }

private:
    std::string description_;
};

// Tries the concrete texture types in turn. An empty pointer gives "null", so a setter called to
// clear a texture can be told apart from one that was not called.
inline std::string describe(const CMesh::TexturePtr& texture)
{
    if (!texture)
        return "null";
    if (auto* named = dynamic_cast<NamedTexture*>(texture.get()))
        return named->description();
    if (dynamic_cast<zktextures::AnimatedTexture*>(texture.get()))
        return "animated";
    if (dynamic_cast<CSignTexture*>(texture.get()))
        return "sign";
    if (auto* page = dynamic_cast<zk::engine::WebTexture*>(texture.get()))
        return "web " + page->url() + " " + std::to_string(page->width()) + "x" + std::to_string(page->height()) +
               (page->acceptsKeyboardFocus() ? " keys" : " nokeys");
    return "other";
}

class CommandWorld : public objects_test::FakeWorld {
public:
    using FakeWorld::FakeWorld;

    std::shared_ptr<zk::engine::Texture> getTexture(const std::string& name, bool objectPathTexture, bool sRGB) override
    {
        FakeWorld::getTexture(name, objectPathTexture, sRGB); // keeps the request list
        return std::make_shared<NamedTexture>(name + (objectPathTexture ? " path" : " url") +
                                              (sRGB ? " srgb" : " linear"));
    }
    std::shared_ptr<zk::engine::Texture> getUpdatingTexture(const std::string& name, unsigned int seconds,
                                                            bool objectPathTexture) override
    {
        // The interval becomes part of the name, so "cam.jpg" every 5 seconds from the object path
        // reads "cam.jpg every 5 path srgb". The call has no colour space argument, so sRGB is
        // fixed here.
        return getTexture(name + " every " + std::to_string(seconds), objectPathTexture, true);
    }

    // What the commands hand to the session and the desktop, as lines (a
    // sender's name as it reads, its badges as their text).
    void addObjectChat(const zkobjects::ObjectChatLine& line) override
    {
        // Flags are added only when set: a bold red line with its name shown ends in "|255,0,0
        // bold named".
        record("chat " + zk::plainShown(line.name) + "|" + line.text + "|" + std::to_string(line.red) + "," +
               std::to_string(line.green) + "," + std::to_string(line.blue) + (line.bold ? " bold" : "") +
               (line.italic ? " italic" : "") + (line.showName ? " named" : ""));
    }
    void openUrl(const std::string& url) override { record("url " + url); }
    void showUrl(const std::string& url) override { record("link " + url); }
    void addTeleportHistory() override { record("history"); }
    void deferredTeleport(const zk::TeleportLocation& location) override
    {
        std::string line = "teleport " + location.world;
        // Without a position the line is just the world name, and a missing altitude is not
        // mentioned either. Of the rotation only x and y are written.
        if (location.hasPosition) {
            line += " " + number(location.position.x) + " " + number(location.position.y) + " " +
                    number(location.position.z) + " " + number(location.rotation.x) + " " + number(location.rotation.y);
            if (location.altitude == zk::Altitude::Missing)
                line += " no altitude";
        }
        record(line);
    }
    std::shared_ptr<zkobjects::StandardObject> getAvatarObject() const override { return avatar; }
    zk::TaskScheduler* getTaskScheduler() const override { return &scheduler; }
    zk::engine::PerspectiveProjection* getDefaultProjection() override { return &defaultProjection; }
    zk::engine::PerspectiveProjection* getCustomProjection() override { return &customProjection; }

    // Swapping under the lock hands over the lines and leaves the list empty, so the next call
    // returns only events recorded since this one.
    Lines takeEvents()
    {
        std::lock_guard lock(eventsMutex_);
        Lines out;
        out.swap(events_);
        return out;
    }

    // The classic locale keeps the decimal point whatever the global locale is. Default stream
    // formatting drops trailing zeros, so 1.0f reads "1" and 0.5f reads "0.5"; expected lines must
    // be written that way.
    static std::string number(float value)
    {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << value;
        return out.str();
    }

    // Null until a test sets it, and getAvatarObject() then returns null.
    std::shared_ptr<zkobjects::StandardObject> avatar;
    // Mutable because getTaskScheduler() is const but hands out a pointer to a scheduler that can
    // be changed.
    mutable zk::TaskScheduler scheduler;
    zk::engine::PerspectiveProjection defaultProjection;
    zk::engine::PerspectiveProjection customProjection;

private:
    void record(std::string line)
    {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(std::move(line));
    }

    std::mutex eventsMutex_;
    Lines events_;
};

// Writes its setter calls as lines; parts become transparent through a
// mask, an opacity below 1 or a colour alpha below 255 (like RWX models).
class CommandMesh : public CMesh {
public:
    // Held by shared_ptr, so it outlives the meshes that write to it. Lines from several meshes
    // are kept in the order of their calls, and no line says which mesh wrote it.
    struct Log {
        std::mutex mutex;
        Lines lines;
        void add(std::string line)
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
        Lines take()
        {
            std::lock_guard lock(mutex);
            Lines out;
            out.swap(lines);
            return out;
        }
    };

    // There is no geometry to measure, so the radius is set by hand.
    explicit CommandMesh(std::shared_ptr<Log> log) : log_(std::move(log)) { boundingRadius_ = 1.0f; }

    void render() override {}
    // Only logged: neither texture is stored, so this adds no group and keeps neither texture
    // alive.
    void setMatCapMaterial(TexturePtr matcap, TexturePtr normalMap, const std::string& selector) override
    {
        log_->add("matcap " + describe(matcap) + " + " + describe(normalMap) + " @" + selector);
    }
    void setTexture(TexturePtr texture, const std::string& selector) override
    {
        // A null texture is stored too: the selector still counts as a group, but getTexture()
        // returns null for it. Overwriting the entry drops the mesh's hold on the previous
        // texture.
        textures_[selector] = texture;
        lastTexture_ = texture;
        log_->add("texture " + describe(texture) + " @" + selector);
    }
    void setMaskTexture(TexturePtr mask, const std::string& selector) override
    {
        // The flag only ever goes from false to true; clearing the mask later does not make the
        // mesh opaque again.
        transparent_ = transparent_ || mask != nullptr;
        masks_[selector] = mask;
        log_->add("mask " + describe(mask) + " @" + selector);
    }
    void setMaterialLocked(bool locked, const std::string& selector) override
    {
        log_->add(std::string(locked ? "lock" : "unlock") + " @" + selector);
    }
    void setNormalMap(TexturePtr map, const std::string& selector) override
    {
        log_->add("normalmap " + describe(map) + " @" + selector);
    }
    void setSpecularMap(TexturePtr map, const std::string& selector) override
    {
        log_->add("specularmap " + describe(map) + " @" + selector);
    }
    void setAmbient(float factor, const std::string& selector) override
    {
        log_->add("ambient " + number(factor) + " @" + selector);
    }
    void setDiffuse(float factor, const std::string& selector) override
    {
        log_->add("diffuse " + number(factor) + " @" + selector);
    }
    void setSpecular(float intensity, float shininess, bool alpha, const std::string& selector) override
    {
        log_->add("specular " + number(intensity) + " " + number(shininess) + (alpha ? " alpha" : "") + " @" +
                  selector);
    }
    void setOpacity(float opacity, const std::string& selector) override
    {
        // An opacity of exactly 1 leaves the flag as it was, so it does not undo an earlier 0.5.
        transparent_ = transparent_ || opacity < 1.0f;
        log_->add("opacity " + number(opacity) + " @" + selector);
    }
    void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint, bool second,
                  const std::string& selector) override
    {
        // Alpha 255 leaves the flag alone, while 254 and below set it for the whole mesh, whatever
        // the selector.
        transparent_ = transparent_ || alpha < 255;
        log_->add("color " + std::to_string(red) + " " + std::to_string(green) + " " + std::to_string(blue) + " " +
                  std::to_string(alpha) + (tint ? " tint" : "") + (second ? " second" : "") + " @" + selector);
    }
    bool hasTransparentParts() const override { return transparent_; }
    // One group per selector that was given a texture.
    unsigned int getGroupCount() const override { return static_cast<unsigned int>(textures_.size()); }
    TexturePtr getTexture(unsigned int group) const override
    {
        // Groups follow the sorted order of the selectors, not the order of the calls: after
        // setting "2" and then "1", group 0 is "1". The walk stops at the end, so an index that is
        // too large gives null.
        auto it = textures_.begin();
        for (unsigned int i = 0; it != textures_.end() && i < group; ++i)
            ++it;
        return it != textures_.end() ? it->second : nullptr;
    }
    bool meshCommand(const std::string& command, const std::string& arguments) override
    {
        // Every command is logged and accepted, whatever its name.
        log_->add("mesh " + command + " " + arguments);
        return true;
    }

    // The texture set last (held by the mesh only while a part shows it).
    TexturePtr lastTexture() const { return lastTexture_.lock(); }

    static std::string number(float value)
    {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << value;
        return out.str();
    }

private:
    // Shared with the test, which can still read the lines after the mesh is gone.
    std::shared_ptr<Log> log_;
    // What each selector shows now: like a model, the mesh holds its
    // textures and masks only while a part shows them.
    std::map<std::string, TexturePtr> textures_;
    std::map<std::string, TexturePtr> masks_;
    // Weak, so that remembering the last texture does not itself keep it alive after its selector
    // shows another one.
    std::weak_ptr<zk::engine::Texture> lastTexture_;
    bool transparent_ = false;
};

} // namespace commands_test
