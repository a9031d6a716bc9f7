#pragma once
// A toolbar the user arranges: which of its allowed items show, in which
// order, with separators and spaces between them. GTK 3 toolbars cannot be
// customised by themselves, so a small dialog of ours ("Customise Toolbar")
// does it; it opens from the toolbar's context menu or from its "Customise"
// item. The layout is kept in the preferences under the toolbar's key, as
// the item identifiers joined by commas, saved at once when it changes and
// read back when the toolbar is made; an absent key gives the default set.
//
// Threads: main thread only.

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

class ConfigFile;

namespace zkfrontend {

class ToolbarCustomiseDialog;

class CustomToolbar {
public:
    // The standard items every toolbar allows besides its own; all but
    // "Customise" may appear more than once.
    static constexpr const char* kSeparator = "Separator";
    static constexpr const char* kSpace = "Space";
    static constexpr const char* kFlexibleSpace = "Flexible Space";
    static constexpr const char* kCustomise = "Customise";
    static constexpr char kListSeparator = ',';

    // One of the toolbar's own items. Its identifier is also the name the
    // dialog shows; it must hold no comma.
    struct Item {
        std::string id;
        GtkToolItem* widget = nullptr; // taken over (a floating one is sunk)
    };

    // Fills `toolbar` (emptied first) from the saved layout under `key`, or
    // `defaults`. `preferences` may be null: layouts then last only as long
    // as this object.
    CustomToolbar(GtkToolbar* toolbar, std::string key, std::vector<Item> items, std::vector<std::string> defaults,
                  ConfigFile* preferences);
    ~CustomToolbar();
    CustomToolbar(const CustomToolbar&) = delete;
    CustomToolbar& operator=(const CustomToolbar&) = delete;

    GtkToolbar* toolbar() const { return toolbar_; }
    const std::string& key() const { return key_; }
    const std::vector<std::string>& layout() const { return layout_; }
    const std::vector<std::string>& defaults() const { return defaults_; }
    // Every identifier the dialog offers: the toolbar's own items in their
    // order, then the standard ones.
    std::vector<std::string> allowed() const;
    // Shows `ids` (see cleaned) and saves the layout.
    void setLayout(const std::vector<std::string>& ids);
    // Called after every new layout.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // Opens the dialog over the toolbar's window; an open one is brought
    // to the front instead.
    void customise();
    // The open dialog, or null.
    ToolbarCustomiseDialog* dialog() const { return dialog_; }

    // `ids` with unknown identifiers dropped and every item that may not
    // repeat kept at its first place only.
    std::vector<std::string> cleaned(const std::vector<std::string>& ids) const;
    static bool repeatable(const std::string& id);
    static std::vector<std::string> parseLayout(const std::string& text);
    static std::string formatLayout(const std::vector<std::string>& ids);

private:
    GtkToolItem* makeItem(const std::string& id);
    void show();
    void save() const;

    GtkToolbar* toolbar_;
    std::string key_;
    std::vector<Item> items_; // one reference each, ours
    std::vector<std::string> defaults_;
    ConfigFile* preferences_;
    GtkToolItem* customiseItem_ = nullptr; // one reference, ours
    GtkWidget* contextMenu_ = nullptr;     // one reference, ours; attached to the toolbar
    std::vector<std::string> layout_;
    std::function<void()> changed_;
    ToolbarCustomiseDialog* dialog_ = nullptr; // owned by its window
};

// The dialog: the items still available on the left, the toolbar's items in
// order on the right, buttons to add, remove and move them and to go back to
// the default set. "Done" applies the list, "Cancel" forgets it.
class ToolbarCustomiseDialog {
public:
    enum Button { Add, Remove, MoveUp, MoveDown, UseDefaults };

    using Accepted = std::function<void(const std::vector<std::string>& layout)>;
    // The window owns the controller returned.
    static ToolbarCustomiseDialog& open(GtkWindow* parent, const CustomToolbar& toolbar, Accepted accepted);

    GtkWindow* window() const { return GTK_WINDOW(dialog_); }
    GtkDialog* dialog() const { return dialog_; }
    GtkTreeView* availableList() const { return available_; }
    GtkTreeView* toolbarList() const { return chosen_; }
    GtkButton* button(Button which) const { return buttons_[which]; }
    // The toolbar's items as the dialog shows them now.
    std::vector<std::string> chosen() const;
    std::vector<std::string> available() const;

private:
    struct Key {};

public:
    ToolbarCustomiseDialog(Key, const CustomToolbar& toolbar, Accepted accepted);

private:
    void fill(const std::vector<std::string>& chosen);
    void press(Button which);
    int selectedRow(GtkTreeView* list) const;
    void selectRow(GtkTreeView* list, int row);
    void updateButtons();

    std::vector<std::string> allowed_;
    std::vector<std::string> defaults_;
    Accepted accepted_;
    GtkDialog* dialog_ = nullptr;
    GtkListStore* availableStore_ = nullptr; // owned by its view
    GtkListStore* chosenStore_ = nullptr;    // owned by its view
    GtkTreeView* available_ = nullptr;
    GtkTreeView* chosen_ = nullptr;
    GtkButton* buttons_[UseDefaults + 1] = {};
};

} // namespace zkfrontend
