#include "foundation/names/ChatSenders.h"

#include "foundation/names/Badges.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"

namespace zk {

std::string_view clientSenderWord(ClientSender sender)
{
    switch (sender) {
    case ClientSender::World:
        return "World";
    case ClientSender::System:
        return "System";
    case ClientSender::Error:
        return "Error";
    case ClientSender::Warning:
        return "Warning";
    }
    return "System";
}

std::string clientSender(ClientSender sender)
{
    return badge(clientSenderWord(sender));
}

std::string consoleName(std::string_view name, std::string_view world)
{
    const auto fits = [](const std::string& shown) { return shown.size() <= ShownNames::kMaxNameBytes; };
    const std::string shown = shownName(name);
    if (showsPlain(shown))
        return cutShownName(name, fits);
    const std::string before = showsPlain(shownName(world)) ? cutShownName(world, fits) : std::string(kNamelessName);
    if (shown.empty())
        return before;
    // The marks the name shows, after the run before them.
    return cutShown(before + " " + shown, CutAt::End, fits);
}

std::string consoleSender(std::string_view name, std::string_view world, const std::optional<std::string>& from)
{
    std::string sender = consoleName(name, world);
    sender += ' ';
    sender += badge(kConsoleTag);
    if (from)
        sender.append(" ").append(badge(kConsoleFrom)).append(" ").append(*from);
    return sender;
}

std::string fitConsoleSender(std::string_view sender, const std::function<bool(const std::string& shown)>& fits)
{
    const std::string tag = " " + badge(kConsoleTag);
    const std::size_t at = sender.find(tag);
    if (at == std::string_view::npos)
        return std::string(sender);
    const std::string_view name = sender.substr(0, at);
    const std::string cut = cutShown(name, CutAt::End, [&](const std::string& shown) { return fits(shown + tag); });
    return cut + std::string(sender.substr(at));
}

} // namespace zk
