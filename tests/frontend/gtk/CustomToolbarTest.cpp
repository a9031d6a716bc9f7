// The customisable toolbar under the test display: the saved layout text
// read and written, unknown and repeated items dropped, the customising
// dialog driven through its buttons (add, remove, move, default set, done
// and cancel), the layout saved in the preferences file and read back by a
// new toolbar, and the dialog opened from the toolbar's context menu.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"
#include "frontend/gtk/CustomToolbar.h"
#include "tests/frontend/gtk/DisplayTest.h"
#include "tests/frontend/gtk/ToolkitMessages.h"

using namespace zkfrontend;
using Ids = std::vector<std::string>;

namespace {

// A preferences file of the test's own (final: destroyed through its own type).
struct Preferences final : ConfigFile {
    using ConfigFile::ConfigFile;
};

const char* const kKey = "testToolbar";

TEST(CustomToolbarRules, LayoutTextRoundTrips)
{
    const std::pair<std::string, Ids> rows[] = {
        {"", {}},
        {"Copy", {"Copy"}},
        {"Copy,Rotate left,Flexible Space,Object Type", {"Copy", "Rotate left", "Flexible Space", "Object Type"}},
        {"Space,Space", {"Space", "Space"}},
    };
    for (const auto& [text, ids] : rows) {
        EXPECT_EQ(CustomToolbar::parseLayout(text), ids) << text;
        EXPECT_EQ(CustomToolbar::formatLayout(ids), text);
    }
    // Empty names between commas survive the split; cleaning drops them.
    EXPECT_EQ(CustomToolbar::parseLayout("a,,b,"), (Ids{"a", "", "b", ""}));
}

class CustomToolbarTest : public zktest::DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        if (IsSkipped())
            return;
        const char* root = std::getenv("QUELORA_TEST_TMP");
        folder_ = std::string(root && *root ? root : "/tmp") + "/toolbar-" + std::to_string(getpid());
        zk::paths::createFolders(folder_, 0700);
        file_ = folder_ + "/prefs";
        std::remove(file_.c_str());
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        toolbar_ = GTK_TOOLBAR(gtk_toolbar_new());
        gtk_toolbar_set_style(toolbar_, GTK_TOOLBAR_TEXT);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(toolbar_));
    }

    void TearDown() override
    {
        bar_.reset();
        if (window_)
            gtk_widget_destroy(window_);
        settle();
    }

    // A toolbar of three items on the preferences; the default set is "A, flexible space, C".
    CustomToolbar& make(ConfigFile* preferences)
    {
        std::vector<CustomToolbar::Item> items;
        for (const char* id : {"A", "B", "C"}) {
            GtkToolItem* item = gtk_tool_button_new(nullptr, id);
            items.push_back({id, item});
        }
        bar_ = std::make_unique<CustomToolbar>(toolbar_, kKey, std::move(items),
                                               Ids{"A", CustomToolbar::kFlexibleSpace, "C", "Unknown"}, preferences);
        return *bar_;
    }

    // What the toolbar shows: labels, "|" for a drawn separator, "_" for a
    // space and "<>" for a flexible one.
    Ids shown() const
    {
        Ids ids;
        for (int i = 0; i < gtk_toolbar_get_n_items(toolbar_); ++i) {
            GtkToolItem* item = gtk_toolbar_get_nth_item(toolbar_, i);
            if (GTK_IS_TOOL_BUTTON(item))
                ids.emplace_back(gtk_tool_button_get_label(GTK_TOOL_BUTTON(item)));
            else if (gtk_separator_tool_item_get_draw(GTK_SEPARATOR_TOOL_ITEM(item)))
                ids.emplace_back("|");
            else
                ids.emplace_back(gtk_tool_item_get_expand(item) ? "<>" : "_");
        }
        return ids;
    }

    static void select(GtkTreeView* list, int row)
    {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_selection_select_path(gtk_tree_view_get_selection(list), path);
        gtk_tree_path_free(path);
    }

    static int rowOf(const Ids& ids, const std::string& id)
    {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return static_cast<int>(i);
        return -1;
    }

    std::string folder_;
    std::string file_;
    GtkWidget* window_ = nullptr;
    GtkToolbar* toolbar_ = nullptr;
    std::unique_ptr<CustomToolbar> bar_;
};

