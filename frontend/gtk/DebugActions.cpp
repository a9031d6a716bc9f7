/*
 * Runs debug commands that ask the user for something and then act on the current world. The
 * answers arrive later, when the world or even this object may be gone, so each callback looks the
 * world up again and does nothing without one. A settings file is checked, read and parsed in full
 * before the world is touched, and a failure there is logged and shown to the user.
 */
#include "frontend/gtk/DebugActions.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "engine/camera/Camera.h"
#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "frontend/gtk/SmallWindows/InputDialog.h"
#include "frontend/gtk/SmallWindows/MapCameraWindow.h"
#include "world/World.h"

namespace zkfrontend {

DebugActions::~DebugActions()
{
    // The chooser's handler holds a plain pointer to this object, so an open chooser must not
    // outlive it.
    if (chooser_) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
        g_object_unref(chooser_);
    }
}

void DebugActions::setMapView()
{
    // The callback captures this weak pointer and not the object itself; once the object is gone,
    // lock gives null and the answer is ignored.
    std::weak_ptr<DebugActions*> holder = self_;
    MapCameraWindow::open(parent(), [holder](const MapCameraWindow::Parameters& p) {
        const auto self = holder.lock();
        if (World* w = self ? (*self)->world() : nullptr)
            installMapCamera(*w, p.extent, p.zNear, p.zFar);
    });
}

void DebugActions::installMapCamera(World& world, double extent, double zNear, double zFar)
{
    auto camera = std::make_unique<zk::engine::MapCamera>(static_cast<float>(extent), static_cast<float>(zNear),
                                                          static_cast<float>(zFar));
    // GLM's quaternion constructor takes w first, so this is the identity: the camera starts at
    // the eye position without rotation.
    camera->setTarget(world.eyePosition(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    // The world keeps it, so it goes with the world or with the next custom
    // camera rather than outliving or dangling behind either.
    world.setCustomCamera(camera.release(), true);
}

void DebugActions::setWebOverlayUrl()
{
    std::weak_ptr<DebugActions*> holder = self_;
    InputDialog::open(parent(), "URL?", "", [holder](const std::string& url) {
        const auto self = holder.lock();
        if (World* w = self ? (*self)->world() : nullptr)
            w->setWebViewUrl(url);
    });
}

void DebugActions::loadWorldSettingsFile()
{
    if (chooser_)
        return; // one chooser at a time
    chooser_ = gtk_file_chooser_native_new("Load World Settings", parent(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
                                           "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser_), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
    g_signal_connect(chooser_, "response",
                     G_CALLBACK(+[](GtkFileChooserNative* dialog, int response, DebugActions* self) {
                         gchar* path = response == GTK_RESPONSE_ACCEPT
                                           ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                           : nullptr;
                         // Cleared before loading, so a new chooser can open and the destructor
                         // does not release this one again. The path was fetched above because the
                         // dialog may be freed by the next line.
                         self->chooser_ = nullptr;
                         g_object_unref(dialog);
                         if (path)
                             self->loadWorldSettingsFile(path);
                         g_free(path);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

// Gives either all the settings or nothing with the reason in error, which is left untouched on
// success.
std::optional<std::map<std::string, std::string>> DebugActions::readSettingsFile(const std::string& path,
                                                                                 std::string& error)
{
    // Checked before opening: opening a pipe or a device could block for ever.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    // A file of exactly the limit still passes.
    if (info.st_size > kMaxSettingsFileBytes) {
        error = "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    std::istringstream lines(text.str());
    const ConfigFile file(lines);
    return file.snapshot();
}

// Returns true only once the settings have been handed to the world. Without a world it returns
// false before reading the file, and no message appears.
bool DebugActions::loadWorldSettingsFile(const std::string& path)
{
    World* w = world();
    if (!w)
        return false;
    std::string error;
    const auto settings = readSettingsFile(path, error);
    if (!settings) {
        // Applying nothing and running the full pass anyway would rebuild the
        // world as if the server had sent an empty set; tell the user instead.
        report("The world settings file " + path + " cannot be read: " + error);
        return false;
    }
    // Set before the reload, so that the reload works with the new values.
    w->setWorldSettings(*settings);
    w->reloadWorldSettings();
    return true;
}

void DebugActions::report(const std::string& message)
{
    lastError_ = message;
    // The message goes in as an argument, here and in the dialog, because a path in it may contain
    // a percent sign that would otherwise be read as a format.
    LOG_WARNING("%s", message.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    // The dialog is shown without waiting for an answer, so it needs this handler to destroy
    // itself on any response.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

} // namespace zkfrontend
