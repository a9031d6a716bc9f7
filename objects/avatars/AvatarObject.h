#pragma once
// The world object that draws one avatar: another user's (owned by the
// avatar manager's record of it) or the user's own (held by the world and
// drawn in the third-person views). A standard object whose model the
// avatar definition names, with the avatar's session, its name as a label
// above it, a chat bubble that shows the last chat line for 30 seconds, and
// the height offsets that stand the model and the labels on the avatar's
// ground position. It is placed from the reported position and yaw, drawn
// turned about y only, reports clicks on it to the world server, and keeps
// its collision body (always in the collision world, never solid) where it
// is drawn. MD5 and RWX avatars derive from it and add animation.
//
// Definition keys read here (each optional; a value counts only when it is
// a finite number within +-1000): "avatarOffsetY", "textOffsetY".
//
// The labels are drawn into textures only when they are about to be drawn
// (renderName), off the frame thread, and only for the text they show by
// then (objects/labels/LazyLabel): a crowd's arrival, the renaming of a
// newcomer once his name is judged, and chat lines of avatars out of view
// cost no rasterising. Until its texture is in, a label shows its previous
// text or nothing.
//
// Threads: render, renderName, update and setAvatarPosition on the frame
// thread; loadedMesh on a loader thread; setChatMessage on the main thread;
// showName on the main thread or, as the manager remakes its avatars, a
// loader thread.
// Each takes the object's mutex() (update runs inside render's); the
// avatar manager calls them with its own mutex held (manager, then object).

#include <memory>
#include <optional>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <yaml-cpp/yaml.h>

#include "objects/StandardObject.h"
#include "objects/labels/FrameLabels.h"
#include "objects/labels/LazyLabel.h"

class btRigidBody;

namespace zkobjects {

class TextObject;

class AvatarObject : public StandardObject {
public:
    static constexpr double kChatMilliseconds = 30000.0;
    static constexpr int kNameAlignment = 1; // left
    static constexpr int kChatAlignment = 0; // centred
    static constexpr const char* kDefaultModel = "../avatars/cy.rwx";

    // definition: the avatar's map in the avatar list (any other node reads
    // as an empty definition). Asks for the name label (nothing rasterised).
    AvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                 StandardObjectServices* services);
    ~AvatarObject() override;

    // The model's download (as every model object); the labels load
    // themselves when they are drawn.
    void load(bool select) override;
    // The model (or the placeholder, turned to the viewer) at the object's
    // place, turned about y only; then update().
    void render() override;
    // Draws the model when in the frustum (one look at the object for both);
    // whether it was. One that was puts its labels on `labels` as one block
    // (his name and his words), asking for their textures, for the frame's
    // 2D pass to draw as renderName would.
    bool renderInView(const zkmath::Frustum& frustum, FrameLabels& labels);
    // Moves the labels with the object and ends an expired chat bubble.
    glm::vec3 update() override;
    // Ask the processor for what renderInView reads, ahead of its turn, in
    // two steps: the object's own state, then (once that is in) its name
    // label's, which the object points to.
    void prefetchForFrame() const;
    void prefetchLabelForFrame() const;
    // A local click: tells the world server (remote clicks are ignored).
    void activated(const glm::vec3& hitPoint, const EventOrigin& origin) override;
    // Moves the collision body to the object's place and rotation.
    void updateRigidBody() override;
    // The model arrived (loader thread): offsets from its box; the body is
    // made always present and not solid.
    void loadedMesh() override;
    // The speed filter of animated avatars; nothing here.
    virtual void setPositionFilterEnabled(bool /*enabled*/) {}

    // Frame thread: position is the avatar's feet, yaw and pitch in degrees
    // (the pitch does not turn the model). The avatar stays there, also when
    // its model arrives afterwards, until placed again.
    void setAvatarPosition(const glm::vec3& position, float yaw, float pitch);
    // Shows the line over the avatar for 30 s ("/me" lines as "* text *"),
    // replacing the one shown.
    void setChatMessage(const std::string& text, bool action);
    // Frame thread, 2D projection set: the name label and the chat bubble
    // as one block on its plate (first asking for the textures of what they
    // are to show).
    void renderName();
    // The label shows the name so (as zk::ShownNames decides; made with
    // zk::shownName of the name); a new label replaces it when it differs.
    void showName(const std::string& shown);
    std::string shownName() const;
    // The chat line showing (or to show once drawn), until it expires.
    std::optional<std::string> chatLine() const;

    int sessionId() const { return sessionId_; }
    const std::string& avatarName() const { return avatarName_; }
    float avatarOffsetY() const;
    float textOffsetY() const;
    // The labels drawn now (null until their textures are in).
    std::shared_ptr<TextObject> nameLabel() const;
    std::shared_ptr<TextObject> chatBubble() const;
    // The collision body, read under the object's lock (picking).
    btRigidBody* collisionObject() const;

protected:
    // Frame thread, mutex() held, before the model draws.
    virtual void beforeRenderLocked() {}
    // An extra turn of the model about x, in degrees.
    virtual double modelPitchDegrees() const { return 0.0; }

private:
    // Returns the name label it placed (null until its texture is in).
    std::shared_ptr<TextObject> renderLocked();
    void renderNameLocked();
    // The name label given and the chat bubble while it shows, their
    // textures asked for first.
    void addLabelsLocked(FrameLabels& labels, std::shared_ptr<TextObject> name);
    void computeOffsetsLocked();
    // Stands the model on the feet last given, on its current offset.
    void placeLocked();
    // Returns the name label placed (null until its texture is in).
    std::shared_ptr<TextObject> updateLabelsLocked(const glm::dvec3& where);
    void updateRigidBodyLocked();

    const int sessionId_;
    const std::string avatarName_;
    std::string shownName_;
    LazyLabel nameLabel_;
    LazyLabel chatBubble_;
    // The name label the last frame placed, only ever prefetched (frame
    // thread; it may be gone since).
    const TextObject* nameHint_ = nullptr;
    // Where and how the model was last turned, and its matrix for that.
    struct Placement {
        glm::dvec3 where{0.0};
        float turn = 0.0f;
        double pitch = 0.0;
        bool operator==(const Placement&) const = default;
    };
    std::optional<Placement> placement_;
    glm::dmat4 placedMatrix_{1.0};
    double chatExpiry_ = 0.0; // 0: no chat line
    // What the definition gives; the offsets are worked out afresh from
    // these and the model's box whenever a model arrives.
    std::optional<float> givenAvatarOffsetY_;
    std::optional<float> givenTextOffsetY_;
    float avatarOffsetY_ = 0.0f;
    float textOffsetY_ = 0.0f;
    // The record's rotation as Euler angles in degrees (y = 180 - yaw).
    glm::vec3 euler_{0.0f};
    // Where the avatar's feet were last put: a model that arrives later
    // stands him there on its own offset (he may not be placed again).
    std::optional<glm::vec3> feet_;
};

} // namespace zkobjects
