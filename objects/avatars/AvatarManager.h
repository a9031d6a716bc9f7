#pragma once
// The other users' avatars present in a world, and the world's avatar list.
// Each present avatar is a record (session, user, name, avatar type, and
// the movement it is between) that owns the avatar object drawing it. The
// avatar list's definitions are numbered by their place in the list (the
// avatar type); a definition's model picks the kind of avatar object (MD5
// for ".md5mesh", RWX for ".rwx", plain otherwise), and with an empty list
// every avatar is a plain object showing "../avatars/cy.rwx".
//
// Movement is interpolated over the 500 ms after each report from the
// stored start and target and the frame clock, so the drawn state does not
// depend on the frame rate; turns take the shorter way round.
//
// Each avatar's label shows its name as the session's zk::ShownNames shows
// it (set by setShownNames; until then a book of the manager's own), and
// follows it when someone's arrival or leaving changes it.
//
// Reports come from the world server: positions that are not finite are
// held within the physics bounds, a session that is added again replaces
// its record (a lost delete must not leave a ghost behind), and no more
// than kMaxAvatars avatars are kept. The list keeps at most
// kMaxDefinitions definitions.
//
// Threads: network events and chat lines on the main thread, drawing on the
// frame thread, loadAvatarList and the own avatar's createAvatarObject on a
// loader thread. The manager's mutex guards the lists and is taken before
// any avatar object's lock; objects that leave are dropped after it is
// released.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>
#include <yaml-cpp/yaml.h>

#include "foundation/Frustum.h"
#include "foundation/Mutex.h"
#include "foundation/names/ShownNames.h"
#include "objects/avatars/AvatarObject.h"

class btCollisionObject;

namespace zkobjects {
class StandardObjectServices;
}

namespace zk {

// One present avatar. Rotations hold the pitch in x and the yaw in y
// (degrees), 0 in z.
struct Avatar {
    static constexpr double kMovementMilliseconds = 500.0;

    std::shared_ptr<zkobjects::AvatarObject> object;
    std::string name;
    int sessionId = 0;
    int userId = 0;
    glm::vec3 fromPosition{0.0f};
    glm::vec3 fromRotation{0.0f};
    glm::vec3 toPosition{0.0f};
    glm::vec3 toRotation{0.0f};
    double changeTime = 0.0; // frame clock, milliseconds
    int avatarType = 0;
    std::string addText1;
    std::string addText2;
    // The object stands where the movement ends: frames leave it be until
    // the next report (a crowd standing still costs no frame anything but
    // drawing those in view).
    bool placed = false;

    // The state at frame time now: between the start and the target.
    void stateAt(double now, glm::vec3* position, glm::vec3* rotation) const;
    // A new report at time now: the state drawn now becomes the start.
    void retarget(double now, const glm::vec3& position, const glm::vec3& rotation);
    // Places the object at the state at frame time now, unless it stands
    // where its movement ended already (frame thread).
    void update(double now);
};

class AvatarManager {
public:
    static constexpr std::size_t kMaxAvatars = 4096;
    static constexpr std::size_t kMaxDefinitions = 1024;

    struct AvatarInfo {
        std::string name;      // "name", or the model when missing
        std::string model;     // "model", or empty
        YAML::Node definition; // the definition's map (shares the document)
    };

    // What getAvatar reports of a present avatar.
    struct AvatarState {
        std::shared_ptr<zkobjects::AvatarObject> object;
        std::string name;
        int sessionId = 0;
        int userId = 0;
        int avatarType = 0;
    };

    // services: handed to every avatar object; not owned (may be null).
    explicit AvatarManager(zkobjects::StandardObjectServices* services);
    ~AvatarManager();
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    // The names the labels show (main thread, before the avatars arrive).
    void setShownNames(std::shared_ptr<ShownNames> names);

    // --- network events (main thread) ------------------------------------
    void avatarAdd(int sessionId, const std::string& name, int avatarType, const glm::vec3& position,
                   const glm::vec3& rotation, int userId, const std::string& addText1, const std::string& addText2);
    void avatarChange(int sessionId, int avatarType, const glm::vec3& position, const glm::vec3& rotation);
    void avatarDelete(int sessionId);
    void avatarChat(int sessionId, const std::string& text, bool action);
    // 0 when the session is not present.
    int getUserId(int sessionId) const;
    std::optional<AvatarState> getAvatar(int sessionId) const;
    std::size_t avatarCount() const;

    // --- drawing (frame thread) ---------------------------------------------
    // Moves every avatar still moving to its current state; draws those in
    // the frustum.
    void renderAll(const zkmath::Frustum& frustum);
    // Name labels and chat bubbles of the avatars renderAll drew in the
    // frustum, in the same order (the caller has set the 2D projection).
    void renderNames(const zkmath::Frustum& frustum);
    // Appends the collision body of every avatar that has one (picking).
    void getCollisionObjects(std::vector<btCollisionObject*>* out) const;

    // --- the avatar list ------------------------------------------------------
    // Replaces the list from the document's "avatars" sequence (map
    // elements only) and remakes every present avatar's object. Errors are
    // reported as "YAML parsing error: " and leave what was read so far.
    void loadAvatarList(const YAML::Node& document);
    // The name of every definition, in type order.
    std::vector<std::string> getAvatarList() const;
    // Remakes the object of every present avatar from the current list.
    void reloadAvatarObjects();
    // A new avatar object for any avatar (also the user's own), loading.
    std::shared_ptr<zkobjects::AvatarObject> createAvatarObject(int sessionId, const std::string& name,
                                                                unsigned avatarType) const;
    // Removes every present avatar (the list stays).
    void clear();

private:
    using Objects = std::vector<std::shared_ptr<zkobjects::AvatarObject>>;

    std::shared_ptr<zkobjects::AvatarObject> createAvatarObjectInternal(int sessionId, const std::string& name,
                                                                        unsigned avatarType) const;
    // Old objects are handed back to be dropped outside the lock.
    void reloadAvatarObjectsInternal(Objects* old);
    Avatar* findInternal(int sessionId) const;
    // The frame's walk waits on memory: the avatars a few turns ahead of
    // `turn` are asked for (record, then object, then label).
    void prefetchAhead(std::size_t turn) const;
    static constexpr std::size_t kRecordsAhead = 12;
    static constexpr std::size_t kObjectsAhead = 8;
    static constexpr std::size_t kLabelsAhead = 4;
    // The labels of these sessions (null: every present avatar's) as the
    // names now show (any thread: the names' listener).
    void reshowNames(const std::vector<int>* sessions);

    zkobjects::StandardObjectServices* services_;
    mutable ZKMutex mutex_;
    std::vector<AvatarInfo> avatarInfos_;
    std::vector<std::unique_ptr<Avatar>> avatars_; // in the order they came
    // The same records by session, so that a crowd's reports each find
    // theirs at once; kept in step with avatars_.
    std::unordered_map<int, Avatar*> bySession_;
    std::shared_ptr<ShownNames> names_ = std::make_shared<ShownNames>();
    std::unique_ptr<ShownNames::Listening> listening_; // after names_: goes first
    // The labels of the avatars renderAll drew, until renderNames draws them.
    zkobjects::FrameLabels frameLabels_;
};

} // namespace zk
