/*
 * Builds the preferences window from its interface file, fills it from the preferences, and writes
 * the fields back once when it closes. open() makes a controller, lets build() find the widgets
 * and connect the signals, gives the controller to the window and only then reads the stored
 * values. Both ways of closing, the user's and closeAll(), lead to commit(), which applies the
 * fields, saves the file and tells the owner. The committed_ flag keeps that to one run, and the
 * list of live controllers is what closeAll() walks.
 */
#include "frontend/gtk/PreferencesWindow.h"

#include <cmath>
#include <string>
#include <vector>

#include "frontend/gtk/SmallWindows/UiWindow.h"
#include "render/device/RendererChoice.h"

namespace zkfrontend {

namespace {

constexpr const char* kUiFile = "preferences.ui";

// Rounds to the nearest whole number, so 3.6 counts as 4. The labels and applyConfiguration() both
// read sliders through here, which keeps the number saved equal to the number shown.
int sliderValue(GtkRange* range)
{
    return static_cast<int>(std::lround(gtk_range_get_value(range)));
}

// The controllers alive, for closeAll().
std::vector<PreferencesWindow*>& liveWindows()
{
    // Plain pointers that own nothing: each constructor adds its controller and each destructor
    // takes it out again, also when build() failed.
    static std::vector<PreferencesWindow*> windows;
    return windows;
}

} // namespace

PreferencesWindow::PreferencesWindow(Key, ConfigFile& preferences, std::function<void()> changed)
    : preferences_(preferences), changed_(std::move(changed))
{
    liveWindows().push_back(this);
}

PreferencesWindow::~PreferencesWindow()
{
    std::erase(liveWindows(), this);
}

void PreferencesWindow::closeAll()
{
    // A copy: closing a window may finalise it, and its controller with it.
    const std::vector<PreferencesWindow*> open = liveWindows();
    for (PreferencesWindow* window : open)
        window->close();
}

// gtk_widget_destroy() sends no "delete-event", so the commit that handler would make is made
// here. It has to come before the destroy, because applyConfiguration() reads the widgets.
void PreferencesWindow::close()
{
    if (committed_ || !window_)
        return; // closed already: its window is on its way out
    commit();
    gtk_widget_destroy(GTK_WIDGET(window_));
}

PreferencesWindow* PreferencesWindow::open(ConfigFile& preferences, GtkWindow* parent, std::function<void()> changed)
{
    auto controller = std::make_unique<PreferencesWindow>(Key{}, preferences, std::move(changed));
    // On failure the unique_ptr still owns the controller and frees it on return; nothing has been
    // handed to the window yet.
    if (!controller->build())
        return nullptr;
    PreferencesWindow& kept = adoptByWindow(std::move(controller));
    if (parent)
        gtk_window_set_transient_for(kept.window_, parent);
    kept.readConfiguration(preferences);
    gtk_stack_set_visible_child_name(kept.tabs_, kGeneralTab);
    gtk_window_present(kept.window_);
    return &kept;
}

bool PreferencesWindow::build()
{
    const auto ui = UiFile::load(kUiFile);
    if (!ui)
        return false;
    window_ = GTK_WINDOW(ui->widget("preferences_window"));
    tabs_ = GTK_STACK(ui->widget("tabs"));
    startWorld_ = GTK_ENTRY(ui->widget("start_world"));
    renderer_ = GTK_COMBO_BOX(ui->widget("renderer"));
    anisotropy_ = GTK_RANGE(ui->widget("anisotropy"));
    anisotropyLabel_ = GTK_LABEL(ui->widget("anisotropy_value"));
    antiAlias_ = GTK_TOGGLE_BUTTON(ui->widget("anti_alias"));
    sound_ = GTK_TOGGLE_BUTTON(ui->widget("sound"));
    volume_ = GTK_RANGE(ui->widget("volume"));
    volumeLabel_ = GTK_LABEL(ui->widget("volume_value"));
    volumeCaption_ = GTK_LABEL(ui->widget("volume_caption"));
    restartNote_ = GTK_LABEL(ui->widget("restart_note"));
    // One missing widget fails the whole build, so the other methods can use these pointers
    // unchecked. GTK holds its own reference to a toplevel, so the window already made has to be
    // destroyed explicitly.
    if (!window_ || !tabs_ || !startWorld_ || !renderer_ || !anisotropy_ || !anisotropyLabel_ || !antiAlias_ ||
        !sound_ || !volume_ || !volumeLabel_ || !volumeCaption_ || !restartNote_) {
        if (window_)
            gtk_widget_destroy(GTK_WIDGET(window_));
        window_ = nullptr;
        return false;
    }

    gtk_label_set_text(restartNote_, kRestartNote);

    // The items carry their "renderer" value as their id.
    GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(renderer_);
    // The id is the value in decimal, which readConfiguration() looks up and applyConfiguration()
    // turns back with std::stoi; an id that is not a number would make that throw.
    for (const RendererItem& item : kRendererItems)
        gtk_combo_box_text_append(combo, std::to_string(item.value).c_str(), item.label);

    // The swapped connection passes the controller as the first argument, where a handler normally
    // gets the widget.
    g_signal_connect_swapped(anisotropy_, "value-changed",
                             G_CALLBACK(+[](PreferencesWindow* self) { self->updateAnisotropyLabel(); }), this);
    g_signal_connect_swapped(volume_, "value-changed",
                             G_CALLBACK(+[](PreferencesWindow* self) { self->updateVolumeLabel(); }), this);
    g_signal_connect_swapped(sound_, "toggled",
                             G_CALLBACK(+[](PreferencesWindow* self) { self->updateSoundEnabled(); }), this);
    g_signal_connect_swapped(window_, "delete-event", G_CALLBACK(+[](PreferencesWindow* self) -> gboolean {
                                 self->commit();
                                 return FALSE; // and let the window go
                             }),
                             this);
    return true;
}

void PreferencesWindow::readConfiguration(const ConfigFile& file)
{
    gtk_entry_set_text(startWorld_, file.getString(kStartWorldKey, "").c_str());

    // A value without an item shows no item (see applyConfiguration).
    const int renderer = file.getInteger(zkdeviceinterface::kRendererKey, zkdeviceinterface::kDefaultRenderer);
    // An unknown id leaves the current choice as it was, so the choice is cleared by hand. A
    // stored 3, for instance, matches no item; without this, a second read could go on showing the
    // item from the first, and applyConfiguration() would save it.
    if (!gtk_combo_box_set_active_id(renderer_, std::to_string(renderer).c_str()))
        gtk_combo_box_set_active(renderer_, -1);

    gtk_range_set_value(anisotropy_, file.getInteger(kAnisotropyKey, kDefaultAnisotropy));
    gtk_toggle_button_set_active(antiAlias_, file.getInteger(kMultisampleKey, kDefaultMultisample) > 0);
    gtk_toggle_button_set_active(sound_, file.getBool(kSoundKey, kDefaultSound));
    gtk_range_set_value(volume_, file.getInteger(kVolumeKey, kDefaultVolume));

    // GTK signals only a value that really changes. A slider or box already at its stored value
    // runs no handler, so the labels and the greying are brought up to date here in any case.
    updateAnisotropyLabel();
    updateSoundEnabled();
    updateVolumeLabel();
}

void PreferencesWindow::applyConfiguration(ConfigFile& file) const
{
    // One line of the file: a line break that got into the field ends the name.
    const std::string startWorld = gtk_entry_get_text(startWorld_);
    // Without a line break find_first_of() gives npos, and substr() then keeps the whole text.
    file.setString(kStartWorldKey, startWorld.substr(0, startWorld.find_first_of("\r\n")));

    // Writing back "no item" would leave a value no renderer answers to and
    // stop the next start; an unlisted stored value is the user's own edit
    // and stays.
    if (const char* id = gtk_combo_box_get_active_id(renderer_))
        file.setInteger(zkdeviceinterface::kRendererKey, std::stoi(id));

    file.setInteger(kAnisotropyKey, sliderValue(anisotropy_));

    // Only a change of the box changes the sample count, so a hand-edited
    // count survives while the box stays on.
    const int stored = file.getInteger(kMultisampleKey, kDefaultMultisample);
    // With 8 stored and the box on, nothing is written and 8 stays. Switching off writes 0, and
    // switching on from 0 writes kMultisampleOn, which is 4.
    const bool on = gtk_toggle_button_get_active(antiAlias_);
    if (on && stored < 1)
        file.setInteger(kMultisampleKey, kMultisampleOn);
    else if (!on && stored >= 1)
        file.setInteger(kMultisampleKey, 0);

    file.setBool(kSoundKey, gtk_toggle_button_get_active(sound_));
    file.setInteger(kVolumeKey, sliderValue(volume_));
}

void PreferencesWindow::commit()
{
    if (committed_)
        return;
    // Set before the work, so that a changed_ callback which comes back to closeAll() finds this
    // window done. The callback runs last, when both the preferences in memory and the file have
    // the new values.
    committed_ = true;
    applyConfiguration(preferences_);
    preferences_.writeToFile();
    if (changed_)
        changed_();
}

std::string PreferencesWindow::anisotropyText(int value)
{
    return std::to_string(value) + "x";
}

std::string PreferencesWindow::volumeText(int value)
{
    return std::to_string(value) + " %";
}

void PreferencesWindow::updateAnisotropyLabel()
{
    gtk_label_set_text(anisotropyLabel_, anisotropyText(sliderValue(anisotropy_)).c_str());
}

void PreferencesWindow::updateVolumeLabel()
{
    gtk_label_set_text(volumeLabel_, volumeText(sliderValue(volume_)).c_str());
}

// Only greys out the volume controls. The slider keeps its position, and applyConfiguration()
// saves it even while sound is off.
void PreferencesWindow::updateSoundEnabled()
{
    const bool on = gtk_toggle_button_get_active(sound_);
    gtk_widget_set_sensitive(GTK_WIDGET(volume_), on);
    gtk_widget_set_sensitive(GTK_WIDGET(volumeLabel_), on);
    gtk_widget_set_sensitive(GTK_WIDGET(volumeCaption_), on);
}

} // namespace zkfrontend
