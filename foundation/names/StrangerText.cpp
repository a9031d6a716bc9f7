#include "foundation/names/StrangerText.h"

#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace zk {

std::string validUtf8(std::string_view text)
{
    if (g_utf8_validate_len(text.data(), text.size(), nullptr))
        return std::string(text);
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
    return valid ? std::string(valid.get()) : std::string();
}

namespace {

constexpr gunichar kLastC0 = 0x1F, kDelete = 0x7F, kLastC1 = 0x9F;
constexpr gunichar kLineSeparator = 0x2028, kParagraphSeparator = 0x2029;
constexpr gunichar kZeroWidthNonJoiner = 0x200C, kZeroWidthJoiner = 0x200D;
// A blank Braille cell: a symbol (So) to Unicode, so no property marks it,
// yet it draws nothing and is the usual filler of a name that looks empty.
constexpr char32_t kBrailleBlank = 0x2800;
// The longest emoji sequences (a kiss of two people with skin tones) hold
// ten code points; a tag flag holds seven.
constexpr std::size_t kLongestEmojiSequence = 10;
constexpr std::string_view kIsolateOpen = "\u2068";
constexpr std::string_view kIsolateClose = "\u2069";
constexpr char kSpace = ' ';
constexpr gunichar kReplacement = 0xFFFD;
// The noncharacters U+FDD0..U+FDEF: the client's badges are held between
// two of them (zk::kBadgeOpen, zk::kBadgeClose), so no stranger's text may
// carry one into what shows.
constexpr char32_t kFirstBadgeReserved = 0xFDD0, kLastBadgeReserved = 0xFDEF;

bool badgeReserved(char32_t c)
{
    return c >= kFirstBadgeReserved && c <= kLastBadgeReserved;
}

bool breaksTheLine(gunichar c)
{
    return c <= kLastC0 || (c >= kDelete && c <= kLastC1) || c == kLineSeparator || c == kParagraphSeparator;
}

bool isJoiner(gunichar c)
{
    return c == kZeroWidthNonJoiner || c == kZeroWidthJoiner;
}

// Scripts whose letters take a joiner to choose a form (a ligature, a
// half form, a joined or a separate letter).
bool scriptJoins(gunichar c)
{
    switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_ARABIC:
    case G_UNICODE_SCRIPT_SYRIAC:
    case G_UNICODE_SCRIPT_NKO:
    case G_UNICODE_SCRIPT_MONGOLIAN:
    case G_UNICODE_SCRIPT_DEVANAGARI:
    case G_UNICODE_SCRIPT_BENGALI:
    case G_UNICODE_SCRIPT_GURMUKHI:
    case G_UNICODE_SCRIPT_GUJARATI:
    case G_UNICODE_SCRIPT_ORIYA:
    case G_UNICODE_SCRIPT_TAMIL:
    case G_UNICODE_SCRIPT_TELUGU:
    case G_UNICODE_SCRIPT_KANNADA:
    case G_UNICODE_SCRIPT_MALAYALAM:
    case G_UNICODE_SCRIPT_SINHALA:
    case G_UNICODE_SCRIPT_KHMER:
    case G_UNICODE_SCRIPT_MYANMAR:
        return true;
    default:
        return false;
    }
}

// Between two letters or signs of a joining script that show (a format
// character of that script shows as a mark, and a mark joins nothing).
bool joinerNeeded(gunichar before, gunichar after)
{
    return scriptJoins(before) && scriptJoins(after) && !drawsNothing(before) && !drawsNothing(after);
}

