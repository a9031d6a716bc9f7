#include "foundation/names/ChatSenders.h"

#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/ShownNames.h"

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
    const std::shared_ptr<const NameDrawing> drawing = nameDrawing();
    const auto fits = [&drawing](const std::string& shown) {
        return drawing ? drawing->drawnWhole(plainShown(shown)) : shown.size() <= ShownNames::kMaxNameBytes;
    };
    const std::string shown = cutShownName(name, fits);
    if (showsPlain(shown))
        return shown;
    std::string before = cutShownName(world, fits);
    if (!showsPlain(before))
        before = kNamelessName;
    if (shown.empty())
        return before;
    // The marks the name shows, in the room the run before them leaves.
    return before + " " + cutShownName(name, [&](const std::string& marks) { return fits(before + " " + marks); });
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

} // namespace zk
