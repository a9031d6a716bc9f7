#pragma once
// The build window's properties window as the building tools see it
// (zk::IObjectProperties): it shows one of the editors in the window's
// stack, whose pages are named after the editor types, and names the
// shown kind in the window's "Object Type" button.
//
// No selection shows the empty page (type 0): several plain objects (whose
// kind has no multi editor) then fill and read back no editor, so one
// object's data never reaches the others. A particle emitter, which has no
// editor here, is shown in the base object editor (type 1).
//
// The path editor's callbacks belong to a build input handler that the
// building tools delete without a word. Every window update runs
// setEditor(0) and then the selection's type; the callbacks stay usable
// only when they were registered just before (a new handler) or the path
// editor was shown before the update (the same handler still editing).
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include "objects/ObjectEditors.h"

namespace zkfrontend {

namespace editors {
class BaseObjectEditorController;
class StandardObjectEditorController;
class TerrainObjectEditorController;
class PathObjectEditorController;
class MultiGenericObjectEditorController;
class MultiStandardObjectEditorController;
} // namespace editors

class ObjectProperties final : public zk::IObjectProperties {
public:
    // The editors and widgets belong to the build window and outlive this.
    struct Parts {
        GtkStack* stack = nullptr;
        GtkLabel* typeTitle = nullptr;
        editors::BaseObjectEditorController* base = nullptr;
        editors::StandardObjectEditorController* standard = nullptr;
        editors::TerrainObjectEditorController* terrain = nullptr;
        editors::PathObjectEditorController* path = nullptr;
        editors::MultiGenericObjectEditorController* multiGeneric = nullptr;
        editors::MultiStandardObjectEditorController* multiStandard = nullptr;
    };

    explicit ObjectProperties(const Parts& parts);

    void setEditor(zk::ObjectEditorType type) override;
    zk::ObjectEditorType getEditorType() const override;
    zk::IBaseObjectEditor* getCurrentEditor() const override { return current_; }
    zk::IBaseObjectEditor* getBaseObjectEditor() const override;
    zk::IStandardObjectEditor* getStandardObjectEditor() const override;
    zk::ITerrainObjectEditor* getTerrainObjectEditor() const override;
    zk::IPathObjectEditor* getPathObjectEditor() const override;
    zk::IMultiGenericObjectEditor* getMultiGenericObjectEditor() const override;
    zk::IMultiStandardObjectEditor* getMultiStandardObjectEditor() const override;
    zk::IParticleEmitterObjectEditor* getParticleEmitterObjectEditor() const override { return nullptr; }

    // The "Object Type" button's text for an editor type; with no selection
    // (type 0, the empty page) the button's own name.
    static const char* typeTitle(zk::ObjectEditorType type);
    static constexpr const char* kNoSelectionTitle = "Object Type";

private:
    void showPage(zk::ObjectEditorType page);
    void followPathCallbacks(zk::ObjectEditorType type);

    Parts parts_;
    zk::IBaseObjectEditor* current_ = nullptr;
    // The path editor was shown when the last update began (setEditor(0)).
    bool pathShownBeforeUpdate_ = false;
};

} // namespace zkfrontend
