// The build window's object editors driven through their real widgets under
// the test display: each editor filled through its interface and read back,
// the texts a user sees, the multi editors' count and apply boxes, the
// terrain editor's refusal of text that is not a number, and the path
// editor's point table with its callbacks.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/StringUtil.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/editors/BaseObjectEditorController.h"
#include "frontend/gtk/editors/EditorSupport.h"
#include "frontend/gtk/editors/MultiGenericObjectEditorController.h"
#include "frontend/gtk/editors/MultiStandardObjectEditorController.h"
#include "frontend/gtk/editors/PathObjectEditorController.h"
#include "frontend/gtk/editors/StandardObjectEditorController.h"
#include "frontend/gtk/editors/TerrainObjectEditorController.h"
#include "objects/PathObject.h"
#include "tests/frontend/gtk/DisplayTest.h"
#include "tests/frontend/gtk/UserEdits.h"

using namespace zkfrontend::editors;

namespace {

using zktest::editCell;
using zktest::typeInto;

using ObjectEditorsTest = zktest::DisplayTest;

// Both controllers live through the whole test, and later parts lean on what earlier ones left
// behind: the owner number 1234 and the data "edited" are checked again after the reset near the
// end.
TEST_F(ObjectEditorsTest, SingleObjectEditorsShowTheObjectAndGiveItBack)
{
    BaseObjectEditorController base;
    StandardObjectEditorController standard;
    ASSERT_NE(base.editorInterface(), nullptr);
    ASSERT_NE(standard.editorInterface(), nullptr);

    // The owner fields of both editors: what each call shows.
    struct OwnerCase {
        // Both pointers are borrowed from the two controllers above, which outlive the loop. Going
        // through the common base interface lets one body check both editors.
        zk::IBaseObjectEditor* editor;
        const OwnerFields* fields;
    };
    for (const OwnerCase& c :
         {OwnerCase{base.editorInterface(), &base.owner()}, OwnerCase{standard.editorInterface(), &standard.owner()}}) {
        c.editor->setOwner(1234);
        c.editor->setOwnerName("alice");
        // 365 days carry the date from 1 January 1970 to 1 January 1971, since 1970 was no leap
        // year, and 3661 seconds are one hour, one minute and one second. As 365 is 52 weeks and a
        // day, Thursday becomes Friday. The expected hour equals the one put in, so no time zone
        // offset may creep into the text.
        c.editor->setBuildDate(365 * 86400 + 3661);
        EXPECT_EQ(labelText(c.fields->ownerId()), "1234");
        EXPECT_EQ(labelText(c.fields->ownerName()), "alice");
        EXPECT_EQ(labelText(c.fields->buildDate()), "Friday 1 January 1971, 01:01:01");
        EXPECT_TRUE(c.editor->validate());
    }

    // Texts round trip, bytes that are not UTF-8 included: opening an
    // object must not change it.
    const std::vector<std::string> texts = {
        "", "box1.rwx", "two\nlines", "caf\xe9 \xff", std::string("a\0b", 3), "\xe2\x82\xac sign"};
    auto* s = standard.editorInterface();
    // GTK's text widgets hold UTF-8 only, so the bytes E9 and FF cannot be read back from the
    // widget and must be kept beside it. The text with the zero byte is built with its length, 3,
    // because the plain constructor would stop after "a".
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        base.editorInterface()->setData(text);
        s->setModel(text);
        // The suffixes make description and action differ from the model, so a getter that reads
        // the wrong field fails here.
        s->setDescription(text + "d");
        s->setAction(text + "a");
        EXPECT_EQ(base.editorInterface()->getData(), text);
        EXPECT_EQ(s->getModel(), text);
        EXPECT_EQ(s->getDescription(), text + "d");
        EXPECT_EQ(s->getAction(), text + "a");
    }
    // Shown with replacement characters; what the user types is taken.
    s->setModel("caf\xe9");
    // The lone byte E9 starts a sequence that is not finished, and shows as one U+FFFD, which is
    // EF BF BD in UTF-8.
    EXPECT_STREQ(gtk_entry_get_text(standard.model()), "caf\xef\xbf\xbd");
    // This writes to the widget behind the editor's back, as typing would. The getter must then
    // prefer the widget's text to the bytes remembered from setModel.
    gtk_entry_set_text(standard.model(), "cafe.rwx");
    EXPECT_EQ(s->getModel(), "cafe.rwx");
    typeInto(standard.action(), "create color red");
    EXPECT_EQ(s->getAction(), "create color red");
    typeInto(base.data(), "edited");
    EXPECT_EQ(base.editorInterface()->getData(), "edited");

