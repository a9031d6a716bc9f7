/*
 * Splits a decoded link into a kind, a name and arguments, and carries out the one kind that acts
 * on objects. The parser depends on nothing but the link text. The handler runs it, collects the
 * objects registered under the parsed name and activates them one after another. The other kinds
 * are recognised but have no effect here.
 */
#include "objects/RareriUrl.h"

#include "objects/ActionInterpreter.h"
#include "objects/StandardObject.h"

#include "foundation/StringUtil.h"

#include <glm/glm.hpp>

#include <array>
#include <string_view>

namespace zkobjects {

namespace {

constexpr std::string_view kOpen = "rareri:?open";
constexpr std::string_view kClose = "rareri:?close";
constexpr std::string_view kClick = "rareri:?click";
constexpr std::string_view kTagWord = "tag";
constexpr std::string_view kMoverWord = "mover";
constexpr std::array<std::string_view, 4> kCommandWords = {"camera", "teleport", "warp", "avseq"};

bool isCommandWord(std::string_view word)
{
    for (std::string_view command : kCommandWords)
        if (word == command)
            return true;
    return false;
}

} // namespace

RareriUrlCommand parseRareriUrlCommand(const std::string& url)
{
    const std::string text = zk::percentDecoded(url);
    const std::size_t blank = text.find(' ');
    // With no blank in the text, blank is npos and substr takes the whole text as the head.
    const std::string_view head = std::string_view(text).substr(0, blank);
    const std::string afterBlank = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    RareriUrlCommand command;
    if (head == kClose) {
        command.kind = RARERI_CLOSE;
    } else if (head == kOpen) {
        command.kind = RARERI_OPEN;
        command.arguments = afterBlank;
    } else if (head == kClick && blank != std::string::npos) {
        const std::string& rest = afterBlank;
        const std::size_t first = rest.find(' ');
        // A lone word is an object name even if it is a command word: "rareri:?click warp" clicks
        // the object "warp".
        if (first == std::string::npos) {
            command.kind = RARERI_CLICK;
            command.name = rest;
            return command;
        }
        const std::string firstWord = rest.substr(0, first);
        if (isCommandWord(firstWord)) {
            command.kind = RARERI_CLICK_COMMAND;
            command.arguments = rest;
            return command;
        }
        const std::size_t second = rest.find(' ', first + 1);
        // Two words form one name with a blank in it: "red door" has its first blank at 3 and no
        // second, so the name is "red door".
        if (second == std::string::npos) {
            command.kind = RARERI_CLICK;
            command.name = rest;
            return command;
        }
        const std::string_view secondWord = std::string_view(rest).substr(first + 1, second - first - 1);
        command.name = firstWord;
        if (secondWord == kTagWord || secondWord == kMoverWord) {
            command.kind = secondWord == kTagWord ? RARERI_CLICK_TAG : RARERI_CLICK_MOVER;
            command.arguments = rest.substr(second + 1);
        } else {
            // The second word belongs to the arguments here: "door a b" gives name "door" and
            // arguments "a b", while "door tag b" gives only "b".
            command.kind = RARERI_CLICK_ARGUMENTS;
            command.arguments = rest.substr(first + 1);
        }
    }
    return command;
}

void handleRareriUrl(const std::string& url, int userId, zk::UserContext* userContext)
{
    const RareriUrlCommand command = parseRareriUrlCommand(url);
    if (command.kind != RARERI_CLICK)
        return;
    // Collected under the registry's lock, activated after it: objects that
    // are being destroyed are left out.
    const std::vector<std::shared_ptr<StandardObject>> objects = getNamedObjects(userContext, command.name);
    for (const std::shared_ptr<StandardObject>& object : objects)
        object->activated(glm::vec3(0.0f), EventOrigin(userId, false));
}

} // namespace zkobjects
