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

#include <functional>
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

// What a console line shows after its sender's name, and before the person
// it comes from.
inline constexpr std::string_view kConsoleTag = "(console)";
inline constexpr std::string_view kConsoleFrom = "from";

// The name a world's console line shows before its tag: `name`, the name
// the world gave it, as it shows (zk::shownName, its plain part first:
// zk::withPlainStart); where that shows nothing plain (none given, or marks
// alone), `world`'s name before its marks (the world sends the line), or
// zk::kNamelessName where the world's shows nothing either, so that its
// sender never starts with a badge as the client's own do. Within about
// ShownNames::kMaxNameBytes: the chat cuts it to its room
// (fitChatSender).
std::string consoleName(std::string_view name, std::string_view world);

// The sender of a world's console line: consoleName, its console tag, and
// where the session that sent it is someone present, whose it is: `from`,
// his name as the world's people show it (zk::ShownNames::presentInWorld).
std::string consoleSender(std::string_view name, std::string_view world, const std::optional<std::string>& from);

// A chat line's sender (a shown name, or consoleSender) with its name cut
// at its end (zk::cutShown) to what `fits` takes of the name and the badge
// the client adds after it (a console line's tag, a person's number, an
// object's tag: whose line a console line is may wrap), so that the badge
// stands on the line's first row; only what does not fit is cut. A sender
// without such a badge as it is (a name shown alone is drawn whole in a
// list row, narrower than any chat).
std::string fitChatSender(std::string_view sender, const std::function<bool(const std::string& shown)>& fits);

} // namespace zk