    // reset empties only the owner name.
    s->setModel("m");
    s->setDescription("d");
    // Neither reset may touch the other fields: the model, the description, the data and the owner
    // number are compared below with what they held before.
    s->reset();
    base.editorInterface()->reset();
    EXPECT_EQ(labelText(standard.owner().ownerName()), "");
    EXPECT_EQ(labelText(base.owner().ownerName()), "");
    EXPECT_EQ(labelText(standard.owner().ownerId()), "1234");
    EXPECT_EQ(s->getModel(), "m");
    EXPECT_EQ(s->getDescription(), "d");
    EXPECT_EQ(base.editorInterface()->getData(), "edited");

    // Position, rotation and their callbacks are not shown: harmless.
    s->setPosition(1, 2, 3);
    s->setRotation(0, 0, 0, 1);
    s->setCallbackHandler(nullptr);
}

// An owner's name is another user's text: it comes shown as names show
// (the session's, with its number where needed), never reordered, in one
// line, what draws nothing as a mark, and its badges draw as badges.
TEST_F(ObjectEditorsTest, OwnerNamesShowAsNamesShow)
{
    BaseObjectEditorController base;
    StandardObjectEditorController standard;
    // Controls that draw nothing are spelled out by code point, so U+202E becomes the eight
    // visible characters "<U+202E>". The newline becomes "<U+000A>", which keeps the label to one
    // line, while a byte that is not UTF-8 becomes U+FFFD.
    const struct {
        const char* name;
        const char* shown;
    } rows[] = {
        {"\u202Enimda", "<U+202E>nimda"},
        {"ad\u200Bmin\u2060", "ad<U+200B>min<U+2060>"},
        {"\u2067alice\u2069\u200F", "<U+2067>alice<U+2069><U+200F>"},
        {"alice\nbob", "alice<U+000A>bob"},
        {"caf\xe9", "caf\uFFFD"},
    };
    for (const auto& row : rows) {
        // The name has already been through zk::shownName when the setter gets it, so the rows
        // check that function and the label together.
        base.editorInterface()->setOwnerName(zk::shownName(row.name));
        standard.editorInterface()->setOwnerName(zk::shownName(row.name));
        EXPECT_EQ(labelText(base.owner().ownerName()), row.shown) << row.shown;
        EXPECT_EQ(labelText(standard.owner().ownerName()), row.shown) << row.shown;
    }
    // A numbered name: its number in a badge, the label's text as it reads.
    const std::string numbered = zk::shownName("\u0430lice") + " " + zk::ShownNames::userNumber(102);
    base.editorInterface()->setOwnerName(numbered);
    EXPECT_EQ(labelText(base.owner().ownerName()), "\u0430lice (#102)");
    // The list belongs to the label and is not freed here. The iterator made from it belongs to
    // the test and is destroyed at the end.
    PangoAttrList* attributes = gtk_label_get_attributes(base.owner().ownerName());
    ASSERT_NE(attributes, nullptr);
    PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
    gint start = 0;
    gint end = 0;
    pango_attr_iterator_range(at, &start, &end);
    // A new iterator stands on the first range, the name, so its background has to be looked up
    // before the step to the next range.
    const bool boxedFirst = pango_attr_iterator_get(at, PANGO_ATTR_BACKGROUND) != nullptr;
    pango_attr_iterator_next(at);
    pango_attr_iterator_range(at, &start, &end);
    const std::string plain = labelText(base.owner().ownerName());
    EXPECT_FALSE(boxedFirst) << "the name is no badge";
    EXPECT_NE(pango_attr_iterator_get(at, PANGO_ATTR_BACKGROUND), nullptr);
    // Pango ranges are byte offsets, which is what substr on a std::string needs. The name takes
    // six bytes and the space one, so the badge "(#102)" runs from 7 to 13.
    EXPECT_EQ(plain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), "(#102)");
    pango_attr_iterator_destroy(at);
}

