#pragma once
// Test doubles for the world session: a GUI bridge that records what the
// world tells the user, recording stand-ins for the parts other pieces
// provide (avatars, terrain, building tools, web overlay), scene objects
// that log their drawing, the process set-up every world test needs
// (private preference and cache folders, OpenAL's null output), and new
// build entries made as the build window makes them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/scene/Scene.h"
#include "foundation/Paths.h"
#include "foundation/names/Badges.h"
#include "objects/dumps/ZkptsvWriter.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "world/BuildManager.h"
#include "world/GuiBridge.h"
#include "world/World.h"
#include "world/WorldParts.h"

namespace worldtest {

// A frame clock the test moves itself (the world's time sources): a frame
// is as long as the test says, however long it really takes.
struct ManualClock {
    static inline double seconds = 100.0;
    static double monotonic() { return seconds; }
    static std::int64_t utc() { return 1700000000; }
    static CTiming::Clocks clocks() { return CTiming::Clocks{&monotonic, &utc}; }
};

// Preferences and caches in a folder of this test process, OpenAL without
// a sound card. Call before anything reads the preferences.
inline const std::string& prepareEnvironment()
{
    static const std::string folder = [] {
        const char* root = std::getenv("QUELORA_TEST_TMP");
        std::string base = std::string(root && *root ? root : "/tmp") + "/world-" + std::to_string(getpid());
        zk::paths::createFolders(base + "/config", 0700);
        zk::paths::createFolders(base + "/cache", 0700);
        setenv("HOME", base.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 0);
        return base;
    }();
    return folder;
}

// One line per call the world made of the GUI bridge; safe from any thread.
class RecordingGui final : public zkgui::IGui {
public:
    void joinRequestReceived(int id, const std::string& name) override
    {
        add("joinRequest " + std::to_string(id) + " " + name);
    }
    void joinDeclined(const std::string& name) override { add("joinDeclined " + name); }
    void joinTimedOut(const std::string& name) override { add("joinTimedOut " + name); }
    void invitationReceived(int id, const std::string& name, const zk::TeleportLocation&) override
    {
        add("invitation " + std::to_string(id) + " " + name);
    }
    void invitationResult(int result, const std::string& name) override
    {
        add("invitationResult " + std::to_string(result) + " " + name);
    }
    void worldDisconnected(int reason) override { add("worldDisconnected " + std::to_string(reason)); }
    void universeDisconnected(int reason) override { add("universeDisconnected " + std::to_string(reason)); }
    void addChatSeparator() override { add("separator"); }
    std::pair<int, int> getViewDimensions() const override { return view; }
    void setVisibilityOverride(int value) override { add("visibility " + std::to_string(value)); }
    void setAllowDebugMenu(bool allow) override { add(std::string("debugMenu ") + (allow ? "1" : "0")); }
    void addChat(const char* name, const char* text, int red, int green, int blue, bool bold, bool italic,
                 bool showName, ChatIcon icon, bool linksShown) override
    {
        // "|links" only on a line whose addresses may show as links; the
        // name's badges (the client's own) in brackets.
        std::string shown;
        for (const zk::ShownRun& run : zk::shownRuns(name))
            shown += run.badge ? "[" + std::string(run.text) + "]" : std::string(run.text);
        add("chat " + shown + "|" + text + "|" + std::to_string(red) + "," + std::to_string(green) + "," +
            std::to_string(blue) + "|" + (bold ? "b" : "-") + (italic ? "i" : "-") + (showName ? "n" : "-") + "|" +
            std::to_string(static_cast<int>(icon)) + (linksShown ? "|links" : ""));
    }
    void worldList(const char* name, int users, unsigned char) override
    {
        add("world " + std::string(name) + " " + std::to_string(users));
    }
    void friendItem(const char* name, int online, int id) override
    {
        add("friend " + std::string(name) + " " + std::to_string(online) + " " + std::to_string(id));
    }
    void friendAddResult(int result) override { add("friendAdd " + std::to_string(result)); }
    void friendDeleteResult(int result, int id) override
    {
        add("friendDelete " + std::to_string(result) + " " + std::to_string(id));
    }
    void avatarAdd(int session, int, const char* name, const char*, const char*) override
    {
        add("avatarAdd " + std::to_string(session) + " " + name);
    }
    void avatarDelete(int session) override { add("avatarDelete " + std::to_string(session)); }
    void clearAvatars() override { add("clearAvatars"); }
    void setNumDownloads(int count) override { add("downloads " + std::to_string(count)); }
    void fps(int frames) override { add("fps " + std::to_string(frames)); }
    void userAttributes(const zk::UserAttributes& attributes) override { add("userAttributes " + attributes.name); }
    void openUrl(const std::string& url) override { add("openUrl " + url); }
    void activateTeleportMenus(bool back, bool forward) override
    {
        add(std::string("teleportMenus ") + (back ? "1" : "0") + (forward ? "1" : "0"));
    }
    void beginBuildMode() override { add("beginBuildMode"); }
    void endBuildMode() override { add("endBuildMode"); }
    zk::IObjectProperties* getObjectProperties() override { return properties; }

