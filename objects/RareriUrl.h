#pragma once
// Links with which a web page on an object's surface reaches the world:
// addresses that begin with "rareri:?". The web command's navigation filter
// hands every such link here instead of navigating; of all forms only a
// click on an object name acts, activating the page owner's objects of that
// name. Main thread (where the web renderer reports navigations).

#include <string>

namespace zk {
class UserContext;
}

namespace zkobjects {

// The form of a link (kind) with the parts it carries.
enum RareriUrlKind : int {
    RARERI_NONE = 0,            // anything else
    RARERI_OPEN = 1,            // "rareri:?open" [text]
    RARERI_CLOSE = 2,           // "rareri:?close" [...]
    RARERI_CLICK = 3,           // "rareri:?click" name (one word, or two)
    RARERI_CLICK_ARGUMENTS = 4, // "rareri:?click" name word word...
    RARERI_CLICK_COMMAND = 5,   // "rareri:?click" camera|teleport|warp|avseq ...
    RARERI_CLICK_MOVER = 6,     // "rareri:?click" name "mover" ...
    RARERI_CLICK_TAG = 7,       // "rareri:?click" name "tag" ...
};

struct RareriUrlCommand {
    int kind = RARERI_NONE;
    std::string name;      // the object name of the forms that address objects
    std::string arguments; // the rest of the link for the forms that carry one
};

// Percent-decodes the link (an escape that is not "%" and two hexadecimal
// digits stays as it is) and splits it by single blanks.
RareriUrlCommand parseRareriUrlCommand(const std::string& url);

// Acts on one link: a click on an object name activates every object the
// user context has under that name, in registration order, as a local
// click by userId at (0, 0, 0). The registry's lock is let go before any
// object is activated, since their commands may look names up again.
void handleRareriUrl(const std::string& url, int userId, zk::UserContext* userContext);

} // namespace zkobjects