// Texts with direction controls show held in an isolate, so that they
// reorder nothing around them, and come back exactly: as opened, and with
// what the user typed at the field's end.
TEST_F(ObjectEditorsTest, TextsWithDirectionControlsComeBackExactly)
{
    BaseObjectEditorController base;
    StandardObjectEditorController standard;
    auto* s = standard.editorInterface();
    auto* b = base.editorInterface();
    const auto appendToEntry = [](GtkEntry* entry, const char* typed) {
        // The insert position is counted in characters, and so is the entry's length; a byte
        // length would overshoot as soon as a control or an accented letter is in the field.
        gint at = gtk_entry_get_text_length(entry);
        gtk_editable_insert_text(GTK_EDITABLE(entry), typed, -1, &at);
    };
    const auto appendToView = [](GtkTextView* view, const char* typed) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_insert(buffer, &end, typed, -1);
    };
    // Deletes the field's first or last character, as Delete at its start or
    // Backspace at its end does.
    const auto eraseInEntry = [](GtkEntry* entry, bool last) {
        const gint length = gtk_entry_get_text_length(entry);
        // The range is half open and in characters. U+202E followed by "nimda" shows as eight
        // characters with its isolate, so the last one is [7, 8), the closing U+2069, and the
        // first is [0, 1), the opening U+2068.
        gtk_editable_delete_text(GTK_EDITABLE(entry), last ? length - 1 : 0, last ? length : 1);
    };
    const auto eraseInView = [](GtkTextView* view, bool last) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
        // A text view has no text length of its own; the buffer's character count gives the same
        // measure as the entry's length above.
        const gint length = gtk_text_buffer_get_char_count(buffer);
        GtkTextIter from;
        GtkTextIter to;
        gtk_text_buffer_get_iter_at_offset(buffer, &from, last ? length - 1 : 0);
        gtk_text_buffer_get_iter_at_offset(buffer, &to, last ? length : 1);
        gtk_text_buffer_delete(buffer, &from, &to);
    };
    // One field reduced to what a user and the build window do with it, so that the entry and the
    // three text views can share the loops below.
    struct Field {
        const char* what;
        std::function<void(const std::string&)> set;
        std::function<std::string()> get;
        std::function<void(const char*)> append;
        std::function<void(bool)> erase;
    };
    // The functions capture the editors, the controllers and the helpers by reference, so this
    // table must not outlive the test's locals.
    const Field fields[] = {
        {"model", [&](const std::string& t) { s->setModel(t); }, [&] { return s->getModel(); },
         [&](const char* typed) { appendToEntry(standard.model(), typed); },
         [&](bool last) { eraseInEntry(standard.model(), last); }},
        {"description", [&](const std::string& t) { s->setDescription(t); }, [&] { return s->getDescription(); },
         [&](const char* typed) { appendToView(standard.description(), typed); },
         [&](bool last) { eraseInView(standard.description(), last); }},
        {"action", [&](const std::string& t) { s->setAction(t); }, [&] { return s->getAction(); },
         [&](const char* typed) { appendToView(standard.action(), typed); },
         [&](bool last) { eraseInView(standard.action(), last); }},
        {"data", [&](const std::string& t) { b->setData(t); }, [&] { return b->getData(); },
         [&](const char* typed) { appendToView(base.data(), typed); },
         [&](bool last) { eraseInView(base.data(), last); }},
    };
    // The list mixes overrides, marks and isolates, among them a text that is already isolated,
    // one whose isolate characters stand in the wrong order, one with bytes that are not UTF-8,
    // and a plain name with no control at all.
    const std::vector<std::string> texts = {
        "\u202Enimda.rwx",       "create sign \u202Eolleh",      "a\u200Fb\u200E",
        "\u2067sign\u2069 text", "\u2068already isolated\u2069", "\u2069\u2068",
        "two\n\u202Elines",      "caf\xe9 \u202D\xff",           "plain.rwx",
    };
    for (const Field& field : fields) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(field.what) + " " + zk::escapeString(text));
            field.set(text);
            EXPECT_EQ(field.get(), text) << "as opened";
            field.append("x");
            // Once the user has typed, the original bytes can no longer be given back, so the
            // expected text is the displayable form: E9 and FF come back as U+FFFD. The "x" lands
            // behind the closing isolate character, and the getter still has to leave both isolate
            // characters out.
            EXPECT_EQ(field.get(), ShownBytes::displayable(text) + "x") << "typed at the end";
            // Deleting an end of the (invisible) isolate around the text
            // leaves the text as it was, none of its own characters lost.
            if (ShownBytes().show(text) != ShownBytes::displayable(text)) {
                for (const bool last : {false, true}) {
                    // The text is set afresh for each end, because the previous pass has already
                    // deleted the other one.
                    field.set(text);
                    field.erase(last);
                    EXPECT_EQ(field.get(), ShownBytes::displayable(text))
                        << (last ? "its end" : "its start") << " deleted";
                }
            }
        }
    }
    // Shown isolated: the override inside ends with the field's text.
    s->setModel("\u202Enimda");
    // The closing U+2069 also ends the override inside the isolate, so the direction change cannot
    // reach past the field.
    EXPECT_STREQ(gtk_entry_get_text(standard.model()), "\u2068\u202Enimda\u2069");
}

