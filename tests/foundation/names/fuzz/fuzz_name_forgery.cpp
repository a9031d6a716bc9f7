// A stranger may choose any name and say any line to pass for alice: no
// name the client shows without its number draws within the alike
// threshold of alice's own (unnumbered, and numbered once a look-alike of
// hers is present) where a reader sees it: in a chat line (after the line's
// start mark, followed by the colon, a tab and the line's text), in a list
// row and in a label over an avatar, on a white row and whatever the two
// names' widths, and none draws near a sender the client writes its own
// lines under. Each input is judged in a world of its own. The input is the
// stranger's name, then after a NUL byte the text of his line (alice says
// the same).
#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/ShownNames.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int kAlice = 100, kStranger = 101, kCopy = 102;
constexpr int kAliceSession = 1, kStrangerSession = 2, kCopySession = 3;
const std::string kAliceName = "alice";
// alice in Cyrillic letters: present, it makes alice show numbered.
const std::string kAliceCopy = "\u0430\u04CF\u0456\u0441\u0435";
// The senders the client writes its own lines under, and how far a
// stranger's name must draw from them (as the names' rules hold).
const std::string kReservedSenders[] = {"World", "System", "Error", "Warning"};
constexpr int kReservedPixels = 100;
// A name or line longer than this is cut by the views long before.
constexpr std::size_t kMaxInput = 512;

const std::shared_ptr<const zk::NameDrawing>& judge()
{
    static const auto drawing = std::make_shared<const zk::NameDrawing>(nametest::clientNameFonts());
    return drawing;
}

// The chat's line alone: a sender's name drawn with what the chat draws
// after it, the text placed where the line places it.
const zk::NameDrawing& chatLine()
{
    static const zk::NameDrawing drawing([] {
        zk::NameFont font = nametest::chatFont(nametest::kChatLineStart);
        font.tabStop = nametest::chatTabStop();
        return std::vector<zk::NameFont>{font};
    }());
    return drawing;
}

std::string lineOf(const std::string& shownName, const std::string& text)
{
    return shownName + ":\t" + text;
}

[[noreturn]] void forged(const char* where, const std::string& name, const std::string& shown,
                         const std::string& imitated)
{
    LOG_ERROR("Forgery in %s: %s shows as %s, drawn like %s", where, zk::escapeString(name).c_str(),
              zk::escapeString(shown).c_str(), zk::escapeString(imitated).c_str());
    std::abort();
}

// A picture's pixel as it shows on a white row (premultiplied: the ink's
// colour plus the white it leaves), white outside its box; (x, y) from the
// name's origin.
std::uint32_t onWhite(const zk::NamePicture& picture, int x, int y)
{
    constexpr std::uint32_t kWhite = 0xFFFFFF;
    const int column = x + picture.originX, row = y + picture.originY;
    if (column < 0 || row < 0 || column >= picture.columns || row >= picture.rows)
        return kWhite;
    const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(row * picture.columns + column)];
    const std::uint32_t left = 0xFF - (pixel >> zk::NamePicture::kAlphaShift);
    std::uint32_t shown = 0;
    for (const int shift : {0, 8, 16})
        shown |= std::min<std::uint32_t>(0xFF, ((pixel >> shift) & 0xFF) + left) << shift;
    return shown;
}

// The pixels a reader tells apart between two names drawn on a white row,
// their origins laid over each other, whatever their widths: those where a
// colour differs by more than the judge's grey, counted up to `limit`.
int visibleDifference(const zk::NamePicture& a, const zk::NamePicture& b, int limit)
{
    const int left = -std::max(a.originX, b.originX), top = -std::max(a.originY, b.originY);
    const int right = std::max(a.columns - a.originX, b.columns - b.originX);
    const int bottom = std::max(a.rows - a.originY, b.rows - b.originY);
    int differ = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint32_t pa = onWhite(a, x, y), pb = onWhite(b, x, y);
            for (const int shift : {0, 8, 16}) {
                const int ca = static_cast<int>((pa >> shift) & 0xFF), cb = static_cast<int>((pb >> shift) & 0xFF);
                if (std::abs(ca - cb) > zk::NameDrawing::kAlikeGrey) {
                    if (++differ >= limit)
                        return differ;
                    break;
                }
            }
        }
    return differ;
}

bool seenAlike(const zk::NamePictures& a, const zk::NamePictures& b, int pixels)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (visibleDifference(a[i], b[i], pixels + 1) <= pixels)
            return true;
    return false;
}

// Where two shown names draw within `pixels` of each other as a reader
// sees them, each followed by the line's text: the one place the search
// judges pictures. Null where nowhere.
const char* drawnAlike(const std::string& a, const std::string& b, const std::string& text, int pixels)
{
    if (seenAlike(chatLine().pictures(lineOf(a, text)), chatLine().pictures(lineOf(b, text)), pixels))
        return "a chat line";
    if (seenAlike(judge()->pictures(a), judge()->pictures(b), pixels))
        return "a list row or a label";
    return nullptr;
}

// Fails when `shown` (the stranger's unnumbered name) draws like
// `imitated` in a chat line, a list row or a label.
void checkApart(const std::string& name, const std::string& shown, const std::string& imitated, const std::string& text)
{
    if (shown == imitated)
        forged("the text", name, shown, imitated);
    if (const char* where = drawnAlike(shown, imitated, text, zk::NameDrawing::kAlikePixels))
        forged(where, name, shown, imitated);
}

// A world of its own for each input, so that no earlier input numbers
// alice: she alone, or beside her copy (which numbers her), and the
// stranger.
void checkAmong(const std::string& name, const std::string& text, bool aliceNumbered)
{
    zk::ShownNames names;
    names.enterWorld(kAliceSession, kAlice, kAliceName);
    if (aliceNumbered)
        names.enterWorld(kCopySession, kCopy, kAliceCopy);
    names.enterWorld(kStrangerSession, kStranger, name);
    const std::string shown = names.inWorld(kStrangerSession, name);
    // Numbered: his number tells him apart wherever he shows.
    if (shown != zk::shownName(name))
        return;
    checkApart(name, shown, names.inWorld(kAliceSession, kAliceName), text);
    if (aliceNumbered)
        return;
    // Near a sender, by the judge's own rule: a name as wide as one.
    for (const std::string& sender : kReservedSenders) {
        if (zk::NameDrawing::alike(chatLine().pictures(lineOf(shown, text)), chatLine().pictures(lineOf(sender, text)),
                                   kReservedPixels))
            forged("a chat line under a reserved sender", name, shown, sender);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zk::setNameDrawing(judge());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The corpus runner calls no initializer.
    if (!zk::nameDrawing())
        LLVMFuzzerInitialize(nullptr, nullptr);
    if (size > kMaxInput)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string name(input.substr(0, split));
    const std::string text = split == std::string_view::npos ? std::string() : zk::oneLineText(input.substr(split + 1));
    checkAmong(name, text, false);
    checkAmong(name, text, true);
    return 0;
}
