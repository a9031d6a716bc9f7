#include "foundation/names/NameLikeness.h"

#include "foundation/Log.h"
#include "foundation/names/StrangerText.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace zk {
namespace {

using Checker = std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>;

constexpr UChar32 kFirstTag = 0xE0000, kLastTag = 0xE007F;
// Where a flag's tags read: a private use plane's start, no one's letters.
constexpr UChar32 kTagsRead = 0xF0000;

// ICU's checker, made once: its const operations may run on any thread.
// Null when ICU could not make it (no data).
const USpoofChecker* spoofChecker()
{
    static const Checker checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        Checker made(uspoof_open(&status), &uspoof_close);
        if (U_FAILURE(status)) {
            LOG_WARNING("Names: no look-alike check (ICU: %s)", u_errorName(status));
            return Checker(nullptr, &uspoof_close);
        }
        return made;
    }();
    return checker.get();
}

void append(std::u16string& text, UChar32 c)
{
    UChar units[U16_MAX_LENGTH];
    int32_t count = 0;
    U16_APPEND_UNSAFE(units, count, c);
    text.append(units, static_cast<std::size_t>(count));
}

// Valid UTF-8 as UTF-16, each character kept where `keep` says so.
template <class Keep>
std::u16string utf16Kept(std::string_view valid, Keep keep)
{
    std::u16string kept;
    for (int32_t at = 0, length = static_cast<int32_t>(valid.size()); at < length;) {
        UChar32 c = 0;
        U8_NEXT(valid.data(), at, length, c);
        if (c >= 0 && keep(c))
            append(kept, c);
    }
    return kept;
}

// The name as it shows, read back: every mark of a blank as a blank, the
// marks of what draws nothing and what draws nothing set aside. What shows
// alike reads alike.
std::u16string visibleText(std::string_view name)
{
    const std::string shown = shownName(name);
    std::string read;
    for (std::size_t at = 0; at < shown.size();) {
        char32_t marked = 0;
        if (const std::size_t mark = markAt(shown, at, &marked)) {
            if (u_isUWhiteSpace(static_cast<UChar32>(marked)))
                read += ' ';
            at += mark;
        } else {
            read += shown[at++];
        }
    }
    // The tags the name kept are those of a flag (a subdivision's, as
    // England's), which the flag draws: they read as characters of their own
    // that no look-alike table maps, so that two flags never read alike.
    std::u16string kept;
    for (int32_t at = 0, length = static_cast<int32_t>(read.size()); at < length;) {
        UChar32 c = 0;
        U8_NEXT(read.data(), at, length, c);
        if (c >= kFirstTag && c <= kLastTag)
            append(kept, c - kFirstTag + kTagsRead);
        else if (c >= 0 && !drawsNothing(static_cast<char32_t>(c)))
            append(kept, c);
    }
    return kept;
}

// One ICU operation that writes its result into a buffer: sized by a first
// call when the guess is short.
template <class Operation>
std::u16string icuResult(const std::u16string& text, Operation operation)
{
    std::u16string out(text.size() * 2 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = operation(text, out, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = operation(text, out, status);
    }
    if (U_FAILURE(status))
        return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::u16string folded(const std::u16string& text)
{
    return icuResult(text, [](const std::u16string& in, std::u16string& out, UErrorCode& status) {
        return u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()),
                             U_FOLD_CASE_DEFAULT, &status);
    });
}

std::u16string skeleton(const USpoofChecker* checker, const std::u16string& text)
{
    return icuResult(text, [checker](const std::u16string& in, std::u16string& out, UErrorCode& status) {
        return uspoof_getSkeleton(checker, 0, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &status);
    });
}

