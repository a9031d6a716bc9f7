#pragma once
// What the build window's editor controllers share: their interface file,
// byte strings shown in text widgets and given back unchanged, the owner
// and build date fields, and the number and date texts they show.
//
// Threads: main thread (GTK).

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace zkfrontend::editors {

// One GtkBuilder interface file of the resource folder's "ui" folder. A
// missing or broken file is reported on standard error and leaves the file
// unloaded (every object null), so the window works without that editor.
class UiFile {
public:
    explicit UiFile(const char* name);
    ~UiFile();
    UiFile(const UiFile&) = delete;
    UiFile& operator=(const UiFile&) = delete;

    bool loaded() const { return builder_ != nullptr; }
    GObject* object(const char* id) const;
    GtkWidget* widget(const char* id) const;

private:
    GtkBuilder* builder_ = nullptr;
};

// World objects carry byte strings that need not be UTF-8, while GTK shows
// only UTF-8. The text is shown with replacement characters where it is not
// valid, and reading back text the user left as shown gives the original
// bytes, so that opening an object in the editor never changes it. Text
// that holds bidirectional formatting shows held in an isolate
// (zk::isolatedText), not stripped of it, so that an edit keeps it: an
// edited text is read without that isolate (what was typed after its end,
// at the field's end, included), and without what is left of it when the
// user deleted one of its ends.
class ShownBytes {
public:
    // Remembers the bytes; returns the text to show.
    const std::string& show(const std::string& bytes);
    // The bytes behind the widget's current text.
    std::string read(const std::string& widgetText) const;

    // Valid UTF-8 without NUL characters: what GTK can show.
    static std::string displayable(const std::string& bytes);

private:
    std::string bytes_;
    std::string shown_;
    bool isolated_ = false; // shown_ holds the isolate
    // How many of the isolate's start and end characters the text inside it
    // holds of its own.
    std::size_t startsInside_ = 0;
    std::size_t endsInside_ = 0;
};

// A one-line entry holding an object's text.
class EntryText {
public:
    explicit EntryText(GtkEntry* entry = nullptr) : entry_(entry) {}
    void set(const std::string& bytes);
    std::string get() const;
    GtkEntry* entry() const { return entry_; }

private:
    GtkEntry* entry_;
    ShownBytes bytes_;
};

// A multi-line text view holding an object's text.
class ViewText {
public:
    explicit ViewText(GtkTextView* view = nullptr) : view_(view) {}
    void set(const std::string& bytes);
    std::string get() const;
    GtkTextView* view() const { return view_; }

private:
    GtkTextView* view_;
    ShownBytes bytes_;
};

// The owner name, owner id and build date labels of the single-object
// editors ("owner_name", "owner_id", "build_date" in their files). The
// owner's name comes as the session shows it (zk::ShownNames, with the
// owner's number where needed) and shows as zk::shownName keeps it.
class OwnerFields {
public:
    explicit OwnerFields(const UiFile& ui);
    void setOwner(int owner);
    void setOwnerName(const std::string& name);
    void setBuildDate(std::int64_t secondsSince1970);

    GtkLabel* ownerName() const { return ownerName_; }
    GtkLabel* ownerId() const { return ownerId_; }
    GtkLabel* buildDate() const { return buildDate_; }

private:
    GtkLabel* ownerName_;
    GtkLabel* ownerId_;
    GtkLabel* buildDate_;
};

// What every single-object editor forwards alike: the owner rows and, for
// the editors that show it, the object data text. `Interface` is the
// editor's interface; a shown object let go of keeps no owner name.
template <typename Interface>
class OwnerShowingEditor : public Interface {
public:
    explicit OwnerShowingEditor(OwnerFields& owner, ViewText* data = nullptr) : owner_(owner), data_(data) {}

    std::string getData() const override { return data_ ? data_->get() : Interface::getData(); }
    void setData(const std::string& data) override
    {
        if (data_)
            data_->set(data);
    }
    void setOwner(int owner) override { owner_.setOwner(owner); }
    void setOwnerName(const std::string& name) override { owner_.setOwnerName(name); }
    void setBuildDate(std::int64_t seconds) override { owner_.setBuildDate(seconds); }
    void reset() override { owner_.setOwnerName(""); }

private:
    OwnerFields& owner_;
    ViewText* data_;
};

// The date and time in the user's locale and time zone, long form (weekday,
// day, month and year, then the time with seconds); empty when the time is
// beyond what the calendar can show.
std::string buildDateText(std::int64_t secondsSince1970);

// A point coordinate or time as the path table shows it: three fraction
// digits, "." as the separator, no grouping.
std::string pointValueText(double value);

// Reads a number the user typed (surrounding blanks allowed, "." as the
// separator); false for anything else, an empty text or a value that is
// not finite.
bool parseNumber(const std::string& text, double* value);
// The same for a whole number within the int range.
bool parseInteger(const std::string& text, int* value);

// The count template of the multi editors with "%d" replaced by the number
// and "%%" by "%"; other text is kept as written.
std::string formatCount(const std::string& templateText, int count);

// The widget text of a label or entry as a string.
std::string labelText(GtkLabel* label);

} // namespace zkfrontend::editors
