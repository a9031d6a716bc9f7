#include "foundation/StrangerText.h"

#include "foundation/StringUtil.h"

#include <glib.h>

#include <memory>

namespace zk {
namespace {

constexpr gunichar kLastC0 = 0x1F, kDelete = 0x7F, kLastC1 = 0x9F;
constexpr gunichar kLineSeparator = 0x2028, kParagraphSeparator = 0x2029;
constexpr gunichar kZeroWidthNonJoiner = 0x200C, kZeroWidthJoiner = 0x200D;
constexpr gunichar kVariationSelector16 = 0xFE0F;
constexpr std::string_view kIsolateOpen = "\u2068";
constexpr std::string_view kIsolateClose = "\u2069";
constexpr char kSpace = ' ';

// Valid UTF-8, each byte that is not replaced by U+FFFD.
std::string validUtf8(std::string_view text)
{
    if (g_utf8_validate_len(text.data(), text.size(), nullptr))
        return std::string(text);
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
    return valid ? std::string(valid.get()) : std::string();
}

bool breaksTheLine(gunichar c)
{
    return c <= kLastC0 || (c >= kDelete && c <= kLastC1) || c == kLineSeparator || c == kParagraphSeparator;
}

// Characters that draw nothing and that no script needs.
bool drawsNothing(gunichar c)
{
    constexpr gunichar kZeroWidthSpace = 0x200B, kWordJoiner = 0x2060, kInvisiblePlus = 0x2064;
    constexpr gunichar kByteOrderMark = 0xFEFF, kMongolianVowelSeparator = 0x180E;
    constexpr gunichar kFirstTag = 0xE0000, kLastTag = 0xE007F;
    return c == kZeroWidthSpace || (c >= kWordJoiner && c <= kInvisiblePlus) || c == kByteOrderMark ||
           c == kMongolianVowelSeparator || (c >= kFirstTag && c <= kLastTag);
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

// A part of an emoji sequence: a pictograph, a skin tone or the emoji
// presentation selector.
bool isEmojiPart(gunichar c)
{
    const GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_OTHER_SYMBOL || type == G_UNICODE_MODIFIER_SYMBOL || c == kVariationSelector16;
}

bool joinerNeeded(gunichar before, gunichar after)
{
    return (scriptJoins(before) && scriptJoins(after)) || (isEmojiPart(before) && isEmojiPart(after));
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

} // namespace

std::string oneLineText(std::string_view text)
{
    // The line breaks become spaces first: a bidirectional control dropped
    // later can then never join two pieces into one.
    std::string line;
    for (const char32_t c : codePoints(validUtf8(text))) {
        if (breaksTheLine(c))
            line += kSpace;
        else
            appendUtf8(line, c);
    }
    return withoutBidiFormatting(line);
}

std::string shownName(std::string_view name)
{
    std::u32string kept;
    for (const char32_t c : codePoints(oneLineText(name))) {
        if (!drawsNothing(c))
            kept += c;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (isJoiner(kept[i])) {
            // Judged by the characters the joiner stands between, so a run
            // of joiners keeps none.
            const bool inside = i > 0 && i + 1 < kept.size() && !isJoiner(kept[i - 1]) && !isJoiner(kept[i + 1]);
            if (!inside || !joinerNeeded(kept[i - 1], kept[i + 1]))
                continue;
        }
        appendUtf8(out, kept[i]);
    }
    return out;
}

StrangerChatLine strangerChatLine(std::string_view name, std::string_view text)
{
    return {shownName(name), oneLineText(text)};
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
