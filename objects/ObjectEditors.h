#pragma once
// The building tools' property editors as world objects see them: the
// properties window (one per front end) shows one editor at a time, objects
// fill the editor of their kind and read the user's edits back. The front
// end implements and owns these; the world logic only calls them through
// raw pointers and never touches a window itself.
//
// Threads: main thread only; no operation may block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "objects/BuildInputHandler.h"

namespace zkobjects {
struct PathObjectPoint;
class TerrainObject;
} // namespace zkobjects

namespace zk {

// Declared with the object it edits (objects/emitters): a front end may
// have none.
class IParticleEmitterObjectEditor;

// Which editor the properties window shows. Objects name one for a single
// selection and one for several (none when their kind has no multi editor).
enum ObjectEditorType : int {
    OBJECT_EDITOR_NONE = 0,
    OBJECT_EDITOR_BASE = 1,
    OBJECT_EDITOR_STANDARD = 2,
    OBJECT_EDITOR_PARTICLE_EMITTER = 3,
    OBJECT_EDITOR_TERRAIN = 4,
    OBJECT_EDITOR_PATH = 5,
    OBJECT_EDITOR_MULTI_GENERIC = 6,
    OBJECT_EDITOR_MULTI_STANDARD = 7,
};

// The base of every editor: an object's data text, type, owner and time.
// Every operation has a harmless default so that an editor shows only what
// it has room for.
class IBaseObjectEditor {
public:
    virtual ~IBaseObjectEditor() = default;
    // The object data text as edited.
    virtual std::string getData() const { return {}; }
    virtual void setData(const std::string& /*data*/) {}
    virtual void setObjectType(int /*type*/) {}
    // The owner's user id; the name follows when the universe answers, as
    // the session shows it (zk::ShownNames: its number a badge).
    virtual void setOwner(int /*owner*/) {}
    virtual void setOwnerName(const std::string& /*name*/) {}
    virtual void setBuildDate(std::int64_t /*secondsSince1970*/) {}
    // Whether the edited content is acceptable.
    virtual bool validate() const { return true; }
    // Clears the editor before several objects fill it.
    virtual void reset() {}
};

// Several objects of different kinds.
class IMultiGenericObjectEditor : public IBaseObjectEditor {
public:
    virtual void setObjectCount(int count) = 0;
};

class IStandardObjectEditor : public IBaseObjectEditor {
public:
    // The editor's way back to the object for live position and rotation
    // edits.
    class Callbacks {
    public:
        virtual ~Callbacks() = default;
        virtual void setPosition(double x, double y, double z) = 0;
        // The rotation quaternion.
        virtual void setRotation(double x, double y, double z, double w) = 0;
    };

    virtual std::string getModel() const = 0;
    virtual std::string getAction() const = 0;
    virtual std::string getDescription() const = 0;
    virtual void setModel(const std::string& model) = 0;
    virtual void setAction(const std::string& action) = 0;
    virtual void setDescription(const std::string& description) = 0;
    virtual void setPosition(double x, double y, double z) = 0;
    // The object's rotation quaternion.
    virtual void setRotation(double x, double y, double z, double w) = 0;
    // The editor takes the callbacks; one that shows no position or rotation
    // may simply drop them.
    virtual void setCallbackHandler(std::unique_ptr<Callbacks> callbacks) = 0;
};

// Several standard objects: model, description and action apply to all of
// them only where the user asked for it.
class IMultiStandardObjectEditor : public IStandardObjectEditor {
public:
    // Several objects have no one position or rotation.
    void setPosition(double, double, double) override {}
    void setRotation(double, double, double, double) override {}
    void setCallbackHandler(std::unique_ptr<Callbacks>) override {}

    virtual void setObjectCount(int count) = 0;
    virtual bool getModelEnabled() const = 0;
    virtual bool getDescriptionEnabled() const = 0;
    virtual bool getActionEnabled() const = 0;
};

class IPathObjectEditor : public IBaseObjectEditor {
public:
    // Where the editor's point edits go (the path's build input handler).
    // The editor does not own it and never deletes through it.
    class Callbacks {
    public:
        // -1 selects no point.
        virtual void selectPoint(int index) = 0;
        // Points stay in time order; returns the point's new index.
        virtual int setPointTimestamp(int index, double time) = 0;
        virtual void setPointPosition(int index, double x, double y, double z) = 0;
        // Rotation quaternion.
        virtual void setPointRotation(int index, double x, double y, double z, double w) = 0;
        // A default point (time 0, origin, identity rotation); the path is
        // left unchanged.
        virtual zkobjects::PathObjectPoint insertPoint(int index) = 0;

    protected:
        ~Callbacks() = default;
    };

    virtual void setName(const std::string& name) = 0;
    virtual std::string getName() const = 0;
    // Shows a copy of the points.
    virtual void setPoints(zkobjects::PathObjectPoint* first, std::size_t count) = 0;
    // Marks a point without reporting it back.
    virtual void selectPoint(std::size_t index) = 0;
    virtual void setCallbackHandler(Callbacks* callbacks) = 0;
};

// The terrain: the values of one selected cell.
class ITerrainObjectEditor : public IBaseObjectEditor {
public:
    virtual double getHeight() const = 0;
    virtual int getTexture() const = 0;
    virtual int getRotation() const = 0;
    virtual bool getVisible() const = 0;
    virtual void set(double height, int texture, int rotation, bool visible) = 0;
    // The terrain being edited.
    virtual void attach(std::shared_ptr<zkobjects::TerrainObject>& terrain) = 0;
};

// The properties window. The typed getters return their editor whatever
// editor is shown (null when the window has none of that kind); callers
// that must only act on the shown editor compare getEditorType() first.
class IObjectProperties {
public:
    virtual ~IObjectProperties() = default;
    // Shows the editor of that type and makes it the current one.
    virtual void setEditor(ObjectEditorType type) = 0;
    virtual ObjectEditorType getEditorType() const = 0;
    // The editor chosen by the last setEditor; null for none.
    virtual IBaseObjectEditor* getCurrentEditor() const = 0;
    virtual IBaseObjectEditor* getBaseObjectEditor() const = 0;
    virtual IStandardObjectEditor* getStandardObjectEditor() const = 0;
    virtual ITerrainObjectEditor* getTerrainObjectEditor() const = 0;
    virtual IPathObjectEditor* getPathObjectEditor() const = 0;
    virtual IMultiGenericObjectEditor* getMultiGenericObjectEditor() const = 0;
    virtual IMultiStandardObjectEditor* getMultiStandardObjectEditor() const = 0;
    // Null when the front end has none; an emitter then fills the base
    // object editor.
    virtual IParticleEmitterObjectEditor* getParticleEmitterObjectEditor() const = 0;
};

} // namespace zk
