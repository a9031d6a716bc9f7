#include "frontend/gtk/GtkGui.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/BuildWindow.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/ResultText.h"

namespace zkfrontend {
namespace {

// The names keep those who left while their lines may still be read.
static_assert(zk::ShownNames::kMaxDeparted >= static_cast<std::size_t>(GtkGui::kMaxChatLines));

constexpr int kMaxColour = 255;

int clampColour(int value)
{
    return value < 0 ? 0 : (value > kMaxColour ? kMaxColour : value);
}

// A link's own tag: the address it opens.
constexpr const char* kLinkUrl = "url";

// An alert's line in the log is as grave as the alert itself.
zk::log::Level logLevelOf(GtkMessageType type)
{
    switch (type) {
    case GTK_MESSAGE_ERROR:
        return zk::log::Level::Error;
    case GTK_MESSAGE_WARNING:
        return zk::log::Level::Warning;
    default:
        return zk::log::Level::Info;
    }
}

// An alert as one line of the log: the dialog's heading and its text, the
// text's lines joined by spaces, and the heading left out when the text
// already opens with it ("Error" over "Error connecting to …").
std::string alertLogLine(const std::string& message, const std::string& detail)
{
    std::string text;
    std::size_t start = 0;
    while (start <= detail.size()) {
        const std::size_t end = std::min(detail.find('\n', start), detail.size());
        if (end > start) {
            if (!text.empty())
                text += ' ';
            text.append(detail, start, end - start);
        }
        start = end + 1;
    }
    if (message.empty() || text.rfind(message, 0) == 0)
        return text;
    return text.empty() ? message : message + ": " + text;
}

using Dismissed = std::function<void()>;

void destroyOnResponse(GtkDialog* dialog, gint, gpointer data)
{
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (data)
        (*static_cast<Dismissed*>(data))();
}

void dropDismissed(gpointer data, GClosure*)
{
    std::unique_ptr<Dismissed> owned(static_cast<Dismissed*>(data));
}

} // namespace

GtkGui::GtkGui(std::unique_ptr<zkobjects::IUrlLauncher> launcher)
    : launcher_(launcher ? std::move(launcher) : std::make_unique<zkobjects::DesktopUrlLauncher>()),
      chat_(gtk_text_buffer_new(nullptr)), lineTags_(createChatLineTags(chat_)), chatScroller_(chat_),
      queue_(std::make_unique<MainLoopQueue>([this] {
          inSlice_ = false;
          showLists();
      }))
{
}

GtkGui::~GtkGui()
{
    listening_.reset();
    alive_->store(false);
    g_object_unref(chat_);
}

void GtkGui::setChatView(GtkTextView* view)
{
    chatScroller_.setView(view);
    chatRoom_.setView(view);
    chatRefit_.setView(view);
    colours_.setView(view);
}

void GtkGui::post(std::function<void()> task)
{
    queue_->post([this, alive = alive_, task = std::move(task)] {
        if (!alive->load())
            return;
        inSlice_ = true;
        task();
    });
}

void GtkGui::setShownNames(std::shared_ptr<zk::ShownNames> names)
{
    if (!names)
        return;
    listening_.reset();
    names_ = std::move(names);
    lists_.setShownNames(names_);
    // Someone's arrival may number a name already shown: the rows of those
    // whose name shows otherwise follow, in the order the changes came.
    listening_ = names_->listen([this](const zk::ShownNames::Changes& changes) {
        post([this, changes] {
            lists_.reshow(changes);
            changed();
        });
    });
    changed();
}

void GtkGui::setViewDimensions(int width, int height)
{
    viewWidth_ = width;
    viewHeight_ = height;
}

std::pair<int, int> GtkGui::getViewDimensions() const
{
    return {viewWidth_.load(), viewHeight_.load()};
}

void GtkGui::changed()
{
    // Within a slice of posted work, the lists are shown once at its end.
    listsDirty_ = true;
    if (!inSlice_)
        showLists();
}

void GtkGui::showLists()
{
    if (!listsDirty_)
        return;
    listsDirty_ = false;
    if (listsChanged_)
        listsChanged_();
}

void GtkGui::showAlert(const std::string& message, const std::string& detail, GtkMessageType type, GtkWindow* parent,
                       std::function<void()> dismissed)
{
    ++alertCount_;
    lastAlert_ = {message, detail, type};
    QUELORA_LOG_AT(logLevelOf(type), "%s", alertLogLine(message, detail).c_str());
    GtkWidget* dialog = gtk_message_dialog_new(parent ? parent : widgets_.parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    // The closure owns the callback and frees it with the dialog.
    auto owned = dismissed ? std::make_unique<Dismissed>(std::move(dismissed)) : nullptr;
    g_signal_connect_data(dialog, "response", G_CALLBACK(destroyOnResponse), owned.release(), dropDismissed,
                          GConnectFlags(0));
    gtk_widget_show(dialog);
}

// --- requests ---

void GtkGui::joinRequestReceived(int requestId, const std::string& name)
{
    post([this, requestId, name] {
        if (requests_.join)
            requests_.join(requestId, name);
        else
            appendNotice(name + " asks to join you.");
    });
}

void GtkGui::joinDeclined(const std::string& name)
{
    post([this, name] { appendNotice(name + " declined your request to join."); });
}

void GtkGui::joinTimedOut(const std::string& name)
{
    post([this, name] { appendNotice(name + " did not answer your request to join."); });
}

void GtkGui::invitationReceived(int requestId, const std::string& name, const zk::TeleportLocation& location)
{
    post([this, requestId, name, location] {
        if (requests_.invitation)
            requests_.invitation(requestId, name, location);
        else
            appendNotice(name + " invites you.");
    });
}

std::string GtkGui::invitationText(int result, const std::string& name)
{
    constexpr int kAccepted = 0;
    constexpr int kTimedOut = 16;
    constexpr int kDeclined = 28;
    switch (result) {
    case kAccepted:
        return name + " accepted your invitation.";
    case kTimedOut:
        return name + " did not answer your invitation.";
    case kDeclined:
        return name + " declined your invitation.";
    default:
        return "Invitation failed (error " + std::to_string(result) + ").";
    }
}

void GtkGui::invitationResult(int result, const std::string& name)
{
    post([this, text = invitationText(result, name)] { appendNotice(text); });
}

std::string GtkGui::friendAddText(int result, const std::string& name)
{
    if (name.empty())
        return "The friend could not be added: " + resultReason(result) + ".";
    return name + " could not be added as a friend: " + resultReason(result) + ".";
}

void GtkGui::friendAddRequested(const std::string& name, int sent)
{
    // The name the user typed enters here: shown once, as any name.
    if (sent == 0)
        friendRequests_.push_back(zk::shownPlainFirst(name));
    else
        appendNotice(friendAddText(sent, zk::shownPlainFirst(name)));
}

void GtkGui::friendAddResult(int result)
{
    post([this, result] {
        // The universe answers the adds in the order they were sent.
        std::string name;
        if (!friendRequests_.empty()) {
            name = friendRequests_.front();
            friendRequests_.pop_front();
        }
        if (result != 0)
            appendNotice(friendAddText(result, name));
    });
}

void GtkGui::worldDisconnected(int)
{
    post([this] {
        worldLost_ = true;
        showStatus();
        showAlert("Connection error", "The connection to the world server was lost.", GTK_MESSAGE_WARNING);
    });
}

void GtkGui::universeDisconnected(int)
{
    post([this] {
        universeLost_ = true;
        showStatus();
        showAlert("Connection error", "The connection to the universe server was lost.", GTK_MESSAGE_ERROR);
    });
}

void GtkGui::worldEntered()
{
    worldLost_ = false;
    showStatus();
}

// --- chat ---

void GtkGui::addChat(const char* name, const char* text, int red, int green, int blue, bool bold, bool italic,
                     bool showName, ChatIcon icon, bool linksShown)
{
    const std::string_view received[] = {name ? name : "", text ? text : ""};
    for (const std::string_view part : received) {
        if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr)) {
            LOG_WARNING("Chat line dropped: not UTF-8");
            return;
        }
    }
    // The line is built on the calling thread; only the buffer waits for
    // the main loop. The name comes shown (GuiBridge.h), the text as sent.
    // A sender with a tag or a number is fitted to the chat's room, which
    // the main loop measures (a name shown alone fits any chat).
    const ChatSender how = showName ? ChatSender::Said : ChatSender::Action;
    const bool object = icon == CHAT_ICON_OBJECT;
    if (object || zk::plainShown(received[0]) != received[0]) {
        post([this, sender = std::string(received[0]), text = std::string(received[1]), how, object, linksShown, red,
              green, blue, bold, italic] {
            const auto fitted = [this](const std::string& shown) { return chatRoom_.fitted(shown); };
            const ChatLine line = chatLine(sender, text, how, object, linksShown, fitted);
            appendChat(line, styleTag(red, green, blue, bold, italic));
            // The line just added, above the buffer's closing empty line.
            chatRefit_.track(gtk_text_buffer_get_line_count(chat_) - 2, {sender, how, object}, line);
        });
        return;
    }
    ChatLine line = chatLine(received[0], received[1], how, object, linksShown);
    post([this, line = std::move(line), red, green, blue, bold, italic] {
        appendChat(line, styleTag(red, green, blue, bold, italic));
    });
}