TEST_F(CustomToolbarTest, DefaultSetUntilALayoutIsSaved)
{
    CustomToolbar& bar = make(nullptr);
    EXPECT_EQ(bar.defaults(), (Ids{"A", "Flexible Space", "C"})) << "unknown items are dropped";
    EXPECT_EQ(shown(), (Ids{"A", "<>", "C"}));
    EXPECT_EQ(bar.allowed(), (Ids{"A", "B", "C", "Separator", "Space", "Flexible Space", "Customise"}));
    struct Row {
        const char* name;
        Ids asked;
        Ids kept;
        Ids shows;
    };
    const Row rows[] = {
        {"spacers repeat",
         {"Separator", "A", "Space", "Space", "B"},
         {"Separator", "A", "Space", "Space", "B"},
         {"|", "A", "_", "_", "B"}},
        {"an item shows once",
         {"C", "A", "C", "Customise", "Customise"},
         {"C", "A", "Customise"},
         {"C", "A", "Customise"}},
        {"unknown names are dropped", {"Z", "", "B"}, {"B"}, {"B"}},
        {"an empty toolbar", {}, {}, {}},
    };
    for (const Row& row : rows) {
        bar.setLayout(row.asked);
        EXPECT_EQ(bar.layout(), row.kept) << row.name;
        EXPECT_EQ(shown(), row.shows) << row.name;
    }
}

TEST_F(CustomToolbarTest, TheDialogArrangesTheItemsAndTheLayoutIsSaved)
{
    {
        Preferences preferences(file_);
        CustomToolbar& bar = make(&preferences);
        int changes = 0;
        bar.setChanged([&] { ++changes; });
        bar.customise();
        ToolbarCustomiseDialog* dialog = bar.dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->chosen(), (Ids{"A", "Flexible Space", "C"}));
        EXPECT_EQ(dialog->available(), (Ids{"B", "Separator", "Space", "Flexible Space", "Customise"}))
            << "items on the toolbar leave the offer, spacers stay";
        // A button works only while it is offered.
        auto press = [&](ToolbarCustomiseDialog::Button button) {
            EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(dialog->button(button)))) << button;
            gtk_button_clicked(dialog->button(button));
        };
        auto offered = [&](ToolbarCustomiseDialog::Button button) {
            return gtk_widget_get_sensitive(GTK_WIDGET(dialog->button(button))) != FALSE;
        };
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(dialog->availableList()));
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(dialog->toolbarList()));
        EXPECT_FALSE(offered(ToolbarCustomiseDialog::Add)) << "nothing chosen to add";
        EXPECT_FALSE(offered(ToolbarCustomiseDialog::Remove));
        EXPECT_FALSE(offered(ToolbarCustomiseDialog::MoveUp));
        EXPECT_TRUE(offered(ToolbarCustomiseDialog::UseDefaults));

        // B added after A, then moved to the end; the flexible space removed.
        select(dialog->toolbarList(), 0);
        select(dialog->availableList(), rowOf(dialog->available(), "B"));
        press(ToolbarCustomiseDialog::Add);
        EXPECT_EQ(dialog->chosen(), (Ids{"A", "B", "Flexible Space", "C"}));
        EXPECT_EQ(rowOf(dialog->available(), "B"), -1);
        press(ToolbarCustomiseDialog::MoveDown);
        press(ToolbarCustomiseDialog::MoveDown);
        EXPECT_EQ(dialog->chosen(), (Ids{"A", "Flexible Space", "C", "B"}));
        EXPECT_FALSE(offered(ToolbarCustomiseDialog::MoveDown)) << "the last item moves no further down";
        EXPECT_TRUE(offered(ToolbarCustomiseDialog::MoveUp));
        select(dialog->toolbarList(), 1);
        press(ToolbarCustomiseDialog::Remove);
        select(dialog->toolbarList(), 0);
        EXPECT_FALSE(offered(ToolbarCustomiseDialog::MoveUp)) << "the first item stays first";
        gtk_button_clicked(dialog->button(ToolbarCustomiseDialog::MoveUp)); // even when pressed
        select(dialog->availableList(), rowOf(dialog->available(), "Separator"));
        press(ToolbarCustomiseDialog::Add);
        EXPECT_EQ(dialog->chosen(), (Ids{"A", "Separator", "C", "B"}));
        // Nothing reaches the toolbar before "Done".
        EXPECT_EQ(shown(), (Ids{"A", "<>", "C"}));
        gtk_dialog_response(dialog->dialog(), GTK_RESPONSE_ACCEPT);
        EXPECT_EQ(bar.dialog(), nullptr);
        EXPECT_EQ(shown(), (Ids{"A", "|", "C", "B"}));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(preferences.getString(kKey, ""), "A,Separator,C,B");

        // Cancel forgets the changes; "Default Set" fills the defaults.
        bar.customise();
        dialog = bar.dialog();
        ASSERT_NE(dialog, nullptr);
        press(ToolbarCustomiseDialog::UseDefaults);
        EXPECT_EQ(dialog->chosen(), (Ids{"A", "Flexible Space", "C"}));
        gtk_dialog_response(dialog->dialog(), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(shown(), (Ids{"A", "|", "C", "B"}));
        EXPECT_EQ(changes, 1);
    }
    // Saved in the file at once: a new toolbar starts from it.
    std::ifstream saved(file_);
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(std::string(kKey) + "=A,Separator,C,B\n"), std::string::npos) << text;
    bar_.reset();
    Preferences again(file_);
    make(&again);
    EXPECT_EQ(shown(), (Ids{"A", "|", "C", "B"}));
    bar_.reset();
    // A saved layout naming items this toolbar no longer has keeps the rest.
    Preferences edited(file_);
    edited.setString(kKey, "Gone,C,,Space");
    make(&edited);
    EXPECT_EQ(shown(), (Ids{"C", "_"}));
}

