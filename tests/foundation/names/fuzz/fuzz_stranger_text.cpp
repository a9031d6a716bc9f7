// Names and chat lines arrive from other users and worlds as any bytes:
// what the client shows of them is one valid line that reorders nothing,
// and showing it again changes nothing; a name that is not empty never
// shows as empty, however it compares with others. All of it holds with the
// Unicode rules alone and with the client's judge of its fonts installed
// (zk::NameDrawing), which marks more and compares pictures of names.
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/PlainName.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

bool oneCleanLine(const std::string& shown)
{
    if (!g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr))
        return false;
    for (const gchar* at = shown.c_str(); *at; at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        constexpr gunichar kLastC0 = 0x1F, kDelete = 0x7F, kLastC1 = 0x9F;
        if (c <= kLastC0 || (c >= kDelete && c <= kLastC1) || c == 0x2028 || c == 0x2029)
            return false;
    }
    return zk::withoutBidiFormatting(shown) == shown;
}

// Whether every badge of a shown name is a mark the client wrote, a cut
// name's mark, or `number` (itself a badge).
bool onlyMarks(const std::string& shown, const std::string& number)
{
    for (const zk::ShownRun& run : zk::shownRuns(shown)) {
        const std::string asShown = zk::badge(run.text);
        char32_t c = 0;
        if (run.badge && asShown != number && asShown != zk::badge("\u2026") &&
            zk::markAt(asShown, 0, &c) != asShown.size())
            return false;
    }
    return true;
}

// The fonts the client shows names in, as it draws them.
std::shared_ptr<const zk::NameDrawing> clientJudge()
{
    static const auto judge = std::make_shared<const zk::NameDrawing>(nametest::clientNameFonts());
    return judge;
}

void checkNames(std::string_view input)
{
    const std::string line = zk::oneLineText(input);
    const std::string name = zk::shownName(input);
    check(oneCleanLine(line));
    check(oneCleanLine(name));
    check(zk::oneLineText(line) == line);
    // No stranger's text carries a badge: a text holds none, and a name
    // only the client's marks.
    for (const zk::ShownRun& run : zk::shownRuns(line))
        check(!run.badge);
    check(onlyMarks(name, {}));
    check(input.empty() || !name.empty());
    const zk::NameKeys keys = zk::nameKeys(input);
    for (const std::string* key : {&keys.written, &keys.folded})
        check(g_utf8_validate(key->data(), static_cast<gssize>(key->size()), nullptr));
    // What shows the same compares the same: the shown name read again has
    // the keys of the name.
    const zk::NameKeys shownKeys = zk::nameKeys(name);
    check(shownKeys.written == keys.written && shownKeys.folded == keys.folded);
    zk::nameLooksLatinInAnotherScript(input);
    zk::PlainName::faultOf(input);
    // A plain name as it shows holds no mark.
    if (zk::PlainName::plain(name))
        for (const zk::ShownRun& run : zk::shownRuns(name))
            check(!run.badge);
    zk::ShownNames names;
    names.enterWorld(1, 1, std::string(input));
    names.enterWorld(2, 2, std::string(input.substr(0, input.size() / 2)));
    const std::string decided = names.inWorld(1, input);
    check(oneCleanLine(decided));
    check(!decided.empty());
    check(onlyMarks(decided, zk::ShownNames::userNumber(1)));
    const std::string isolated = zk::isolatedText(input);
    check(isolated == input || isolated == "\u2068" + std::string(input) + "\u2069");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkNames(input);
    const std::shared_ptr<const zk::NameDrawing> judge = clientJudge();
    zk::setNameDrawing(judge);
    checkNames(input);
    const zk::NamePictures pictures = judge->pictures(zk::shownName(input));
    check(zk::NameDrawing::alike(pictures, pictures));
    zk::setNameDrawing(nullptr);
    return 0;
}