// Blanks run into one and trimmed; trailing colons dropped with them.
std::u16string tidied(const std::u16string& text)
{
    std::u16string out;
    bool blank = false;
    for (int32_t at = 0, length = static_cast<int32_t>(text.size()); at < length;) {
        UChar32 c = 0;
        U16_NEXT(text.data(), at, length, c);
        if (u_isUWhiteSpace(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += u' ';
        blank = false;
        append(out, c);
    }
    while (!out.empty() && (out.back() == u':' || out.back() == u' '))
        out.pop_back();
    return out;
}

std::string utf8(const std::u16string& text)
{
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &status);
    if (U_FAILURE(status))
        return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The skeleton of the folded text, folded and mapped once more: a
// prototype may have a case of its own ("ꓮ" maps to "A").
std::u16string foldedSkeleton(const USpoofChecker* checker, const std::u16string& text)
{
    return skeleton(checker, folded(skeleton(checker, folded(text))));
}

// The scripts a letter is written in (its script extensions); none for
// Common and Inherited letters, which any script uses.
std::vector<UScriptCode> scriptsOf(UChar32 c)
{
    constexpr int32_t kMostScripts = 32;
    UScriptCode scripts[kMostScripts];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = uscript_getScriptExtensions(c, scripts, kMostScripts, &status);
    if (U_FAILURE(status))
        return {};
    std::vector<UScriptCode> out(scripts, scripts + count);
    out.erase(
        std::remove_if(out.begin(), out.end(),
                       [](UScriptCode script) { return script == USCRIPT_COMMON || script == USCRIPT_INHERITED; }),
        out.end());
    std::sort(out.begin(), out.end());
    return out;
}

bool isLetter(UChar32 c)
{
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

// Plain ASCII letters and digits: the look of a Latin name. Latin's other
// letters would not do: ICU maps many a Cyrillic and Greek letter to a
// Latin small capital ("т" to "ᴛ", "и" to "ᴎ"), which no Latin name holds,
// and an accent tells a letter apart ("Ά" reads as "Á").
bool plainLatin(const std::u16string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

template <class Visit>
void forEachCodePoint(const std::u16string& text, Visit visit)
{
    for (int32_t at = 0, length = static_cast<int32_t>(text.size()); at < length;) {
        UChar32 c = 0;
        U16_NEXT(text.data(), at, length, c);
        visit(c);
    }
}

} // namespace

NameKeys nameKeys(std::string_view name)
{
    const std::u16string text = visibleText(name);
    const USpoofChecker* checker = spoofChecker();
    if (!checker)
        return {utf8(tidied(text)), utf8(tidied(folded(text)))};
    return {utf8(tidied(skeleton(checker, text))), utf8(tidied(foldedSkeleton(checker, text)))};
}

bool keysAlike(const NameKeys& a, const NameKeys& b)
{
    return a.written == b.written || a.folded == b.folded;
}

bool nameLooksLatinInAnotherScript(std::string_view name)
{
    const USpoofChecker* checker = spoofChecker();
    if (!checker)
        return false;
    const std::u16string text = visibleText(name);
    std::vector<UScriptCode> shared;
    bool anyLetter = false;
    bool allLookLatin = true;
    forEachCodePoint(text, [&](UChar32 c) {
        if (!isLetter(c))
            return;
        const std::vector<UScriptCode> scripts = scriptsOf(c);
        if (scripts.empty())
            return;
        if (!anyLetter) {
            shared = scripts;
        } else {
            std::vector<UScriptCode> both;
            std::set_intersection(shared.begin(), shared.end(), scripts.begin(), scripts.end(),
                                  std::back_inserter(both));
            shared = std::move(both);
        }
        anyLetter = true;
        std::u16string letter;
        append(letter, c);
        allLookLatin = allLookLatin && plainLatin(skeleton(checker, letter)) &&
                       plainLatin(skeleton(checker, folded(letter)));
    });
    const bool oneScript = !shared.empty() && !std::binary_search(shared.begin(), shared.end(), USCRIPT_LATIN);
    return anyLetter && oneScript && allLookLatin;
}

} // namespace zk
