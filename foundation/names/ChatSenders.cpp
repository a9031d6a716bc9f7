#include "foundation/names/ChatSenders.h"

#include "foundation/names/Badges.h"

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

std::string consoleSender(std::string_view shown, const std::optional<std::string>& from)
{
    std::string sender(shown);
    if (!sender.empty())
        sender += ' ';
    sender += badge(kConsoleTag);
    if (from)
        sender.append(" ").append(badge(kConsoleFrom)).append(" ").append(*from);
    return sender;
}

} // namespace zk
