#pragma once
// The building tools of one world: the selection (CBuildSelection), build
// keys turned into moves, turns, copies and deletes, the properties window
// kept in step, edits and new objects sent to the world server when they
// leave the selection (deletes at once), the server's answers, undo and
// redo of the selection's unsent edits, object groups saved and loaded as
// dumps, and the selection boxes and not-yet-added objects drawn.
//
// An edit is checked before it is sent: a value the server would store
// broken (a text the protocol cuts short, a position or rotation that is not
// a number, an object too large for the messages that carry it) or an
// object of another owner without the right to change it is refused with a
// message and the object goes back to its original. A refusal from the
// server is reported the same way. Messages go to the log and, as
// an error chat line, to the GUI bridge.
//
// World owns one and passes itself as the object factory.
//
// Threads: main thread only (input, network answers and the frame).

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "objects/BaseObject.h"
#include "objects/BuildInputHandler.h"
#include "render/device/Device.h"
#include "world/BuildSelection.h"
#include "world/WorldParts.h"

struct zk_instance;

class BuildManager final : public zk::IBuildTools {
public:
    using ObjectData = zkobjects::BaseObject::ObjectData;

    // Build key codes (what the front end's key translation produces).
    enum BuildKey : int {
        BUILD_FORWARD = 0,
        BUILD_BACKWARD = 1,
        BUILD_LEFT = 2,
        BUILD_RIGHT = 3,
        BUILD_UP = 4,
        BUILD_DOWN = 5,
        BUILD_COPY = 6,
        BUILD_DELETE = 7,
        BUILD_TURN_LEFT = 8, // about +y
        BUILD_TURN_RIGHT = 9,
        BUILD_TILT_FORWARD = 10, // about +x
        BUILD_TILT_BACK = 11,
        BUILD_ROLL_LEFT = 12, // about +z
        BUILD_ROLL_RIGHT = 13,
    };
    static constexpr int kLastBuildKey = BUILD_ROLL_RIGHT;
    // Indexes of the modifier keys in the pressed-key array.
    static constexpr int kShiftKey = 16;
    static constexpr int kOptionKey = 17;

    // Distance (world units) and angle (degrees) of one key press.
    struct Steps {
        double distance;
        float degrees;
    };
    static constexpr Steps kPlainSteps{0.05, 15.0f};
    static constexpr Steps kShiftSteps{0.005, 1.5f};
    static constexpr Steps kShiftOptionSteps{0.001, 0.1f};
    static constexpr double kYawToRadians = 0.017453292519943295;
    static constexpr double kSidewaysYaw = 90.0;

    // The selection boxes: a unit cube's edges as four line strips of four
    // and three axis lines 0.2 long, in VF_V3F_C4UB_T2F.
    struct BoxVertex {
        float position[3];
        unsigned char colour[4];
        float texCoord[2];
    };
    static constexpr int kBoxVertexCount = 22;
    static constexpr int kAxisFirstVertex = 16;
    static constexpr float kAxisLength = 0.2f;
    // The cube's and axes' vertices; blue first in the colours when bgra.
    static std::array<BoxVertex, kBoxVertexCount> selectionBoxVertices(bool bgra);

    // Limits of what the network protocol carries intact.
    static constexpr std::size_t kMaxTextBytes = 255;
    static constexpr std::size_t kMaxDataBytes = 65535;
    static constexpr std::size_t kMaxMessageBytes = 65535;
    // The fixed fields of the longest message that relays an object.
    static constexpr std::size_t kObjectMessageFixedBytes = 76;

    // Object group files the build window loads; a group holds at most
    // kMaxGroupObjects (files come from other users).
    enum class GroupFormat { Propdump, TabSeparated };
    static constexpr int kMaxGroupObjects = 10000;

    // The factory (not owned) makes copies, loaded objects and the objects
    // of confirmed adds; the device (not owned, may be null) draws the boxes.
    explicit BuildManager(zkobjects::IObjectFactory* factory, zkdeviceinterface::Device* device = nullptr);
    ~BuildManager() override;
    BuildManager(const BuildManager&) = delete;
    BuildManager& operator=(const BuildManager&) = delete;

    // --- the session ------------------------------------------------------------
    // Edits go to this network session (null: nothing is sent).
    void setNetworkSession(zk_instance* session) { session_ = session; }
    // Copies and new objects belong to this user; objects of other owners
    // are changed and deleted only with mayEditOthers.
    void setLocalUser(int userId) { userId_ = userId; }
    void setMayEditOthers(bool mayEditOthers) { mayEditOthers_ = mayEditOthers; }
    // How the manager asks whether a server object is still in the world
    // (undo and restores never touch one that has gone). Without it every
    // object counts as present.
    using WorldLookup = std::function<std::shared_ptr<zkobjects::BaseObject>(int id)>;
    void setWorldLookup(WorldLookup lookup) { lookup_ = std::move(lookup); }

