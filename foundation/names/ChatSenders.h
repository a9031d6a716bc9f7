#pragma once
// The senders of chat lines that no person writes: the client's own lines
// ("World", "System", "Error", "Warning") and a world's console lines. Each
// stands in the sender's place in a form no person's line takes: the
// client's word is a badge, and a console line's sender is followed by a
// badge that marks it one, so that no name a stranger takes, at any
// distance, reads as the client or passes a console line off as a
// person's, and no console line reads as the person it names. Their
// badges drop their delimiters in a copy, which reads "Error:", and
// "guest (console) from visitor:" as it shows.
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <string_view>

namespace zk {

// Whom the client writes its own lines as.
enum class ClientSender { World, System, Error, Warning };

// The word each stands for, as the chat and its copy read it.
std::string_view clientSenderWord(ClientSender sender);

// The sender of the client's own line, as the chat shows it (a badge).
std::string clientSender(ClientSender sender);

// What a console line shows after its sender's name, or in its place when
// the world gives none, and before the person it comes from.
inline constexpr std::string_view kConsoleTag = "(console)";
inline constexpr std::string_view kConsoleFrom = "from";

// The sender of a world's console line: `shown`, the name the world gave it
// as shown (zk::shownName; may be empty), its console tag, and where the
// session that sent it is someone present, whose it is: `from`, his name
// as the world's people show it (zk::ShownNames::presentInWorld).
std::string consoleSender(std::string_view shown, const std::optional<std::string>& from);

} // namespace zk
