#pragma once
// The building tools' property editors as world objects see them: the
// properties window hands out one editor per kind, and objects fill it and
// read the user's edits back. The front end implements these; objects only
// call them.
//
// Threads: main thread (the building tools).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zkobjects {
struct PathObjectPoint;
}

namespace zk {

// Declared with the objects they edit (objects/emitters, objects/terrain).
class IParticleEmitterObjectEditor;
class ITerrainObjectEditor;

enum ObjectEditorType : int {
    OBJECT_EDITOR_NONE = 0,
    OBJECT_EDITOR_BASE = 1,
    OBJECT_EDITOR_STANDARD = 2,
    OBJECT_EDITOR_PARTICLE_EMITTER = 3,
    OBJECT_EDITOR_TERRAIN = 4,
    OBJECT_EDITOR_PATH = 5,
    OBJECT_EDITOR_MULTI_STANDARD = 7,
};

class IBaseObjectEditor {
public:
    virtual ~IBaseObjectEditor() = default;
    virtual std::string getData() = 0;
    virtual void setData(const std::string& data) = 0;
    virtual void setObjectType(int type) = 0;
    virtual void setOwner(int owner) = 0;
    virtual void setBuildDate(std::int64_t secondsSince1970) = 0;
};

class IStandardObjectEditor {
public:
    // Called by the editor when the user edits the position or rotation.
    class Callbacks {
    public:
        virtual ~Callbacks() = default;
        virtual void setPosition(double x, double y, double z) = 0;
        virtual void setRotation(double x, double y, double z, double w) = 0;
    };

    virtual ~IStandardObjectEditor() = default;
    virtual std::string getModel() = 0;
    virtual std::string getAction() = 0;
    virtual std::string getDescription() = 0;
    virtual void setModel(const std::string& model) = 0;
    virtual void setAction(const std::string& action) = 0;
    virtual void setDescription(const std::string& description) = 0;
    virtual void setOwner(int owner) = 0;
    virtual void setBuildDate(std::int64_t secondsSince1970) = 0;
    virtual void setPosition(double x, double y, double z) = 0;
    virtual void setRotation(double x, double y, double z, double w) = 0;
    // The editor owns the callbacks.
    virtual void setCallbackHandler(std::unique_ptr<Callbacks> callbacks) = 0;
};

class IMultiStandardObjectEditor : public IStandardObjectEditor {
public:
    virtual bool getModelEnabled() = 0;
    virtual bool getDescriptionEnabled() = 0;
    virtual bool getActionEnabled() = 0;
};

class IPathObjectEditor {
public:
    virtual ~IPathObjectEditor() = default;
    virtual void setName(const std::string& name) = 0;
    virtual std::string getName() const = 0;
    virtual void setPoints(zkobjects::PathObjectPoint* points, size_t count) = 0;
    virtual void setOwner(int owner) = 0;
    virtual void setBuildDate(std::int64_t secondsSince1970) = 0;
    virtual void setData(const std::string& data) = 0;
    virtual void setObjectType(int type) = 0;
};

class IObjectProperties {
public:
    virtual ~IObjectProperties() = default;
    virtual int getEditorType() const = 0;
    // Null when the window has no editor of that kind.
    virtual IBaseObjectEditor* getBaseObjectEditor() = 0;
    virtual IStandardObjectEditor* getStandardObjectEditor() = 0;
    virtual IMultiStandardObjectEditor* getMultiStandardObjectEditor() = 0;
    virtual IPathObjectEditor* getPathObjectEditor() { return nullptr; }
    virtual ITerrainObjectEditor* getTerrainObjectEditor() { return nullptr; }
    virtual IParticleEmitterObjectEditor* getParticleEmitterObjectEditor() { return nullptr; }
};

// The building tools' input handler for one selected object kind.
class BuildInputHandler {
public:
    virtual ~BuildInputHandler() = default;
};

} // namespace zk
