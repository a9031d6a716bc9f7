// A properties window for tests: it shows whatever editor the test plugs
// in and remembers the editor type it was last asked to show.
// Threads: main thread (like the building tools).
#pragma once

#include <vector>

#include "objects/ObjectEditors.h"

namespace zktest {

class ObjectPropertiesDouble : public zk::IObjectProperties {
public:
    void setEditor(zk::ObjectEditorType type) override
    {
        type_ = type;
        shown.push_back(type);
    }
    zk::ObjectEditorType getEditorType() const override { return type_; }
    zk::IBaseObjectEditor* getCurrentEditor() const override
    {
        switch (type_) {
        case zk::OBJECT_EDITOR_BASE:
            return base;
        case zk::OBJECT_EDITOR_STANDARD:
            return standard;
        case zk::OBJECT_EDITOR_PARTICLE_EMITTER:
            return nullptr;
        case zk::OBJECT_EDITOR_TERRAIN:
            return terrain;
        case zk::OBJECT_EDITOR_PATH:
            return path;
        case zk::OBJECT_EDITOR_MULTI_GENERIC:
            return multiGeneric;
        case zk::OBJECT_EDITOR_MULTI_STANDARD:
            return multiStandard;
        case zk::OBJECT_EDITOR_NONE:
            break;
        }
        return nullptr;
    }
    zk::IBaseObjectEditor* getBaseObjectEditor() const override { return base; }
    zk::IStandardObjectEditor* getStandardObjectEditor() const override { return standard; }
    zk::ITerrainObjectEditor* getTerrainObjectEditor() const override { return terrain; }
    zk::IPathObjectEditor* getPathObjectEditor() const override { return path; }
    zk::IMultiGenericObjectEditor* getMultiGenericObjectEditor() const override { return multiGeneric; }
    zk::IMultiStandardObjectEditor* getMultiStandardObjectEditor() const override { return multiStandard; }
    zk::IParticleEmitterObjectEditor* getParticleEmitterObjectEditor() const override { return particles; }

    // Shows a type without recording it (a test's starting state).
    void show(zk::ObjectEditorType type) { type_ = type; }

    zk::IBaseObjectEditor* base = nullptr;
    zk::IStandardObjectEditor* standard = nullptr;
    zk::ITerrainObjectEditor* terrain = nullptr;
    zk::IPathObjectEditor* path = nullptr;
    zk::IMultiGenericObjectEditor* multiGeneric = nullptr;
    zk::IMultiStandardObjectEditor* multiStandard = nullptr;
    zk::IParticleEmitterObjectEditor* particles = nullptr;
    // Every type setEditor was called with, in order.
    std::vector<zk::ObjectEditorType> shown;

private:
    zk::ObjectEditorType type_ = zk::OBJECT_EDITOR_NONE;
};

} // namespace zktest
