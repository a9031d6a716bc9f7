/*
 * Connects the standard object form to zk::IStandardObjectEditor. The nested Editor holds no text
 * itself: its getters and setters pass straight through to the controller's field wrappers, and
 * OwnerShowingEditor is handed owner_ for the rest.
 */
#include "frontend/gtk/editors/StandardObjectEditorController.h"

namespace zkfrontend::editors {

class StandardObjectEditorController::Editor final : public OwnerShowingEditor<zk::IStandardObjectEditor> {
public:
    explicit Editor(StandardObjectEditorController& controller)
        : OwnerShowingEditor(controller.owner_), controller_(controller)
    {
    }

    std::string getModel() const override { return controller_.model_.get(); }
    std::string getAction() const override { return controller_.action_.get(); }
    std::string getDescription() const override { return controller_.description_.get(); }
    void setModel(const std::string& model) override { controller_.model_.set(model); }
    void setAction(const std::string& action) override { controller_.action_.set(action); }
    void setDescription(const std::string& description) override { controller_.description_.set(description); }
    // Position and rotation are not shown; the callbacks are dropped.
    void setPosition(double, double, double) override {}
    void setRotation(double, double, double, double) override {}
    void setCallbackHandler(std::unique_ptr<Callbacks>) override {}

private:
    // The controller owns this Editor through editor_, so the reference lives as long as it is
    // needed.
    StandardObjectEditorController& controller_;
};

StandardObjectEditorController::StandardObjectEditorController()
    : EditorView(kUiFile), model_(GTK_ENTRY(ui_.widget("model"))),
      description_(GTK_TEXT_VIEW(ui_.widget("description"))), action_(GTK_TEXT_VIEW(ui_.widget("action"))), owner_(ui_)
{
    // When the form did not load, editor_ stays null and editorInterface() returns null, so
    // callers must check it.
    if (loaded())
        editor_ = std::make_unique<Editor>(*this);
}

// Defined here because deleting editor_ needs the complete Editor type, which the header only
// declares.
StandardObjectEditorController::~StandardObjectEditorController() = default;

zk::IStandardObjectEditor* StandardObjectEditorController::editorInterface() const
{
    return editor_.get();
}

} // namespace zkfrontend::editors
