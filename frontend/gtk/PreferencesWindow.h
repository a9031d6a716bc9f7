#pragma once
// The preferences window: the start world, the renderer, the anisotropic
// filter, anti-aliasing, sound on or off and the volume; a note says which
// of them wait for the next start. It shows the
// preferences when it opens and, when it is closed (or the program quits
// with it open), writes its fields back, saves the preferences file and
// tells its owner, whose graphics view then reloads its settings. There is
// no cancel. Every other preference is edited in the preferences file
// itself.
//
// Threads: main thread only.

#include <array>
#include <functional>

#include <gtk/gtk.h>

#include "foundation/ConfigFile.h"

namespace zkfrontend {

class PreferencesWindow {
public:
    // The renderers this platform can make, in list order.
    struct RendererItem {
        int value;
        const char* label;
    };
    static constexpr std::array<RendererItem, 5> kRendererItems{{
        {0, "OpenGL (fixed function)"},
        {1, "OpenGL (per-pixel lighting)"},
        {4, "OpenGL 4"},
        {5, "OpenGL ES 2"},
        {6, "Vulkan"},
    }};

    static constexpr const char* kStartWorldKey = "startworld";
    static constexpr const char* kAnisotropyKey = "max_anisotropy";
    static constexpr const char* kMultisampleKey = "multisample";
    static constexpr const char* kSoundKey = "sound";
    static constexpr const char* kVolumeKey = "volume";
    static constexpr int kDefaultAnisotropy = 4;
    static constexpr int kDefaultMultisample = 0;
    // Samples asked for when anti-aliasing is switched on.
    static constexpr int kMultisampleOn = 4;
    static constexpr bool kDefaultSound = true;
    static constexpr int kDefaultVolume = 100;
    // The tab shown first.
    static constexpr const char* kGeneralTab = "general";
    // Under the graphics settings: the view is made once, with its renderer
    // and its anti-aliasing, so changes to those two wait for the next start.
    static constexpr const char* kRestartNote = "Graphics mode and anti-aliasing change the next time Quelora starts.";

    // Opens a new window over `parent` (may be null) showing `preferences`,
    // which must outlive the window (the process-wide preferences do).
    // The window owns the controller returned, which lives until the window
    // is destroyed. Closing the window applies its fields to
    // `preferences`, writes the preferences file and runs `changed`.
    // Null, with a message on standard error, without the interface file.
    static PreferencesWindow* open(ConfigFile& preferences, GtkWindow* parent, std::function<void()> changed);

    PreferencesWindow(const PreferencesWindow&) = delete;
    PreferencesWindow& operator=(const PreferencesWindow&) = delete;
    ~PreferencesWindow();

    // Closes every open preferences window as its close button does: its
    // fields are committed and it goes. For quitting, which would otherwise
    // end the program with the changes of a window still open unsaved.
    static void closeAll();

    // Shows the stored values (missing keys: the defaults).
    void readConfiguration(const ConfigFile& file);
    // Writes the fields back. A "renderer" the list has no item for stays
    // as stored unless another item was chosen.
    void applyConfiguration(ConfigFile& file) const;

    GtkWindow* window() const { return window_; }
    GtkEntry* startWorldEntry() const { return startWorld_; }
    GtkComboBox* rendererCombo() const { return renderer_; }
    GtkRange* anisotropySlider() const { return anisotropy_; }
    GtkLabel* anisotropyLabel() const { return anisotropyLabel_; }
    GtkToggleButton* antiAliasCheck() const { return antiAlias_; }
    GtkToggleButton* soundCheck() const { return sound_; }
    GtkRange* volumeSlider() const { return volume_; }
    GtkLabel* volumeLabel() const { return volumeLabel_; }
    GtkLabel* volumeCaption() const { return volumeCaption_; }
    GtkLabel* restartNote() const { return restartNote_; }
    GtkStack* tabs() const { return tabs_; }

    // "4x" and "100 %".
    static std::string anisotropyText(int value);
    static std::string volumeText(int value);

private:
    struct Key {};

public:
    // Use open().
    PreferencesWindow(Key, ConfigFile& preferences, std::function<void()> changed);

private:
    bool build();
    void updateAnisotropyLabel();
    void updateVolumeLabel();
    void updateSoundEnabled();
    // The window is closing: commit, once.
    void commit();
    // Commits and destroys the window, as closing it does.
    void close();

    ConfigFile& preferences_;
    std::function<void()> changed_;
    bool committed_ = false;
    GtkWindow* window_ = nullptr;
    GtkStack* tabs_ = nullptr;
    GtkEntry* startWorld_ = nullptr;
    GtkComboBox* renderer_ = nullptr;
    GtkRange* anisotropy_ = nullptr;
    GtkLabel* anisotropyLabel_ = nullptr;
    GtkToggleButton* antiAlias_ = nullptr;
    GtkToggleButton* sound_ = nullptr;
    GtkRange* volume_ = nullptr;
    GtkLabel* volumeLabel_ = nullptr;
    GtkLabel* volumeCaption_ = nullptr;
    GtkLabel* restartNote_ = nullptr;
};

} // namespace zkfrontend