TEST_F(ObjectEditorsTest, CountTemplates)
{
    struct Row {
        const char* templateText;
        int count;
        const char* shown;
    };
    // Of the percent signs, "%d" takes the count and "%%" becomes a single sign, so "100%% of %d"
    // with 7 reads "100% of 7". Other sequences and a lone sign at the end stay as written. A
    // template therefore cannot go straight to printf, which would look for arguments to "%s" and
    // "%n" that were not passed.
    const Row rows[] = {
        {"%d objects selected", 4, "4 objects selected"},
        {"%d objects selected", 0, "0 objects selected"},
        {"100%% of %d", 7, "100% of 7"},
        {"no number", 3, "no number"},
        {"%s and %n stay, %d counts", 2, "%s and %n stay, 2 counts"},
        {"trailing %", 1, "trailing %"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(formatCount(row.templateText, row.count), row.shown) << row.templateText;

    MultiGenericObjectEditorController generic;
    MultiStandardObjectEditorController standard;
    ASSERT_NE(generic.editorInterface(), nullptr);
    ASSERT_NE(standard.editorInterface(), nullptr);
    // This is the template of the first rows above, so a count of 4 must give the same text in the
    // label.
    EXPECT_EQ(generic.templateText(), "%d objects selected");
    generic.editorInterface()->setObjectCount(4);
    standard.editorInterface()->setObjectCount(12);
    EXPECT_EQ(labelText(generic.label()), "4 objects selected");
    EXPECT_EQ(labelText(standard.label()), "12 objects selected");
}

TEST_F(ObjectEditorsTest, MultiStandardEditorAppliesOnlyTickedTexts)
{
    MultiStandardObjectEditorController controller;
    auto* editor = controller.editorInterface();
    ASSERT_NE(editor, nullptr);
    editor->setModel("tree1.rwx");
    editor->setDescription("a tree");
    editor->setAction("create solid off");
    EXPECT_EQ(editor->getModel(), "tree1.rwx");
    EXPECT_EQ(editor->getDescription(), "a tree");
    EXPECT_EQ(editor->getAction(), "create solid off");

    // The user ticks boxes by clicking them; reset clears all three.
    struct Row {
        GtkToggleButton* box;
        // A pointer to a const member function, called as (editor->*enabled)(), pairs each box
        // with the getter that has to follow it.
        bool (zk::IMultiStandardObjectEditor::*enabled)() const;
    };
    const Row rows[] = {
        {controller.modelEnabled(), &zk::IMultiStandardObjectEditor::getModelEnabled},
        {controller.descriptionEnabled(), &zk::IMultiStandardObjectEditor::getDescriptionEnabled},
        {controller.actionEnabled(), &zk::IMultiStandardObjectEditor::getActionEnabled},
    };
    for (const Row& row : rows) {
        // The three texts were set above, so this also shows that filling a field does not tick
        // its box.
        EXPECT_FALSE((editor->*row.enabled)());
        // A click on a toggle button flips its state and runs its handlers, as a user's click
        // does.
        gtk_button_clicked(GTK_BUTTON(row.box));
        EXPECT_TRUE((editor->*row.enabled)());
    }
    // Each box stands for its own text only.
    gtk_button_clicked(GTK_BUTTON(controller.descriptionEnabled()));
    EXPECT_TRUE(editor->getModelEnabled());
    EXPECT_FALSE(editor->getDescriptionEnabled());
    EXPECT_TRUE(editor->getActionEnabled());
    // The reset starts from that mixed state, so a version that merely flipped the boxes would
    // leave the description ticked.
    editor->reset();
    for (const Row& row : rows)
        EXPECT_FALSE((editor->*row.enabled)());
    // Position, rotation and callbacks do nothing here.
    editor->setPosition(1, 2, 3);
    editor->setCallbackHandler(nullptr);
}

TEST_F(ObjectEditorsTest, TerrainEditorValidatesWhatTheUserTyped)
{
    TerrainObjectEditorController controller;
    auto* editor = controller.editorInterface();
    ASSERT_NE(editor, nullptr);
    // These values are also the fallback for the rows below: a field whose text is refused reads
    // as what was set here.
    editor->set(1.25, 7, 3, true);
    EXPECT_STREQ(gtk_entry_get_text(controller.height()), "1.25");
    EXPECT_DOUBLE_EQ(editor->getHeight(), 1.25);
    EXPECT_EQ(editor->getTexture(), 7);
    EXPECT_EQ(editor->getRotation(), 3);
    EXPECT_TRUE(editor->getVisible());
    EXPECT_TRUE(editor->validate());

    // The read values are what the getters return even when validate says no, and each field falls
    // back by itself. With "2", "12x" and "3" the height is taken as 2.0 while the texture stays
    // 7.
    struct Row {
        const char* height;
        const char* texture;
        const char* rotation;
        bool valid;
        double readHeight;
        int readTexture;
        int readRotation;
    };
    // Blanks around a number are allowed. "1e999" is beyond a double and "99999999999" beyond an
    // int, so both are refused, as is a decimal comma. The fallback is the value from set and not
    // the last good text: "abc" reads 1.25 although the row before it read 3.0.
    const Row rows[] = {
        {"-2.5", "12", "1", true, -2.5, 12, 1}, {" 3 ", "0", "0", true, 3.0, 0, 0},
        {"abc", "7", "3", false, 1.25, 7, 3}, // not a number: the terrain's value stays
        {"", "7", "3", false, 1.25, 7, 3},      {"1e999", "7", "3", false, 1.25, 7, 3},
        {"nan", "7", "3", false, 1.25, 7, 3},   {"1,5", "7", "3", false, 1.25, 7, 3},
        {"2", "12x", "3", false, 2.0, 7, 3},    {"2", "7", "99999999999", false, 2.0, 7, 3},
        {"2", "7", "2.5", false, 2.0, 7, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.height) + "|" + row.texture + "|" + row.rotation);
        // The three entries are rewritten for each row, so no text from the row before can decide
        // the result.
        gtk_entry_set_text(controller.height(), row.height);
        gtk_entry_set_text(controller.texture(), row.texture);
        gtk_entry_set_text(controller.rotation(), row.rotation);
        EXPECT_EQ(editor->validate(), row.valid);
        EXPECT_DOUBLE_EQ(editor->getHeight(), row.readHeight);
        EXPECT_EQ(editor->getTexture(), row.readTexture);
        EXPECT_EQ(editor->getRotation(), row.readRotation);
    }
    // The box was ticked by the true passed to set, so one click clears it.
    gtk_button_clicked(GTK_BUTTON(controller.visible()));
    EXPECT_FALSE(editor->getVisible());
}

// The path's build input handler as the editor sees it.
class RecordingPathCallbacks final : public zk::IPathObjectEditor::Callbacks {
public:
    // Calls are kept as text in one list, so a single comparison checks which calls came, in what
    // order and with which values.
    void selectPoint(int index) override { calls.push_back("select " + std::to_string(index)); }
    // The return value tells the editor which row the point has after its time changed. The
    // recorder sorts nothing itself, so a test must set timestampIndex before it edits a time.
    int setPointTimestamp(int index, double time) override
    {
        calls.push_back("time " + std::to_string(index) + " " + zkfrontend::editors::pointValueText(time));
        return timestampIndex;
    }
    // The three coordinates arrive together even when one cell was edited, so the log also shows
    // that the other two were passed on unchanged.
    void setPointPosition(int index, double x, double y, double z) override
    {
        calls.push_back("position " + std::to_string(index) + " " + pointValueText(x) + " " + pointValueText(y) + " " +
                        pointValueText(z));
    }
    void setPointRotation(int index, double, double, double, double) override
    {
        calls.push_back("rotation " + std::to_string(index));
    }
    // Not recorded: a call would leave no trace in the list.
    zkobjects::PathObjectPoint insertPoint(int) override { return {}; }

    std::vector<std::string> calls;
    int timestampIndex = 0;
};

// The times rise from row to row, as the order of the table expects. The coordinates are picked
// for their rounding to three digits: 1234.5678 shows as 1234.568 and 0.0005 as 0.001.
std::vector<zkobjects::PathObjectPoint> threePoints()
{
    std::vector<zkobjects::PathObjectPoint> points(3);
    points[0].timeOffset = 0.0f;
    points[0].position = {0.0, 0.0, 0.0};
    points[1].timeOffset = 1.5f;
    points[1].position = {2.0, -0.25, 10.0};
    points[2].timeOffset = 4.0f;
    points[2].position = {-1.0, 1234.5678, 0.0005};
    return points;
}

TEST_F(ObjectEditorsTest, PathEditorTableShowsPointsAndReportsEdits)
{
    using C = PathObjectEditorController;
    PathObjectEditorController controller;
    auto* editor = controller.editorInterface();
    ASSERT_NE(editor, nullptr);
    // The recorder is destroyed before the controller, being declared after it. The handler is set
    // back to null further down, before that happens.
    RecordingPathCallbacks callbacks;
    editor->setCallbackHandler(&callbacks);
    // Edits are reported while the editor is shown; the part with setShown(false) below checks the
    // other case.
    controller.setShown(true);
    int returnedFocus = 0;
    controller.setReturnFocus([&] { ++returnedFocus; });

    auto points = threePoints();
    editor->setPoints(points.data(), points.size());
    editor->setName("tour");
    EXPECT_EQ(editor->getName(), "tour");

    // Three fraction digits, "." and no grouping.
    struct Cell {
        int row;
        C::Column column;
        const char* text;
    };
    const Cell shown[] = {
        {1, C::kTime, "1.500"}, {1, C::kX, "2.000"}, {1, C::kY, "-0.250"},   {1, C::kZ, "10.000"},
        {2, C::kY, "1234.568"}, {2, C::kZ, "0.001"}, {0, C::kTime, "0.000"},
    };
    for (const Cell& cell : shown)
        EXPECT_EQ(controller.cellText(cell.row, cell.column), cell.text) << cell.row << "/" << cell.column;
    EXPECT_TRUE(callbacks.calls.empty()) << "filling the table reports nothing";

    // The editor's own selection is not reported; the user's is.
    editor->selectPoint(1);
    EXPECT_EQ(controller.selectedRow(), 1);
    // With three rows there is no row 99. The selection is cleared instead of staying on row 1.
    editor->selectPoint(99);
    EXPECT_EQ(controller.selectedRow(), -1);
    EXPECT_TRUE(callbacks.calls.empty());
    // The index list ends with -1, so this path names row 2. Selecting through GTK's own selection
    // object stands for the user's click, unlike selectPoint above.
    GtkTreePath* path = gtk_tree_path_new_from_indices(2, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(controller.table()), path);
    // The selection does not take the path over, so the test frees it.
    gtk_tree_path_free(path);
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(controller.table()));
    EXPECT_EQ(callbacks.calls, (std::vector<std::string>{"select 2", "select -1"}));
    callbacks.calls.clear();

    // Cell edits through the table's renderers.
    struct Edit {
        // An empty list of calls means that nothing may be reported, and shownAfter is then the
        // text the cell had before.
        int row;
        C::Column column;
        const char* text;
        std::vector<std::string> calls;
        const char* shownAfter;
    };
    // The rows build on each other. The first changes y of row 2, and its call carries the stored
    // x and z, -1.000 and 0.001. The second changes x of row 1 to -7.25, and the refused edits
    // after it must leave that row's z at 10.000. A row that does not exist reads as an empty
    // text.
    const Edit edits[] = {
        {2, C::kY, "3", {"position 2 -1.000 3.000 0.001"}, "3.000"},
        {1, C::kX, " -7.25 ", {"position 1 -7.250 -0.250 10.000"}, "-7.250"},
        {1, C::kZ, "abc", {}, "10.000"}, // not a number: refused
        {1, C::kZ, "1,5", {}, "10.000"},
        {1, C::kZ, "inf", {}, "10.000"},
        {7, C::kZ, "1", {}, ""},                          // no such row
        {1, C::kTime, "2.25", {"time 1 2.250"}, "2.250"}, // stays in place
    };
    // The one time edit in the list is on row 1, so this answer means that the point keeps its
    // place.
    callbacks.timestampIndex = 1;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.text);
        editCell(controller.table(), edit.row, edit.column, edit.text);
        EXPECT_EQ(callbacks.calls, edit.calls);
        EXPECT_EQ(controller.cellText(edit.row, edit.column), edit.shownAfter);
        callbacks.calls.clear();
    }
    // The edit has reached the points themselves and not just the text of the cell.
    EXPECT_DOUBLE_EQ(controller.points()[2].position.y, 3.0);

    // A new time the path sorts elsewhere moves the row with it, quietly.
    callbacks.timestampIndex = 0;
    editCell(controller.table(), 2, C::kTime, "-1");
    EXPECT_EQ(callbacks.calls, (std::vector<std::string>{"time 2 -1.000"}));
    EXPECT_EQ(controller.cellText(0, C::kTime), "-1.000");
    EXPECT_EQ(controller.cellText(0, C::kY), "3.000");
    EXPECT_EQ(controller.cellText(1, C::kTime), "0.000");
    EXPECT_EQ(controller.selectedRow(), 0);
    callbacks.calls.clear();

    // Next and previous stay within the table and hand the keys back.
    GtkButton* next = nullptr;
    GtkButton* previous = nullptr;
    {
        // The buttons are the editor's own; found by label.
        GtkWidget* view = controller.view();
        // A depth-first walk with its own stack visits the container's widgets, so the test does
        // not depend on how the buttons are nested.
        std::vector<GtkWidget*> stack{view};
        while (!stack.empty()) {
            GtkWidget* w = stack.back();
            stack.pop_back();
            // A button without label text returns null, which must not reach the std::string
            // below.
            if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w))) {
                const std::string label = gtk_button_get_label(GTK_BUTTON(w));
                if (label == "Next Point")
                    next = GTK_BUTTON(w);
                if (label == "Previous Point")
                    previous = GTK_BUTTON(w);
            }
            if (GTK_IS_CONTAINER(w)) {
                // The list is a fresh copy that the caller frees, while the widgets in it still
                // belong to their container.
                GList* children = gtk_container_get_children(GTK_CONTAINER(w));
                for (GList* c = children; c; c = c->next)
                    stack.push_back(GTK_WIDGET(c->data));
                g_list_free(children);
            }
        }
    }
    ASSERT_NE(next, nullptr);
    ASSERT_NE(previous, nullptr);
    // Row 0 is still selected from the time edit. The four clicks give 0, 1, 2 and 2: a click at
    // either end reports the row it stays on, and it returns the focus too, hence the count of
    // four.
    gtk_button_clicked(previous); // at the first row already
    gtk_button_clicked(next);
    gtk_button_clicked(next);
    gtk_button_clicked(next); // past the last row: stays
    EXPECT_EQ(callbacks.calls, (std::vector<std::string>{"select 0", "select 1", "select 2", "select 2"}));
    EXPECT_EQ(controller.selectedRow(), 2);
    EXPECT_EQ(returnedFocus, 4);
    callbacks.calls.clear();

    // Hidden, or without callbacks, the edits stay in the editor.
    controller.setShown(false);
    // The cell takes the new value although nothing is reported, and the same goes for the edit
    // without a handler below; both are read back at the end of this part.
    editCell(controller.table(), 0, C::kX, "5");
    gtk_button_clicked(previous);
    controller.setShown(true);
    // A null handler is accepted, and edits have to work without one even while the editor is
    // shown.
    editor->setCallbackHandler(nullptr);
    editCell(controller.table(), 0, C::kZ, "6");
    EXPECT_TRUE(callbacks.calls.empty());
    EXPECT_EQ(controller.cellText(0, C::kX), "5.000");
    EXPECT_EQ(controller.cellText(0, C::kZ), "6.000");

    // An empty path: the buttons do nothing.
    editor->setPoints(nullptr, 0);
    gtk_button_clicked(next);
    EXPECT_EQ(controller.selectedRow(), -1);

    // Base fields.
    editor->setData("d\xff");
    EXPECT_EQ(editor->getData(), "d\xff");
    editor->setOwnerName("bob");
    editor->reset();
    EXPECT_EQ(labelText(controller.owner().ownerName()), "");
}