    // The properties window the building tools fill (none by default).
    zk::IObjectProperties* properties = nullptr;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that start with prefix.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    std::pair<int, int> view{640, 480};

private:
    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs a recording bridge for the lifetime of the test.
class InstalledGui {
public:
    InstalledGui() { zkgui::install(&gui); }
    ~InstalledGui() { zkgui::install(nullptr); }
    RecordingGui gui;
};

class RecordingOwnAvatar final : public zk::IOwnAvatar {
public:
    explicit RecordingOwnAvatar(zktest::CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    std::shared_ptr<zkobjects::StandardObject> object() const override { return nullptr; }
    void setAvatarPosition(const glm::vec3& feet, float yaw, float pitch) override
    {
        position = feet;
        log_.add("own.setAvatarPosition", name_ + " " + std::to_string(yaw) + " " + std::to_string(pitch));
    }
    void render() override { log_.add("own.render", name_); }
    void renderName() override { log_.add("own.renderName", name_); }
    void setChatMessage(const std::string& text, bool action) override
    {
        log_.add("own.chat", text + (action ? " action" : ""));
    }
    void setPositionFilterEnabled(bool enabled) override { log_.add("own.positionFilter", enabled ? "1" : "0"); }
    glm::vec3 position{0.0f};

private:
    zktest::CallLog& log_;
    std::string name_;
};

class RecordingAvatars final : public zk::IAvatarManager {
public:
    explicit RecordingAvatars(zktest::CallLog& log) : log_(log) {}
    void clear() override { log_.add("avatars.clear"); }
    std::shared_ptr<zk::IOwnAvatar> createAvatarObject(int session, const std::string& name,
                                                       unsigned type) const override
    {
        log_.add("avatars.create", std::to_string(session) + " " + name + " " + std::to_string(type));
        return std::make_shared<RecordingOwnAvatar>(log_, name);
    }
    void loadAvatarList(const YAML::Node& document) override
    {
        std::string names;
        if (document.IsSequence())
            for (const YAML::Node& entry : document)
                names += (names.empty() ? "" : ",") + entry["name"].as<std::string>("?");
        log_.add("avatars.loadList", document.IsNull() ? "null" : names);
    }
    void reloadAvatarObjects() override { log_.add("avatars.reload"); }
    void renderAll(const zkmath::Frustum&) override { log_.add("avatars.renderAll"); }
    void renderNames(const zkmath::Frustum&) override { log_.add("avatars.renderNames"); }
    void avatarChat(int session, const std::string& text, bool action) override
    {
        log_.add("avatars.chat", std::to_string(session) + " " + text + (action ? " action" : ""));
    }

private:
    zktest::CallLog& log_;
};

class RecordingTerrain final : public zk::IWorldTerrain {
public:
    RecordingTerrain(zktest::CallLog& log, const zk::TerrainParameters& parameters) : parameters(parameters), log_(log)
    {
    }
    void load() override { log_.add("terrain.load"); }
    void setFarPlane(float farPlane) override { log_.add("terrain.farPlane", std::to_string(farPlane)); }
    void render(const zkmath::Frustum&) override { log_.add("terrain.render"); }
    void setNodeFromServer(int tileX, int tileZ, int nodeX, int nodeZ, int revision, const zk_terrain_cell_t*) override
    {
        log_.add("terrain.node", std::to_string(tileX) + " " + std::to_string(tileZ) + " " + std::to_string(nodeX) +
                                     " " + std::to_string(nodeZ) + " " + std::to_string(revision));
    }
    zk::TerrainParameters parameters;

private:
    zktest::CallLog& log_;
};

inline zk::TerrainFactory recordingTerrainFactory(zktest::CallLog& log,
                                                  std::shared_ptr<RecordingTerrain>* made = nullptr)
{
    return [&log, made](const zk::TerrainParameters& parameters) {
        auto terrain = std::make_shared<RecordingTerrain>(log, parameters);
        if (made)
            *made = terrain;
        return terrain;
    };
}

class RecordingBuildTools final : public zk::IBuildTools {
public:
    explicit RecordingBuildTools(zktest::CallLog& log) : log_(log) {}
    void undo() override { log_.add("tools.undo"); }
    void deselectAll() override { log_.add("tools.deselectAll"); }
    void renderNewObjects() override { log_.add("tools.renderNewObjects"); }
    void renderSelectionBoxes() override { log_.add("tools.renderSelectionBoxes"); }

private:
    zktest::CallLog& log_;
};

class RecordingOverlay final : public zk::IWebOverlay {
public:
    RecordingOverlay(zktest::CallLog& log, std::string url) : url(std::move(url)), log_(log) {}
    void render() override { log_.add("overlay.render", url); }
    void resize(int width, int height) override
    {
        log_.add("overlay.resize", std::to_string(width) + "x" + std::to_string(height));
    }
    std::string url;

private:
    zktest::CallLog& log_;
};

inline zk::WebOverlayFactory recordingOverlayFactory(zktest::CallLog& log)
{
    return [&log](zkdeviceinterface::Device*, const std::string& url, int width, int height) {
        log.add("overlay.make", url + " " + std::to_string(width) + "x" + std::to_string(height));
        return std::make_unique<RecordingOverlay>(log, url);
    };
}

// A scene entry that logs its drawing under a name.
class LoggingSceneObject final : public zk::SceneObject {
public:
    LoggingSceneObject(zktest::CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    glm::vec3 update() override { return glm::vec3(0.0f); }
    void render() override { log_.add("object.render", name_); }
    void renderDesignMode() override { log_.add("object.renderDesignMode", name_); }

private:
    zktest::CallLog& log_;
    std::string name_;
};

// The names of the timer's events in the order they began.
inline std::vector<std::string> scopeNames(const zktiming::Timer& timer)
{
    std::vector<std::string> names;
    for (const zktiming::TimerEvent& event : timer.events())
        names.emplace_back(event.name ? event.name : "");
    return names;
}

// A world on a recording device with a recording GUI bridge; the object
// path's threads are not started unless a test asks for them.
class WorldTest : public testing::Test {
protected:
    static World::Options quietOptions()
    {
        World::Options options;
        options.startObjectPath = false;
        return options;
    }