void appendUtf8(std::string& out, gunichar c)
{
    gchar bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

std::u32string codePoints(const std::string& valid)
{
    std::u32string out;
    for (const gchar* at = valid.c_str(); *at; at = g_utf8_next_char(at))
        out += static_cast<char32_t>(g_utf8_get_char(at));
    return out;
}

std::u16string utf16(const std::u32string& text)
{
    std::u16string out;
    for (const char32_t c : text) {
        if (c > 0xFFFF) {
            out += static_cast<char16_t>(U16_LEAD(c));
            out += static_cast<char16_t>(U16_TRAIL(c));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// The code points of the name that stand in an emoji sequence: at each
// place, the longest run from there that ICU knows as an RGI emoji.
std::vector<bool> inEmojiSequences(const std::u32string& name)
{
    std::vector<bool> inside(name.size(), false);
    for (std::size_t at = 0; at < name.size();) {
        std::size_t found = 0;
        if (u_hasBinaryProperty(static_cast<UChar32>(name[at]), UCHAR_EMOJI)) {
            for (std::size_t length = std::min(kLongestEmojiSequence, name.size() - at); length >= 2; --length) {
                const std::u16string run = utf16(name.substr(at, length));
                if (u_stringHasBinaryProperty(run.data(), static_cast<int32_t>(run.size()), UCHAR_RGI_EMOJI)) {
                    found = length;
                    break;
                }
            }
        }
        for (std::size_t i = at; i < at + found; ++i)
            inside[i] = true;
        at += found > 0 ? found : 1;
    }
    return inside;
}

// A blank that is not one plain space after a character that shows: it
// could stretch a name into the look of a line of its own ("alice:" and
// wide spaces, then text that reads as hers), or tell two names apart by
// nothing one sees.
bool blankThatHolds(const std::u32string& name, std::size_t at)
{
    const auto c = static_cast<UChar32>(name[at]);
    if (!u_isUWhiteSpace(c))
        return false;
    return c != kSpace || at == 0 || u_isUWhiteSpace(static_cast<UChar32>(name[at - 1]));
}

// A combining mark (general category M) stands on the character before it;
// with none to stand on (at the name's start, after a blank, after what
// shows as a mark) it is drawn however a font chooses: on a dotted circle,
// over the line's start mark, or over the margin, out of sight. Unicode's
// rule is the judge there, not the fonts.
bool baselessMark(const std::u32string& name, const std::vector<bool>& marked, std::size_t at)
{
    if ((U_GET_GC_MASK(static_cast<UChar32>(name[at])) & U_GC_M_MASK) == 0)
        return false;
    return at == 0 || marked[at - 1] || u_isUWhiteSpace(static_cast<UChar32>(name[at - 1]));
}

// Marks each combining mark with no base, in order: a mark marked so makes
// the one after it baseless too. Whether anything was marked.
bool markBaselessMarks(const std::u32string& name, const std::vector<bool>& asItIs, std::vector<bool>& marked)
{
    bool any = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!marked[i] && !asItIs[i] && baselessMark(name, marked, i))
            any = marked[i] = true;
    }
    return any;
}

void appendMark(std::string& out, char32_t c)
{
    char mark[sizeof "<U+10FFFF>"];
    std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
    out += badge(mark);
}

} // namespace

bool drawsNothing(char32_t c)
{
    const auto code = static_cast<UChar32>(c);
    return breaksTheLine(c) || u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_charType(code) == U_FORMAT_CHAR || c == kBrailleBlank;
}

std::string oneLineText(std::string_view text)
{
    // The line breaks become spaces first: a bidirectional control dropped
    // later can then never join two pieces into one.
    std::string line;
    for (const char32_t c : codePoints(validUtf8(text))) {
        if (breaksTheLine(c))
            line += kSpace;
        else
            appendUtf8(line, badgeReserved(c) ? kReplacement : c);
    }
    return withoutBidiFormatting(line);
}

std::string shownName(std::string_view name)
{
    const std::u32string text = codePoints(validUtf8(name));
    const std::vector<bool> emoji = inEmojiSequences(text);
    // White space at either end draws nothing that tells it is there.
    std::size_t first = 0;
    while (first < text.size() && u_isUWhiteSpace(static_cast<UChar32>(text[first])))
        ++first;
    std::size_t last = text.size();
    while (last > first && u_isUWhiteSpace(static_cast<UChar32>(text[last - 1])))
        --last;
    std::vector<bool> marked(text.size(), false);
    std::vector<bool> keptJoiner(text.size(), false);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        marked[i] = i < first || i >= last || drawsNothing(c) || blankThatHolds(text, i) || badgeReserved(c);
        if (marked[i] && emoji[i]) {
            marked[i] = false;
        } else if (marked[i] && isJoiner(c)) {
            // Judged by the characters the joiner stands between, so a run
            // of joiners keeps none.
            const bool inside = i > 0 && i + 1 < text.size() && !isJoiner(text[i - 1]) && !isJoiner(text[i + 1]);
            marked[i] = !inside || !joinerNeeded(text[i - 1], text[i + 1]);
            keptJoiner[i] = !marked[i];
        }
    }
    // Then the marks with no base and what the fonts that show names draw
    // as nothing, each of which may leave what follows standing alone.
    const std::shared_ptr<const NameDrawing> drawing = nameDrawing();
    for (bool more = true; more;) {
        more = markBaselessMarks(text, emoji, marked);
        if (drawing) {
            const std::vector<bool> before = marked;
            drawing->markUnseen(text, emoji, keptJoiner, marked);
            more = more || marked != before;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (marked[i])
            appendMark(out, text[i]);
        else
            appendUtf8(out, text[i]);
    }
    return out;
}

std::size_t markAt(std::string_view shown, std::size_t at, char32_t* c)
{
    constexpr std::string_view kOpen = "<U+";
    constexpr std::size_t kFewestDigits = 4, kMostDigits = 6;
    // The mark as shownName wrote it, in its badge, or its text alone (as
    // plainShown gives it, or as a name writes it out, which reads alike).
    const bool inBadge = shown.substr(at, kBadgeOpen.size()) == kBadgeOpen;
    const std::size_t inside = inBadge ? at + kBadgeOpen.size() : at;
    if (shown.substr(inside, kOpen.size()) != kOpen)
        return 0;
    std::size_t end = inside + kOpen.size();
    char32_t value = 0;
    while (end < shown.size() && end - inside - kOpen.size() < kMostDigits && g_ascii_isxdigit(shown[end]) &&
           !g_ascii_islower(shown[end]))
        value = value * 16 + static_cast<char32_t>(g_ascii_xdigit_value(shown[end++]));
    const std::size_t digits = end - inside - kOpen.size();
    if (digits < kFewestDigits || end >= shown.size() || shown[end] != '>' || value > 0x10FFFF ||
        (inBadge && shown.substr(end + 1, kBadgeClose.size()) != kBadgeClose))
        return 0;
    *c = value;
    return end + 1 + (inBadge ? kBadgeClose.size() : 0) - at;
}

std::string isolatedText(std::string_view text)
{
    if (withoutBidiFormatting(text) == text)
        return std::string(text);
    std::string out(kIsolateOpen);
    out += text;
    out += kIsolateClose;
    return out;
}

} // namespace zk