void GtkGui::appendNotice(const std::string& shown)
{
    appendChat(noticeLine(shown), styleTag(0, 0, kMaxColour, false, false));
}

void GtkGui::appendChat(const ChatLine& line, GtkTextTag* style)
{
    // Every line reads from left to right, its sender's name at the left
    // margin, whatever it holds (ChatLine: the mark that starts it). A
    // sender's name is never a link, whatever it holds.
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(chat_, &end);
    const int startOffset = gtk_text_iter_get_offset(&end);
    gtk_text_buffer_insert(chat_, &end, line.text.c_str(), static_cast<gint>(line.text.size()));

    GtkTextIter from;
    GtkTextIter to;
    // A span of the line as the buffer's iterators.
    const auto span = [&](std::size_t begin, std::size_t endByte) {
        const char* text = line.text.c_str();
        gtk_text_buffer_get_iter_at_offset(
            chat_, &from, startOffset + static_cast<int>(g_utf8_pointer_to_offset(text, text + begin)));
        gtk_text_buffer_get_iter_at_offset(
            chat_, &to, startOffset + static_cast<int>(g_utf8_pointer_to_offset(text, text + endByte)));
    };
    // The colour and the effects a sender chose are his text's: his name
    // and the client's badges before it show in the chat's own, as every
    // sender's do (a console line in black and bold is not a person's).
    span(line.sender.end, line.text.size());
    gtk_text_buffer_apply_tag(chat_, style, &from, &to);
    tagSenderPart(chat_, startOffset, line, lineTags_);
    for (const ChatLink& link : line.links) {
        const GdkRGBA linkColour = colours_.link();
        GtkTextTag* linkTag = gtk_text_buffer_create_tag(chat_, nullptr, "underline", PANGO_UNDERLINE_SINGLE,
                                                         "foreground-rgba", &linkColour, nullptr);
        g_object_set_data_full(G_OBJECT(linkTag), kLinkUrl, g_strdup(link.url.c_str()), g_free);
        span(link.begin, link.end);
        gtk_text_buffer_apply_tag(chat_, linkTag, &from, &to);
    }
    const int excess = gtk_text_buffer_get_line_count(chat_) - 1 - kMaxChatLines;
    if (excess > 0) {
        gtk_text_buffer_get_start_iter(chat_, &from);
        gtk_text_buffer_get_iter_at_line(chat_, &to, excess);
        // Link tags belong to one line each and go with it; a style tag goes
        // once no kept line has its style, so that lines in ever new colours
        // keep no more tags than lines.
        std::vector<GtkTextTag*> links;
        std::vector<GtkTextTag*> styles;
        GtkTextIter at = from;
        while (gtk_text_iter_compare(&at, &to) < 0) {
            GSList* tags = gtk_text_iter_get_toggled_tags(&at, TRUE);
            for (GSList* item = tags; item; item = item->next)
                (g_object_get_data(G_OBJECT(item->data), kLinkUrl) ? links : styles)
                    .push_back(GTK_TEXT_TAG(item->data));
            g_slist_free(tags);
            if (!gtk_text_iter_forward_to_tag_toggle(&at, nullptr))
                break;
        }
        chatRefit_.forgetFirstLines(excess);
        gtk_text_buffer_get_start_iter(chat_, &from);
        gtk_text_buffer_get_iter_at_line(chat_, &to, excess);
        gtk_text_buffer_delete(chat_, &from, &to);
        GtkTextTagTable* table = gtk_text_buffer_get_tag_table(chat_);
        for (GtkTextTag* link : links)
            gtk_text_tag_table_remove(table, link);
        for (GtkTextTag* style : styles)
            dropStyleTagIfUnused(style);
    }
    if (widgets_.parent)
        gtk_window_set_urgency_hint(widgets_.parent, TRUE);
    chatScroller_.showEnd();
}

