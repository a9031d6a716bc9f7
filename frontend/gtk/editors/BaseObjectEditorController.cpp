#include "frontend/gtk/editors/BaseObjectEditorController.h"

namespace zkfrontend::editors {

class BaseObjectEditorController::Editor final : public zk::IBaseObjectEditor {
public:
    explicit Editor(BaseObjectEditorController& controller) : controller_(controller) {}

    std::string getData() const override { return controller_.data_.get(); }
    void setData(const std::string& data) override { controller_.data_.set(data); }
    void setOwner(int owner) override { controller_.owner_.setOwner(owner); }
    void setOwnerName(const std::string& name) override { controller_.owner_.setOwnerName(name); }
    void setBuildDate(std::int64_t seconds) override { controller_.owner_.setBuildDate(seconds); }
    void reset() override { controller_.owner_.setOwnerName(""); }

private:
    BaseObjectEditorController& controller_;
};

BaseObjectEditorController::BaseObjectEditorController()
    : EditorView(kUiFile), data_(GTK_TEXT_VIEW(ui_.widget("data"))), owner_(ui_)
{
    if (loaded())
        editor_ = std::make_unique<Editor>(*this);
}

BaseObjectEditorController::~BaseObjectEditorController() = default;

zk::IBaseObjectEditor* BaseObjectEditorController::editorInterface() const
{
    return editor_.get();
}

} // namespace zkfrontend::editors