    void SetUp() override { prepareEnvironment(); }
    void TearDown() override
    {
        world.reset();
        // The placeholder is process-wide; it must not outlive this device.
        CSimplePlaceHolderMesh::releaseInstance();
    }

    World& makeWorld(const World::Options& options = quietOptions())
    {
        world = std::make_unique<World>(&installed.gui, &device, options);
        return *world;
    }
    RecordingGui& gui() { return installed.gui; }
    zktest::CallLog& log() { return device.log(); }

    zktest::RecordingDevice device;
    InstalledGui installed;
    std::unique_ptr<World> world;
};

// A new entry as the build window makes one: a group of one object of the
// type, placed at offset from the selection's pivot, loaded into the
// selection. The new object, or null when none was made.
inline std::shared_ptr<zkobjects::BaseObject> loadNewEntry(BuildManager& manager, int type, const glm::dvec3& offset)
{
    std::stringstream group;
    {
        zk::ZkptsvWriter writer(group);
        zkobjects::BaseObject::ObjectData record;
        record.type = type;
        record.position = offset;
        if (!writer.writeObject(record))
            return nullptr;
    }
    if (manager.loadObjectGroup(group, BuildManager::GroupFormat::TabSeparated) != 1)
        return nullptr;
    return manager.selection().entries().back().object;
}

} // namespace worldtest