void GtkGui::dropStyleTagIfUnused(GtkTextTag* tag)
{
    GtkTextIter at;
    gtk_text_buffer_get_start_iter(chat_, &at);
    if (gtk_text_iter_has_tag(&at, tag) || gtk_text_iter_forward_to_tag_toggle(&at, tag))
        return;
    const auto kept = std::find_if(styleTags_.begin(), styleTags_.end(),
                                   [tag](const auto& entry) { return entry.second == tag; });
    if (kept == styleTags_.end())
        return;
    styleTags_.erase(kept);
    gtk_text_tag_table_remove(gtk_text_buffer_get_tag_table(chat_), tag);
}

GtkTextTag* GtkGui::styleTag(int red, int green, int blue, bool bold, bool italic)
{
    const auto key = std::make_tuple(clampColour(red), clampColour(green), clampColour(blue), bold, italic);
    const auto found = styleTags_.find(key);
    if (found != styleTags_.end())
        return found->second;
    const GdkRGBA colour = colours_.line(std::get<0>(key), std::get<1>(key), std::get<2>(key));
    GtkTextTag* tag = gtk_text_buffer_create_tag(chat_, nullptr, "foreground-rgba", &colour, "weight",
                                                 bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL, "style",
                                                 italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL, nullptr);
    // Below the badges' and the sender's tags, whenever it was made: a
    // badge keeps its own colours in a line of any colour.
    gtk_text_tag_set_priority(tag, 0);
    styleTags_.emplace(key, tag);
    return tag;
}

