/*
 * Switches the properties window between its editors and tells the building tools which one is in
 * use. setEditor() settles the path editor's callbacks first, then picks the current editor, the
 * stack page and the title. The visible page's name is itself state: getEditorType() reads the
 * type back from it, so the callback step must run before the page changes. Editors and widgets
 * that were not supplied are passed over, and their getters answer null.
 */
#include "frontend/gtk/ObjectProperties.h"

#include <string>

#include "frontend/gtk/editors/BaseObjectEditorController.h"
#include "frontend/gtk/editors/MultiGenericObjectEditorController.h"
#include "frontend/gtk/editors/MultiStandardObjectEditorController.h"
#include "frontend/gtk/editors/PathObjectEditorController.h"
#include "frontend/gtk/editors/StandardObjectEditorController.h"
#include "frontend/gtk/editors/TerrainObjectEditorController.h"

namespace zkfrontend {

ObjectProperties::ObjectProperties(const Parts& parts) : parts_(parts) {}

const char* ObjectProperties::typeTitle(zk::ObjectEditorType type)
{
    switch (type) {
    case zk::OBJECT_EDITOR_STANDARD:
    case zk::OBJECT_EDITOR_MULTI_STANDARD:
        return "3D Model";
    case zk::OBJECT_EDITOR_TERRAIN:
        return "Terrain";
    case zk::OBJECT_EDITOR_PATH:
        return "Path";
    case zk::OBJECT_EDITOR_MULTI_GENERIC:
        return "Multiple";
    case zk::OBJECT_EDITOR_NONE:
        // Nothing selected: the button's own name, as the toolbar shows it.
        return kNoSelectionTitle;
    // Both kinds leave the switch for "Unknown". With no default label, a compiler can warn when a
    // new editor type is not handled here.
    case zk::OBJECT_EDITOR_BASE:
    case zk::OBJECT_EDITOR_PARTICLE_EMITTER:
        break;
    }
    return "Unknown";
}

void ObjectProperties::showPage(zk::ObjectEditorType page)
{
    if (parts_.stack)
        gtk_stack_set_visible_child_name(parts_.stack, std::to_string(static_cast<int>(page)).c_str());
}

// Decides whether the path editor may go on using its registered callbacks. Path, none, path keeps
// them, because the first step out found the path page showing. Standard, none, path drops them
// unless they are fresh, since their handler may be deleted.
void ObjectProperties::followPathCallbacks(zk::ObjectEditorType type)
{
    editors::PathObjectEditorController* path = parts_.path;
    if (!path)
        return;
    if (type == zk::OBJECT_EDITOR_NONE) {
        // The callbacks are left alone until the next type is known. A second call with no
        // selection finds the empty page and clears the flag.
        pathShownBeforeUpdate_ = getEditorType() == zk::OBJECT_EDITOR_PATH;
    } else if (type == zk::OBJECT_EDITOR_PATH) {
        if (path->callbacksFresh() || pathShownBeforeUpdate_)
            path->keepCallbacks();
        else
            path->dropCallbacks();
        // The flag serves one update only; left set, it would vouch for callbacks in a later one.
        pathShownBeforeUpdate_ = false;
    } else {
        path->dropCallbacks();
        pathShownBeforeUpdate_ = false;
    }
    path->setShown(type == zk::OBJECT_EDITOR_PATH);
}

void ObjectProperties::setEditor(zk::ObjectEditorType type)
{
    followPathCallbacks(type);
    // Cleared first so that no selection, or an editor that was not supplied, leaves no current
    // editor behind.
    current_ = nullptr;
    zk::ObjectEditorType page = type;
    switch (type) {
    case zk::OBJECT_EDITOR_NONE:
        break;
    case zk::OBJECT_EDITOR_STANDARD:
        current_ = getStandardObjectEditor();
        break;
    case zk::OBJECT_EDITOR_TERRAIN:
        current_ = getTerrainObjectEditor();
        break;
    case zk::OBJECT_EDITOR_PATH:
        current_ = getPathObjectEditor();
        break;
    case zk::OBJECT_EDITOR_MULTI_GENERIC:
        current_ = getMultiGenericObjectEditor();
        break;
    case zk::OBJECT_EDITOR_MULTI_STANDARD:
        current_ = getMultiStandardObjectEditor();
        break;
    case zk::OBJECT_EDITOR_BASE:
    case zk::OBJECT_EDITOR_PARTICLE_EMITTER:
    default:
        // No emitter editor here: an emitter fills the base object editor.
        page = zk::OBJECT_EDITOR_BASE;
        current_ = getBaseObjectEditor();
        break;
    }
    // The page and the title can differ: an emitter opens the base page, yet its title comes from
    // its own type. getEditorType() then reports the base type, not the emitter.
    showPage(page);
    if (parts_.typeTitle)
        gtk_label_set_text(parts_.typeTitle, typeTitle(type));
}

zk::ObjectEditorType ObjectProperties::getEditorType() const
{
    const char* name = parts_.stack ? gtk_stack_get_visible_child_name(parts_.stack) : nullptr;
    // Only one-digit page names are read, so "4" gives type 4 while "12", an empty name or a word
    // gives no selection. A type numbered 10 or more would need this parsing widened.
    if (!name || !g_ascii_isdigit(name[0]) || name[1])
        return zk::OBJECT_EDITOR_NONE;
    return static_cast<zk::ObjectEditorType>(name[0] - '0');
}

zk::IBaseObjectEditor* ObjectProperties::getBaseObjectEditor() const
{
    return parts_.base ? parts_.base->editorInterface() : nullptr;
}

zk::IStandardObjectEditor* ObjectProperties::getStandardObjectEditor() const
{
    return parts_.standard ? parts_.standard->editorInterface() : nullptr;
}

zk::ITerrainObjectEditor* ObjectProperties::getTerrainObjectEditor() const
{
    return parts_.terrain ? parts_.terrain->editorInterface() : nullptr;
}

zk::IPathObjectEditor* ObjectProperties::getPathObjectEditor() const
{
    return parts_.path ? parts_.path->editorInterface() : nullptr;
}

zk::IMultiGenericObjectEditor* ObjectProperties::getMultiGenericObjectEditor() const
{
    return parts_.multiGeneric ? parts_.multiGeneric->editorInterface() : nullptr;
}

zk::IMultiStandardObjectEditor* ObjectProperties::getMultiStandardObjectEditor() const
{
    return parts_.multiStandard ? parts_.multiStandard->editorInterface() : nullptr;
}

} // namespace zkfrontend
