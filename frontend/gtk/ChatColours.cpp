/*
 * Keeps a set of readable colours matched to the ground of the chat view and hands them out as GTK
 * colours for lines and links. Setting a view or a change of its style leads to judge(), and
 * `turned_` is called only when the ground differs from the one last judged.
 */
#include "frontend/gtk/ChatColours.h"

#include <algorithm>
#include <cmath>

#include "foundation/Log.h"
#include "frontend/gtk/WidgetGround.h"

namespace zkfrontend {
namespace {

constexpr int kFullChannel = 255;
// Stands in for a ground before the first view is given and again when setView gets null.
constexpr zk::ScreenColour kLightGround{255, 255, 255};
// The links' own colour, on a light ground as on a dark one.
constexpr zk::ScreenColour kLinkBlue{0, 0, 255};

// Clamps before narrowing: 300 becomes 255 and -5 becomes 0, where a bare cast would wrap to 44
// and 251.
std::uint8_t channelOf(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, kFullChannel));
}

} // namespace

ChatColours::ChatColours(std::function<void()> turned) : turned_(std::move(turned)), colours_(kLightGround) {}

ChatColours::~ChatColours()
{
    forgetView();
}

void ChatColours::setView(GtkTextView* view)
{
    forgetView();
    view_ = view;
    if (!view_) {
        if (colours_.ground() != kLightGround) {
            colours_ = zk::ReadableColour(kLightGround);
            if (turned_)
                turned_();
        }
        return;
    }
    // GObject sets view_ to null when the view is destroyed, so forgetView then returns early and
    // does not touch a dead object.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    styleHandler_ = g_signal_connect(view_, "style-updated", G_CALLBACK(onStyleUpdated), this);
    // The signal reports only later changes, so the view's present ground is judged once here.
    if (judge() && turned_)
        turned_();
}

void ChatColours::forgetView()
{
    if (!view_)
        return;
    // Both calls need the view, so view_ is cleared after them.
    g_signal_handler_disconnect(view_, styleHandler_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
    styleHandler_ = 0;
}

void ChatColours::onStyleUpdated(GtkWidget*, gpointer self)
{
    auto* colours = static_cast<ChatColours*>(self);
    if (colours->judge() && colours->turned_)
        colours->turned_();
}

bool ChatColours::judge()
{
    if (!view_)
        return false;
    const zk::ScreenColour ground = groundOf(GTK_WIDGET(view_));
    if (ground == colours_.ground())
        return false;
    // Read before colours_ is replaced. A change of shade within dark or light still returns true
    // but is not logged.
    const bool wasDark = colours_.dark();
    colours_ = zk::ReadableColour(ground);
    if (colours_.dark() != wasDark)
        LOG_INFO("Chat: a %s ground (%d, %d, %d)", colours_.dark() ? "dark" : "light", ground.red, ground.green,
                 ground.blue);
    return true;
}

zk::ScreenColour ChatColours::groundOf(GtkWidget* view)
{
    return screenColourOf(shownGround(view));
}

GdkRGBA ChatColours::line(int red, int green, int blue) const
{
    return rgbaOf(colours_.line({channelOf(red), channelOf(green), channelOf(blue)}));
}

GdkRGBA ChatColours::link() const
{
    return rgbaOf(colours_.kept(kLinkBlue));
}

} // namespace zkfrontend
