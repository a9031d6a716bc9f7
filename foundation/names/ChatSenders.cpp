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

namespace {

// Where a console line's tag stands in its sender, with the blank before it.
std::size_t consoleTagAt(std::string_view sender)
{
    return sender.find(" " + badge(kConsoleTag));
}

} // namespace

std::string fitChatSender(std::string_view sender, const std::function<bool(const std::string& shown)>& fits)
{
    // The name, and what the client adds after it: a console line's tag
    // (and whose line it is, which may wrap), or the trailing badge of a
    // person's number or an object's tag.
    std::string_view name;
    std::string_view tag;
    if (const std::size_t at = consoleTagAt(sender); at != std::string_view::npos) {
        name = sender.substr(0, at);
        tag = sender.substr(at, 1 + badge(kConsoleTag).size());
    } else {
        const NameAndNumber parts = nameAndNumber(sender);
        if (parts.number.empty())
            return std::string(sender);
        name = parts.name;
        tag = sender.substr(name.size());
    }
    const std::string cut = cutShown(name, CutAt::End,
                                     [&](const std::string& shown) { return fits(shown + std::string(tag)); });
    return cut + std::string(sender.substr(name.size()));
}

} // namespace zk
