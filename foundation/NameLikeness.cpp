/*
 * Reduces a UTF-8 name to a key that look-alike names share, and tells whether a name mixes
 * scripts. Both answers start from the same visible UTF-16 text; the key is then folded, mapped to
 * its skeleton and tidied, and goes back to UTF-8 only at the end. The one thing kept between
 * calls is ICU's checker, made on first use. Without it the key skips the skeleton step and the
 * script question is answered with false.
 */
#include "foundation/NameLikeness.h"

#include "foundation/Log.h"
#include "foundation/NameDrawing.h"
#include "foundation/StrangerText.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace zk {
namespace {

using Checker = std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>;

// ICU's checker, made once: its const operations may run on any thread.
// Null when ICU could not make it (no data).
const USpoofChecker* spoofChecker()
{
    static const Checker checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        Checker made(uspoof_open(&status), &uspoof_close);
        // Limits uspoof_check2 to the restriction level; the skeleton does not depend on which
        // checks are on.
        uspoof_setChecks(made.get(), USPOOF_RESTRICTION_LEVEL, &status);
        uspoof_setRestrictionLevel(made.get(), USPOOF_HIGHLY_RESTRICTIVE);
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

// The name in UTF-16 without the characters that draw nothing.
std::u16string visibleText(std::string_view name)
{
    // One UTF-16 unit per byte is enough: four bytes give at most two units, and a bad byte at
    // most one U+FFFD. Plain ASCII fills the buffer with no room for a terminator, which ICU
    // reports as a warning, not a failure.
    std::u16string all(name.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    constexpr UChar32 kReplacement = 0xFFFD;
    u_strFromUTF8WithSub(all.data(), static_cast<int32_t>(all.size()), &length, name.data(),
                         static_cast<int32_t>(name.size()), kReplacement, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    std::u16string kept;
    // Nor those the client's fonts draw as nothing where they stand.
    const std::shared_ptr<const NameDrawing> drawing = nameDrawing();
    // Tells the font lookup whether a drawn, non-blank character stands directly before this one;
    // a blank or a dropped character clears it.
    bool afterBase = false;
    for (int32_t at = 0; at < length;) {
        UChar32 c = 0;
        // Moves `at` on by one or two units, so the loop has no step of its own.
        U16_NEXT(all.data(), at, length, c);
        if (drawsNothing(static_cast<char32_t>(c)) ||
            (drawing && drawing->drawsNothing(static_cast<char32_t>(c), afterBase))) {
            afterBase = false;
            continue;
        }
        afterBase = !u_isUWhiteSpace(c);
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
        // On overflow ICU still returns the full length it needs, so the second call fits exactly.
        out.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = operation(text, out, status);
    }
    // A failed step hands back its input, so the name goes on without that step instead of
    // becoming empty.
    if (U_FAILURE(status))
        return text;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Full case folding may lengthen the text: "ß" becomes "ss".
std::u16string folded(const std::u16string& text)
{
    return icuResult(text, [](const std::u16string& in, std::u16string& out, UErrorCode& status) {
        return u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()),
                             U_FOLD_CASE_DEFAULT, &status);
    });
}

// The checker must not be null; nameLikeness() tests it first.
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
            // A blank is only remembered here and written before the next visible character, so "
            // a  b " gives "a b".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += u' ';
        blank = false;
        append(out, c);
    }
    // Colons and blanks go in one loop because they may alternate: "Bob : :" ends as "Bob".
    while (!out.empty() && (out.back() == u':' || out.back() == u' '))
        out.pop_back();
    return out;
}

std::string utf8(const std::u16string& text)
{
    // A single unit takes at most three bytes, and a surrogate pair four for its two units.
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

} // namespace

std::string nameLikeness(std::string_view name)
{
    std::u16string text = folded(visibleText(name));
    if (const USpoofChecker* checker = spoofChecker())
        // A prototype may have a case of its own ("ꓮ" maps to "A").
        text = skeleton(checker, folded(skeleton(checker, text)));
    // Tidying comes after the skeleton, so that colons which look-alike characters were mapped to
    // are dropped as well.
    return utf8(tidied(text));
}

bool nameMixesScripts(std::string_view name)
{
    const USpoofChecker* checker = spoofChecker();
    if (!checker)
        return false;
    const std::u16string text = visibleText(name);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t failed = uspoof_check2(checker, text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
    // The result is a set of bits, one per failed check. An ICU error counts as not mixing.
    return U_SUCCESS(status) && (failed & USPOOF_RESTRICTION_LEVEL) != 0;
}

} // namespace zk
