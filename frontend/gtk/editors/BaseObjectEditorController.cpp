/*
 * Ties the base object editor's widgets to the zk::IBaseObjectEditor interface, through an Editor
 * that is made only when the interface file has loaded.
 */
#include "frontend/gtk/editors/BaseObjectEditorController.h"

namespace zkfrontend::editors {

class BaseObjectEditorController::Editor final : public OwnerShowingEditor<zk::IBaseObjectEditor> {
public:
    explicit Editor(BaseObjectEditorController& controller) : OwnerShowingEditor(controller.owner_, &controller.data_)
    {
    }
};

BaseObjectEditorController::BaseObjectEditorController()
    : EditorView(kUiFile), data_(GTK_TEXT_VIEW(ui_.widget("data"))), owner_(ui_)
{
    if (loaded())
        editor_ = std::make_unique<Editor>(*this);
}

// Defined here because destroying editor_ needs the complete Editor type, which the header only
// declares.
BaseObjectEditorController::~BaseObjectEditorController() = default;

zk::IBaseObjectEditor* BaseObjectEditorController::editorInterface() const
{
    return editor_.get();
}

} // namespace zkfrontend::editors
