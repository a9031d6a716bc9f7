/*
 * Keeps a record for each present avatar, moves and draws them each frame, and builds their
 * objects from the loaded definitions. Network events change a record's target; renderAll then
 * places the object and gathers labels, which renderNames draws afterwards. Public methods take
 * the mutex and call the Internal helpers, which expect it to be held. Whatever replaces an object
 * must also reset placed, or the new object would not be positioned while its avatar stands still.
 */
#include "objects/avatars/AvatarManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/FrameClock.h"
#include "foundation/Log.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarDefinition.h"
#include "objects/avatars/AvatarList.h"
#include "objects/avatars/MD5AvatarObject.h"
#include "objects/avatars/RwxAvatarObject.h"
#include "objects/physics/PhysicsLimits.h"

namespace zk {

namespace {

constexpr const char* kAvatarAction = "create solid no";
constexpr float kAvatarFullTurn = 360.0f;
constexpr float kAvatarHalfTurn = 180.0f;

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The length test comes first because the subtraction would wrap around for a text shorter
    // than the suffix. The comparison is case-sensitive.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The signed turn from one angle to another the shorter way (degrees).
float shorterTurn(float from, float to)
{
    // fmod leaves a turn between -360 and 360, and one correction brings it within 180 either way.
    // From 350 to 10 gives -340, then +20; from 10 to 350 gives 340, then -20.
    float turn = std::fmod(to - from, kAvatarFullTurn);
    if (turn > kAvatarHalfTurn)
        turn -= kAvatarFullTurn;
    else if (turn < -kAvatarHalfTurn)
        turn += kAvatarFullTurn;
    return turn;
}

// Brings each angle within one turn, keeping its sign: 725 becomes 5 and -370 becomes -10. Angles
// that are not finite become 0, and z is dropped.
glm::vec3 finiteRotation(const glm::vec3& r)
{
    const auto f = [](float v) { return std::isfinite(v) ? std::fmod(v, kAvatarFullTurn) : 0.0f; };
    return {f(r.x), f(r.y), 0.0f};
}

} // namespace

// --- Avatar ------------------------------------------------------------------

void Avatar::stateAt(double now, glm::vec3* position, glm::vec3* rotation) const
{
    const float f = static_cast<float>((now - changeTime) / kMovementMilliseconds);
    // Written as a negation so that a NaN fraction also ends at the target. The target is copied
    // rather than computed, so the final state is exact.
    if (!(f < 1.0f)) {
        *position = toPosition;
        *rotation = toRotation;
        return;
    }
    // A time before changeTime gives a negative fraction, which is held at the start. With
    // changeTime 1000, time 1250 gives 0.5, halfway.
    const float t = std::max(0.0f, f);
    *position = fromPosition + t * (toPosition - fromPosition);
    *rotation = glm::vec3(fromRotation.x + t * shorterTurn(fromRotation.x, toRotation.x),
                          fromRotation.y + t * shorterTurn(fromRotation.y, toRotation.y), toRotation.z);
}

void Avatar::retarget(double now, const glm::vec3& position, const glm::vec3& rotation)
{
    // The movement under way goes on from where it is drawn now.
    stateAt(now, &fromPosition, &fromRotation);
    // The target and time may change only after stateAt has used the old ones. Halfway from 0 to
    // 10, a report of 20 starts the new movement at 5.
    toPosition = position;
    toRotation = rotation;
    changeTime = now;
    placed = false;
}

void Avatar::update(double now)
{
    if (placed)
        return;
    glm::vec3 position;
    glm::vec3 rotation;
    stateAt(now, &position, &rotation);
    // The yaw is passed before the pitch, the reverse of their order in the vector.
    if (object)
        object->setAvatarPosition(position, rotation.y, rotation.x);
    // Set only after the object was given its position, so the first frame at or past 500 ms still
    // moves it to the target and later frames skip it.
    placed = !(now - changeTime < kMovementMilliseconds);
}

// --- AvatarManager --------------------------------------------------------------

AvatarManager::AvatarManager(zkobjects::StandardObjectServices* services) : services_(services) {}

AvatarManager::~AvatarManager()
{
    // The listener calls back into this manager, so listening ends before the records go.
    listening_.reset();
    clear();
}

void AvatarManager::setShownNames(std::shared_ptr<ShownNames> names)
{
    // names_ is used without a null check elsewhere, so a null book leaves the present one in
    // place.
    if (!names)
        return;
    // Listening to the old book ends before names_ may release it.
    listening_.reset();
    {
        // The lock covers the exchange alone, because reshowNames below takes the mutex itself.
        ZKMutex::Lock lock(mutex_);
        names_ = std::move(names);
    }
    // Only the labels of those whose name shows otherwise are drawn again.
    listening_ = names_->listen([this](const ShownNames::Changes& changes) { reshowNames(&changes.sessions); });
    // Runs after listening has begun, so a change made in between reaches the labels through one
    // or the other.
    reshowNames(nullptr);
}

void AvatarManager::reshowNames(const std::vector<int>* sessions)
{
    ZKMutex::Lock lock(mutex_);
    const auto reshow = [&](const Avatar& avatar) {
        if (avatar.object)
            avatar.object->showName(names_->inWorld(avatar.sessionId, avatar.name));
    };
    if (!sessions) {
        for (const std::unique_ptr<Avatar>& avatar : avatars_)
            reshow(*avatar);
        return;
    }
    // Sessions without a record are passed over. Objects handed out by createAvatarObject have no
    // record through that call, so their labels are not refreshed here.
    for (const int session : *sessions)
        if (const Avatar* avatar = findInternal(session))
            reshow(*avatar);
}

// The caller holds the mutex, and the pointer is good only while the record stays. Records live on
// the heap, so growth of avatars_ does not move them.
Avatar* AvatarManager::findInternal(int sessionId) const
{
    const auto found = bySession_.find(sessionId);
    return found == bySession_.end() ? nullptr : found->second;
}

// Needs the mutex held, as it reads avatarInfos_ and names_. The definition's model picks the
// class and is then written into the object's data before load is called.
std::shared_ptr<zkobjects::AvatarObject>
AvatarManager::createAvatarObjectInternal(int sessionId, const std::string& name, unsigned avatarType) const
{
    std::shared_ptr<zkobjects::AvatarObject> object;
    std::string model = zkobjects::AvatarObject::kDefaultModel;
    const YAML::Node none;
    if (avatarInfos_.empty()) {
        object = std::make_shared<zkobjects::AvatarObject>(sessionId, name, none, services_);
    } else {
        // Negative and unknown types take the first definition.
        const AvatarInfo& info = avatarInfos_[avatarType < avatarInfos_.size() ? avatarType : 0];
        if (endsWith(info.model, ".md5mesh"))
            object = std::make_shared<zkobjects::MD5AvatarObject>(sessionId, name, info.definition, services_);
        else if (endsWith(info.model, ".rwx"))
            object = std::make_shared<zkobjects::RwxAvatarObject>(sessionId, name, info.definition, services_);
        else
            object = std::make_shared<zkobjects::AvatarObject>(sessionId, name, none, services_);
        // Only an empty list keeps the default model; a definition without a model passes on an
        // empty string.
        model = info.model;
    }
    zkobjects::BaseObject::ObjectData data;
    // The object's own data is fetched first, so fields not set here go back as they were.
    object->getObjectData(&data);
    data.model = model;
    data.action = kAvatarAction;
    data.description = name;
    object->setObjectData(data);
    object->load(false);
    object->showName(names_->inWorld(sessionId, name));
    return object;
}

// The object is returned without being recorded, so renderAll, avatarDelete and clear do not touch
// it; its lifetime is up to the caller.
std::shared_ptr<zkobjects::AvatarObject> AvatarManager::createAvatarObject(int sessionId, const std::string& name,
                                                                           unsigned avatarType) const
{
    ZKMutex::Lock lock(mutex_);
    return createAvatarObjectInternal(sessionId, name, avatarType);
}

void AvatarManager::avatarAdd(int sessionId, const std::string& name, int avatarType, const glm::vec3& position,
                              const glm::vec3& rotation, int userId, const std::string& addText1,
                              const std::string& addText2)
{
    // Locals are destroyed in reverse order, so this must be declared before the lock to outlive
    // it. The same holds for the other holders of old objects below.
    std::unique_ptr<Avatar> replaced; // dropped after the lock is released
    ZKMutex::Lock lock(mutex_);
    Avatar* existing = findInternal(sessionId);
    // The limit stops new sessions only; a session already present is replaced even when the list
    // is full.
    if (!existing && avatars_.size() >= kMaxAvatars) {
        LOG_WARNING("Error: more than %zu avatars; avatar %d left out\n", kMaxAvatars, sessionId);
        return;
    }
    auto avatar = std::make_unique<Avatar>();
    avatar->name = name;
    avatar->sessionId = sessionId;
    avatar->userId = userId;
    // Start and target are equal, so a new avatar appears in place and does not slide there.
    avatar->fromPosition = avatar->toPosition = zk::physics::boundedPosition(position);
    // A new avatar turns from 0 to its reported rotation.
    avatar->fromRotation = glm::vec3(0.0f);
    // A reported yaw of 270 is reached by turning -90 from 0, the shorter way.
    avatar->toRotation = finiteRotation(rotation);
    avatar->changeTime = CTiming::getTime();
    avatar->avatarType = avatarType;
    avatar->addText1 = addText1;
    avatar->addText2 = addText2;
    // A type of -1 becomes the largest unsigned value, fails the range test and so falls to the
    // first definition.
    avatar->object = createAvatarObjectInternal(sessionId, name, static_cast<unsigned>(avatarType));
    if (existing) {
        // The session is back without having left: its record is replaced
        // in place (keeping its place in the list and the map).
        replaced = std::make_unique<Avatar>(std::move(*existing));
        *existing = std::move(*avatar);
    } else {
        // The raw pointer is taken before the move; moving the unique_ptr leaves the record at the
        // same address.
        bySession_[sessionId] = avatar.get();
        avatars_.push_back(std::move(avatar));
    }
}

void AvatarManager::avatarChange(int sessionId, int avatarType, const glm::vec3& position, const glm::vec3& rotation)
{
    std::shared_ptr<zkobjects::AvatarObject> replaced; // dropped after the lock is released
    ZKMutex::Lock lock(mutex_);
    Avatar* avatar = findInternal(sessionId);
    if (!avatar)
        return;
    // Every report restarts the 500 ms, even one that repeats the current position.
    avatar->retarget(CTiming::getTime(), zk::physics::boundedPosition(position), finiteRotation(rotation));
    // The object is remade only when the type differs; otherwise the same one keeps moving.
    if (avatar->avatarType != avatarType) {
        avatar->avatarType = avatarType;
        avatar->placed = false; // a new object, placed by the next frame
        replaced = std::move(avatar->object);
        avatar->object = createAvatarObjectInternal(sessionId, avatar->name, static_cast<unsigned>(avatarType));
    }
}

void AvatarManager::avatarDelete(int sessionId)
{
    std::unique_ptr<Avatar> removed; // dropped after the lock is released
    ZKMutex::Lock lock(mutex_);
    const Avatar* present = findInternal(sessionId);
    if (!present)
        return;
    auto it = std::find_if(avatars_.begin(), avatars_.end(),
                           [present](const std::unique_ptr<Avatar>& a) { return a.get() == present; });
    // Moved out before the erase, so that the record and its object are not destroyed under the
    // lock.
    removed = std::move(*it);
    // Erasing keeps the others in order, which is also their drawing order.
    avatars_.erase(it);
    // The map holds raw pointers, so its entry must go under the same lock as the record.
    bySession_.erase(sessionId);
}

void AvatarManager::avatarChat(int sessionId, const std::string& text, bool action)
{
    ZKMutex::Lock lock(mutex_);
    if (Avatar* avatar = findInternal(sessionId); avatar && avatar->object)
        avatar->object->setChatMessage(text, action);
}

int AvatarManager::getUserId(int sessionId) const
{
    ZKMutex::Lock lock(mutex_);
    const Avatar* avatar = findInternal(sessionId);
    return avatar ? avatar->userId : 0;
}

std::optional<AvatarManager::AvatarState> AvatarManager::getAvatar(int sessionId) const
{
    ZKMutex::Lock lock(mutex_);
    const Avatar* avatar = findInternal(sessionId);
    if (!avatar)
        return std::nullopt;
    // The state is a copy that shares the object, so it stays usable after the avatar leaves.
    return AvatarState{avatar->object, avatar->name, avatar->sessionId, avatar->userId, avatar->avatarType};
}

std::size_t AvatarManager::avatarCount() const
{
    ZKMutex::Lock lock(mutex_);
    return avatars_.size();
}

void AvatarManager::renderAll(const zkmath::Frustum& frustum)
{
    ZKMutex::Lock lock(mutex_);
    const double now = CTiming::getTime();
    // Labels of a pass whose names were not drawn are not this frame's.
    frameLabels_.clear();
    const std::size_t count = avatars_.size();
    for (std::size_t i = 0; i < count; ++i) {
        prefetchAhead(i);
        const std::unique_ptr<Avatar>& avatar = avatars_[i];
        // Runs for avatars out of view too, and before the view test, so that the test works on
        // this frame's position.
        avatar->update(now);
        if (avatar->object)
            avatar->object->renderInView(frustum, frameLabels_);
    }
}

void AvatarManager::prefetchAhead(std::size_t turn) const
{
    // Each step follows a pointer the step before asked for.
    const std::size_t count = avatars_.size();
    // Avatar 24 has its record asked for at turn 12, its object at 16 and its label at 20, and is
    // drawn at 24. Keep the three distances in falling order, since reading the object pointer
    // touches the record. The bounds tests end the requests near the end of the list.
    if (turn + kRecordsAhead < count)
        __builtin_prefetch(avatars_[turn + kRecordsAhead].get());
    if (turn + kObjectsAhead < count)
        if (const zkobjects::AvatarObject* object = avatars_[turn + kObjectsAhead]->object.get())
            object->prefetchForFrame();
    if (turn + kLabelsAhead < count)
        if (const zkobjects::AvatarObject* object = avatars_[turn + kLabelsAhead]->object.get())
            object->prefetchLabelForFrame();
}

void AvatarManager::renderNames(const zkmath::Frustum& /*frustum*/)
{
    ZKMutex::Lock lock(mutex_);
    // The frustum is not needed, as renderAll has already chosen the labels; this must therefore
    // follow it in the same frame.
    frameLabels_.render(services_ ? services_->labelPlates() : nullptr);
}

// Adds to the vector without clearing it. The raw pointers keep no avatar object alive once the
// lock is released.
void AvatarManager::getCollisionObjects(std::vector<btCollisionObject*>* out) const
{
    ZKMutex::Lock lock(mutex_);
    for (const std::unique_ptr<Avatar>& avatar : avatars_)
        if (avatar->object)
            if (btRigidBody* body = avatar->object->collisionObject())
                out->push_back(body);
}

void AvatarManager::loadAvatarList(const YAML::Node& document)
{
    Objects old; // dropped after the lock is released
    ZKMutex::Lock lock(mutex_);
    // Cleared before the document is looked at, so one without a usable "avatars" list leaves no
    // definitions and every avatar gets the default model.
    avatarInfos_.clear();
    try {
        const YAML::Node list = zk::avatars::child(document, "avatars");
        if (list.IsDefined() && list.IsMap())
            reportYamlError("\"avatars\" is a map, not a list");
        if (list.IsDefined() && list.IsSequence()) {
            for (const YAML::Node& element : list) {
                // Scalars and lists take no type number.
                if (!element.IsDefined() || !element.IsMap())
                    continue;
                // Counts the definitions kept, not the elements seen: in a list of map, scalar,
                // map, the second map is type 1.
                if (avatarInfos_.size() >= kMaxDefinitions) {
                    reportYamlError("more than " + std::to_string(kMaxDefinitions) + " avatars; the rest left out");
                    break;
                }
                AvatarInfo info;
                info.definition = element;
                info.model = zk::avatars::readString(element, "model").value_or(std::string());
                // A missing or overlong name shows the model instead; with neither, the entry
                // stays, with an empty name.
                info.name = zk::avatars::readString(element, "name").value_or(info.model);
                avatarInfos_.push_back(std::move(info));
            }
        }
    } catch (const YAML::Exception& error) {
        reportYamlError(error.what());
    }
    // Runs after an error as well, since a type number may now stand for another definition.
    reloadAvatarObjectsInternal(&old);
}

// Empty names are kept, so that an index in the result is the avatar type.
std::vector<std::string> AvatarManager::getAvatarList() const
{
    ZKMutex::Lock lock(mutex_);
    std::vector<std::string> names;
    names.reserve(avatarInfos_.size());
    for (const AvatarInfo& info : avatarInfos_)
        names.push_back(info.name);
    return names;
}

void AvatarManager::reloadAvatarObjectsInternal(Objects* old)
{
    for (const std::unique_ptr<Avatar>& avatar : avatars_) {
        old->push_back(std::move(avatar->object));
        // An avatar at rest would otherwise be skipped by update. Start, target and time are
        // untouched, so a movement under way carries on with the new object.
        avatar->placed = false;
        avatar->object = createAvatarObjectInternal(avatar->sessionId, avatar->name,
                                                    static_cast<unsigned>(avatar->avatarType));
    }
}

void AvatarManager::reloadAvatarObjects()
{
    Objects old; // dropped after the lock is released
    ZKMutex::Lock lock(mutex_);
    reloadAvatarObjectsInternal(&old);
}

void AvatarManager::clear()
{
    std::vector<std::unique_ptr<Avatar>> removed; // dropped after the lock is released
    ZKMutex::Lock lock(mutex_);
    removed.swap(avatars_);
    // These pointers refer to the records just swapped out, so they are cleared before the lock is
    // released.
    bySession_.clear();
}

} // namespace zk
