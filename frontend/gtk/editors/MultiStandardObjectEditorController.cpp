/*
 * Connects the multi-object editor interface to one entry, two text views, three tick boxes and a
 * count label. The nested Editor keeps no state but a reference to its controller, so each getter
 * reads what the widgets hold at that moment. The constructor looks the widgets up by id and
 * creates the Editor only when the view was loaded; otherwise editorInterface() returns null.
 */
#include "frontend/gtk/editors/MultiStandardObjectEditorController.h"

namespace zkfrontend::editors {

namespace {

// A box missing from the interface file counts as not ticked.
bool isOn(GtkToggleButton* box)
{
    return box && gtk_toggle_button_get_active(box);
}

void turnOff(GtkToggleButton* box)
{
    if (box)
        gtk_toggle_button_set_active(box, FALSE);
}

} // namespace

class MultiStandardObjectEditorController::Editor final : public zk::IMultiStandardObjectEditor {
public:
    explicit Editor(MultiStandardObjectEditorController& controller) : controller_(controller) {}

    void reset() override
    {
        // Only the boxes are cleared; the three texts stay as they are until their setters run.
        turnOff(controller_.modelEnabled_);
        turnOff(controller_.descriptionEnabled_);
        turnOff(controller_.actionEnabled_);
    }

    std::string getModel() const override { return controller_.model_.get(); }
    std::string getAction() const override { return controller_.action_.get(); }
    std::string getDescription() const override { return controller_.description_.get(); }
    void setModel(const std::string& model) override { controller_.model_.set(model); }
    void setAction(const std::string& action) override { controller_.action_.set(action); }
    void setDescription(const std::string& description) override { controller_.description_.set(description); }

    void setObjectCount(int count) override
    {
        if (controller_.label_)
            gtk_label_set_text(controller_.label_, formatCount(controller_.templateText_, count).c_str());
    }
    bool getModelEnabled() const override { return isOn(controller_.modelEnabled_); }
    bool getDescriptionEnabled() const override { return isOn(controller_.descriptionEnabled_); }
    bool getActionEnabled() const override { return isOn(controller_.actionEnabled_); }

private:
    MultiStandardObjectEditorController& controller_;
};

// templateText_ is read through label_, so label_ must stay declared before it in the class:
// members are initialised in declaration order, whatever the order of this list.
MultiStandardObjectEditorController::MultiStandardObjectEditorController()
    : EditorView(kUiFile), model_(GTK_ENTRY(ui_.widget("model"))),
      description_(GTK_TEXT_VIEW(ui_.widget("description"))), action_(GTK_TEXT_VIEW(ui_.widget("action"))),
      label_(GTK_LABEL(ui_.widget("label"))), modelEnabled_(GTK_TOGGLE_BUTTON(ui_.widget("model_enabled"))),
      descriptionEnabled_(GTK_TOGGLE_BUTTON(ui_.widget("description_enabled"))),
      actionEnabled_(GTK_TOGGLE_BUTTON(ui_.widget("action_enabled"))), templateText_(labelText(label_))
{
    if (loaded())
        editor_ = std::make_unique<Editor>(*this);
}

MultiStandardObjectEditorController::~MultiStandardObjectEditorController() = default;

zk::IMultiStandardObjectEditor* MultiStandardObjectEditorController::editorInterface() const
{
    return editor_.get();
}

} // namespace zkfrontend::editors