    // --- selection ----------------------------------------------------------------
    CBuildSelection& selection() { return selection_; }
    const CBuildSelection& selection() const { return selection_; }
    // Adds without a window update or input handler (selection by cell).
    void addToSelection(std::shared_ptr<zkobjects::BaseObject> object, const glm::vec3& hit);
    // Selection by click: replace swaps the selection for the object; without
    // it the object joins or, when selected already, leaves.
    void toggleSelected(std::shared_ptr<zkobjects::BaseObject> object, const glm::vec3& hit, bool replace);
    void deselect(CBuildSelection::CSelectedObject& entry);
    void deselectAll() override;
    void setInputHandler(std::unique_ptr<zk::BuildInputHandler> handler);
    zk::BuildInputHandler* inputHandler() const { return inputHandler_.get(); }
    void updatePropertiesWindow();

    // --- edits ----------------------------------------------------------------------
    void moveSelectionForward(double distance, double yaw);
    void moveSelectionLeftRight(double distance, double yaw);
    void moveSelectionUpDown(double distance);
    void rotateSelection(float x, float y, float z, float degrees);
    // The build window's commands.
    void alignToGrid();
    // Only with exactly one object selected.
    void resetRotation();
    void duplicateSelection();
    void deleteSelection();
    // Key codes 0 to 13; keys: the pressed-key array (Shift, Option), also
    // handed to an input handler.
    void handleKeyPress(int key, bool* keys, float yaw);
    // The steps the modifiers choose.
    static Steps stepsFor(const bool* keys);

    // Reverts the selection's unsent edits (new entries leave). A following
    // redo applies them again until another edit or selection change.
    void undo() override;
    void redo();
    bool canRedo() const { return !redo_.empty(); }

    // --- new objects --------------------------------------------------------------
    // New entries come from copies (duplicateSelection) and object groups
    // (loadObjectGroup); each is added to the world when uploaded.
    // Replaces the only selected object, when it is new, by one of another
    // type at the same place (the build window's object type menu).
    bool changeObjectType(int type);

    // --- object groups ------------------------------------------------------------
    // Writes the selection as a tab-separated dump, positions relative to the
    // pivot; false (with a message) when a write fails.
    bool saveSelection(std::ostream& out) const;
    bool saveSelectionFile(const std::string& path) const;
    // Appends a group's objects as new entries placed relative to the pivot;
    // returns how many were made (-1: the format was not recognised). Reading
    // stops, with a message, at kMaxGroupObjects.
    int loadObjectGroup(std::istream& in, GroupFormat format);
    // By the file's ending ("awg" propdump, "tsv" tab-separated); -1 for a
    // file that cannot be read or another ending.
    int loadObjectGroupFile(const std::string& path);

    // --- upload and the server's answers --------------------------------------------
    // Why the server would store the record broken or refuse it, or empty.
    static std::string validate(const ObjectData& record);
    void uploadObject(CBuildSelection::CSelectedObject& entry);
    void uploadSelection(CBuildSelection& selection);
    void objectAddCallback(int result, int reference, int objectId, zk::IWorldObjects& world);
    void objectChangeCallback(int result, int objectId, zk::IWorldObjects& world);
    void objectDeleteCallback(int result, int objectId, zk::IWorldObjects& world);
    // Puts the saved original back (the original stays saved).
    void restoreObject(const std::shared_ptr<zkobjects::BaseObject>& object);
    // Adds sent and not yet answered.
    const std::list<ObjectData>& pendingAdds() const { return pendingAdds_; }

    // --- drawing ----------------------------------------------------------------------
    void renderNewObjects() override;
    void renderSelectionBoxes() override;
    // Makes the box buffer once; false when the device cannot.
    bool setupVertices();

    // Seconds since 1970 for new records; tests may replace it.
    void setClock(std::time_t (*clock)(std::time_t*));

private:
    struct RedoStep {
        std::weak_ptr<zkobjects::BaseObject> object;
        ObjectData edited;
    };

    // The building tools' reports: a warning in the log and an error chat line.
    static void report(const std::string& message);
    bool present(const zkobjects::BaseObject& object) const;
    void dropInputHandler() { inputHandler_.reset(); }
    // Before an edit goes to the input handler: the entries' originals are
    // kept (once per selection) and their uploads compare the record.
    void beginHandlerEdit();
    void forgetRedo() { redo_.clear(); }
    // Replaces the selection by other (uploading and letting go the old).
    void releaseSelection();
    void moveAlong(double distance, double yaw);
    // Applies a record's editable fields and reloads the object.
    static void applyRecord(zkobjects::BaseObject& object, const ObjectData& record);
    void writeAttributes(const ObjectData& record);
    std::shared_ptr<zkobjects::BaseObject> makeLoadedObject(int type, const ObjectData& fields);

    zkobjects::IObjectFactory* factory_;
    zkdeviceinterface::Device* device_;
    CBuildSelection selection_;
    std::list<ObjectData> pendingAdds_;
    int nextReference_ = 1;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> boxVertices_;
    std::unique_ptr<zk::BuildInputHandler> inputHandler_;
    std::vector<RedoStep> redo_;
    zk_instance* session_ = nullptr;
    int userId_ = 0;
    bool mayEditOthers_ = false;
    WorldLookup lookup_;
    std::time_t (*clock_)(std::time_t*) = &std::time;
};