void GtkGui::recolourChat()
{
    for (const auto& [key, tag] : styleTags_) {
        const GdkRGBA colour = colours_.line(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        g_object_set(tag, "foreground-rgba", &colour, nullptr);
    }
    const GdkRGBA link = colours_.link();
    gtk_text_tag_table_foreach(
        gtk_text_buffer_get_tag_table(chat_),
        [](GtkTextTag* tag, gpointer colour) {
            if (g_object_get_data(G_OBJECT(tag), kLinkUrl))
                g_object_set(tag, "foreground-rgba", colour, nullptr);
        },
        const_cast<GdkRGBA*>(&link));
}

// --- lists ---

// The lists keep each name as it was sent (what their actions use) and
// show it as the session's names show it (SessionLists).

void GtkGui::worldList(const char* name, int users, unsigned char state)
{
    std::string world = name ? name : "";
    LOG_DEBUG("World %s: %d users", zk::oneLineText(world).c_str(), users);
    post([this, world = std::move(world), users, state] {
        lists_.updateWorld(world, users, state);
        changed();
    });
}

void GtkGui::friendItem(const char* name, int online, int id)
{
    post([this, name = std::string(name ? name : ""), online, id] {
        lists_.updateFriend(name, online, id);
        changed();
    });
}

void GtkGui::avatarAdd(int session, int userId, const char* name, const char*, const char*)
{
    post([this, session, userId, name = std::string(name ? name : "")] {
        lists_.addUser(session, userId, name);
        changed();
    });
}

void GtkGui::avatarDelete(int session)
{
    post([this, session] {
        lists_.removeUser(session);
        changed();
    });
}

void GtkGui::clearAvatars()
{
    post([this] {
        lists_.clearUsers();
        changed();
    });
}

// --- status ---

std::string GtkGui::statusFor(int downloads, bool worldLost, bool universeLost)
{
    if (universeLost)
        return "Connection to the universe server lost";
    if (worldLost)
        return "Connection to the world server lost";
    if (downloads < 1)
        return "Ready";
    return std::to_string(downloads) + (downloads == 1 ? " item" : " items") + " left to load...";
}

void GtkGui::showStatus()
{
    statusText_ = statusFor(downloads_, worldLost_, universeLost_);
    if (widgets_.status)
        gtk_label_set_text(widgets_.status, statusText_.c_str());
    if (widgets_.loading) {
        if (downloads_ >= 1)
            gtk_spinner_start(widgets_.loading);
        else
            gtk_spinner_stop(widgets_.loading);
    }
}

void GtkGui::setNumDownloads(int count)
{
    post([this, count] {
        downloads_ = count;
        showStatus();
    });
}

void GtkGui::fps(int frames)
{
    post([this, frames] {
        fpsText_ = std::to_string(frames) + " fps";
        if (positionSource_)
            fpsText_ += "  " + positionSource_();
        if (widgets_.fps)
            gtk_label_set_text(widgets_.fps, fpsText_.c_str());
    });
}

void GtkGui::openUrl(const std::string& url)
{
    // The launcher refuses anything but plain http and https addresses and
    // never uses a shell; it says why it did not open one.
    const zkobjects::UrlOpening opening = launcher_->open(url);
    if (!opening.opened)
        LOG_WARNING("%s", opening.whyNot.c_str());
}

void GtkGui::userAttributes(const zk::UserAttributes& attributes)
{
    post([this, attributes] {
        if (userAttributesHandler_)
            userAttributesHandler_(attributes);
    });
}

void GtkGui::activateTeleportMenus(bool back, bool forward)
{
    post([this, back, forward] {
        teleportBack_ = back;
        teleportForward_ = forward;
        if (menuStateChanged_)
            menuStateChanged_();
    });
}

// --- build mode ---

void GtkGui::setBuildWindow(BuildWindow* window)
{
    buildWindow_ = window;
    objectProperties_ = window ? window->objectProperties() : nullptr;
}

void GtkGui::beginBuildMode()
{
    post([this] {
        if (buildWindow_)
            buildWindow_->show();
    });
}

void GtkGui::endBuildMode()
{
    post([this] {
        if (buildWindow_)
            buildWindow_->hide();
    });
}

} // namespace zkfrontend