TEST_F(CustomToolbarTest, TheContextMenuAndTheCustomiseItemOpenOneDialog)
{
    CustomToolbar& bar = make(nullptr);
    bar.setLayout({"A", CustomToolbar::kCustomise});
    gtk_widget_show_all(window_);
    settle();
    // Asked for by the menu key (no pointer, -1) and by a right click the
    // test makes without an event: the toolkit refuses no call.
    for (const int button : {-1, 3}) {
        const zktest::ToolkitMessages messages;
        gboolean handled = FALSE;
        g_signal_emit_by_name(toolbar_, "popup-context-menu", button < 0 ? -1 : 10, button < 0 ? -1 : 10, button,
                              &handled);
        EXPECT_TRUE(handled);
        EXPECT_EQ(messages.criticals(), std::vector<std::string>{}) << "button " << button;
    }
    GtkWidget* menu = nullptr;
    for (GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(toolbar_)); menus; menus = menus->next)
        menu = GTK_WIDGET(menus->data);
    ASSERT_NE(menu, nullptr);
    GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_EQ(g_list_length(entries), 1u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(entries->data)), "Customise Toolbar…");
    gtk_menu_item_activate(GTK_MENU_ITEM(entries->data));
    g_list_free(entries);
    gtk_menu_popdown(GTK_MENU(menu));
    ToolbarCustomiseDialog* dialog = bar.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(dialog->window()), GTK_WINDOW(window_));
    // The toolbar's own "Customise" item brings the same dialog forward.
    g_signal_emit_by_name(gtk_toolbar_get_nth_item(toolbar_, 1), "clicked");
    EXPECT_EQ(bar.dialog(), dialog);
    // The toolbar going first takes its open dialog along.
    bar_.reset();
    settle();
}

} // namespace
