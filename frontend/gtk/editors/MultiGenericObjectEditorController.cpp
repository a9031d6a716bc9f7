/*
 * Shows a count in a label whose initial text serves as the template. That text is read once at
 * construction, so each new count fills in the original "%d" and not the text last shown.
 */
#include "frontend/gtk/editors/MultiGenericObjectEditorController.h"

namespace zkfrontend::editors {

class MultiGenericObjectEditorController::Editor final : public zk::IMultiGenericObjectEditor {
public:
    explicit Editor(MultiGenericObjectEditorController& controller) : controller_(controller) {}

    void setObjectCount(int count) override
    {
        if (controller_.label_)
            gtk_label_set_text(controller_.label_, formatCount(controller_.templateText_, count).c_str());
    }

private:
    MultiGenericObjectEditorController& controller_;
};

MultiGenericObjectEditorController::MultiGenericObjectEditorController()
    : EditorView(kUiFile), label_(GTK_LABEL(ui_.widget("label"))), templateText_(labelText(label_))
{
    // Without a loaded view no editor is made, and editorInterface() returns null.
    if (loaded())
        editor_ = std::make_unique<Editor>(*this);
}

MultiGenericObjectEditorController::~MultiGenericObjectEditorController() = default;

zk::IMultiGenericObjectEditor* MultiGenericObjectEditorController::editorInterface() const
{
    return editor_.get();
}

} // namespace zkfrontend::editors
