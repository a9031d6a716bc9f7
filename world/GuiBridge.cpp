/*
 * Routes the world's calls to whichever interface is installed, through one atomic pointer. Every
 * forward asks get() for it anew, so a newly installed interface takes effect from the next call.
 * Null names and texts become empty strings on the way, so an implementation receives valid C
 * strings. Errors pass through the client chat function into the ordinary chat function, which
 * hands over the finished line.
 */
#include "world/GuiBridge.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/Log.h"

namespace zkgui {
namespace {

SilentGui silentGui;
// Read from loader threads (chat lines of object actions).
std::atomic<IGui*> installed{nullptr};

} // namespace

IGui* get()
{
    // Acquire pairs with the release in install(): a thread that sees the new pointer also sees
    // everything written to the front end's object before it was installed.
    IGui* gui = installed.load(std::memory_order_acquire);
    return gui ? gui : &silentGui;
}

void install(IGui* gui)
{
    installed.store(gui, std::memory_order_release);
}

} // namespace zkgui

void GUI_AddChat(const char* name, const char* text, int red, int green, int blue, bool bold, bool italic,
                 bool showName, ChatIcon icon, bool linksShown)
{
    zkgui::get()->addChat(name ? name : "", text ? text : "", red, green, blue, bold, italic, showName, icon,
                          linksShown);
}

void GUI_ClientChat(zk::ClientSender sender, const std::string& text, int red, int green, int blue, bool bold,
                    bool italic, ChatIcon icon, bool linksShown)
{
    // Kept in a local because the pointer from c_str() must stay valid until the chat call
    // returns.
    const std::string shown = zk::clientSender(sender);
    GUI_AddChat(shown.c_str(), text.c_str(), red, green, blue, bold, italic, true, icon, linksShown);
}

void GUI_ShowError(int code)
{
    LOG_WARNING("Error: %d\n", code);
    GUI_ClientChat(zk::ClientSender::Error, std::to_string(code), 255, 0, 0, false, false, CHAT_ICON_SYSTEM);
}

void GUI_WorldList(const char* name, int users, unsigned char state)
{
    zkgui::get()->worldList(name ? name : "", users, state);
}

void GUI_Friend(const char* name, int online, int id)
{
    zkgui::get()->friendItem(name ? name : "", online, id);
}

void GUI_FriendAddCallback(int result)
{
    zkgui::get()->friendAddResult(result);
}

void GUI_FriendDeleteCallback(int result, int id)
{
    zkgui::get()->friendDeleteResult(result, id);
}

void GUI_AvatarAdd(int session, int userId, const char* name, const char* info1, const char* info2)
{
    zkgui::get()->avatarAdd(session, userId, name ? name : "", info1 ? info1 : "", info2 ? info2 : "");
}

void GUI_AvatarDelete(int session)
{
    zkgui::get()->avatarDelete(session);
}

void GUI_ClearAvatars()
{
    zkgui::get()->clearAvatars();
}

void GUI_SetNumDownloads(int count)
{
    zkgui::get()->setNumDownloads(count);
}

void GUI_Fps(int frames)
{
    zkgui::get()->fps(frames);
}

void GUI_UserAttributes(int userId, const std::string& name, const std::string& email, int registrationTime,
                        int lastLoginTime, int onlineTime)
{
    // The braces fill UserAttributes in its field order; the three times are all int, so a swapped
    // pair would still compile. The temporary ends with this call, so an implementation that needs
    // it later must copy it.
    zkgui::get()->userAttributes({userId, name, email, registrationTime, lastLoginTime, onlineTime});
}

void GUI_OpenUrl(const std::string& url)
{
    zkgui::get()->openUrl(url);
}

void GUI_ActivateTeleportMenus(bool back, bool forward)
{
    zkgui::get()->activateTeleportMenus(back, forward);
}

void GUI_BeginBuildMode()
{
    zkgui::get()->beginBuildMode();
}

void GUI_EndBuildMode()
{
    zkgui::get()->endBuildMode();
}

zk::IObjectProperties* GUI_GetObjectProperties()
{
    return zkgui::get()->getObjectProperties();
}