TEST_F(ObjectEditorsTest, NumbersAndDates)
{
    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    // Hexadecimal is accepted, so "0x10" is 16. "1e400" is refused because it overflows a double,
    // and infinities and NaN are refused although they are common spellings for floating point
    // values.
    const Row rows[] = {{"1", true, 1.0},   {" -0.5\t", true, -0.5}, {"1e3", true, 1000.0}, {"", false, 0},
                        {"  ", false, 0},   {"1.5x", false, 0},      {"0x10", true, 16.0},  {"1e400", false, 0},
                        {"-inf", false, 0}, {"NaN", false, 0}};
    for (const Row& row : rows) {
        double value = 0.0;
        EXPECT_EQ(parseNumber(row.text, &value), row.ok) << row.text;
        // After a refusal only the return value counts; what is left in the variable is not
        // checked.
        if (row.ok) {
            EXPECT_DOUBLE_EQ(value, row.value) << row.text;
        }
    }
    struct IntegerRow {
        const char* text;
        bool ok;
        int value;
    };
    // The largest int passes and the numbers one beyond either limit are refused instead of
    // wrapping round. The row of twenty nines does not fit 64 bits either, so overflow must be
    // caught there as well. Blanks are allowed at the ends but not between digits.
    const IntegerRow integers[] = {{"12", true, 12},
                                   {" -3\t", true, -3},
                                   {"2147483647", true, 2147483647},
                                   {"2147483648", false, 0},
                                   {"-2147483649", false, 0},
                                   {"99999999999999999999", false, 0},
                                   {"1.5", false, 0},
                                   {"", false, 0},
                                   {"7 7", false, 0}};
    for (const IntegerRow& row : integers) {
        int value = 0;
        EXPECT_EQ(parseInteger(row.text, &value), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
    EXPECT_EQ(pointValueText(-0.25), "-0.250");
    // Large values keep the fixed form with three digits and do not switch to an exponent.
    EXPECT_EQ(pointValueText(1e6), "1000000.000");
    EXPECT_EQ(buildDateText(0), "Thursday 1 January 1970, 00:00:00");
    // The year of such a time does not fit the int that struct tm keeps it in, so the expected
    // result is an empty text instead of a made-up date.
    EXPECT_EQ(buildDateText(INT64_MAX), "");
}

} // namespace
