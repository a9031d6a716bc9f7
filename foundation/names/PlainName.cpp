/*
 * Judges a name by reading it once from the start and returning the first fault met. faultOf turns
 * the UTF-8 bytes into NFC UTF-16, then walks the characters, remembering what stood before each
 * one and which digit zero the name uses. Letters and marks are gathered on the way and go to
 * ICU's spoof checker together, after the walk. The ICU sets and checker come from one Profile,
 * built at the first call that needs it and only read afterwards.
 */
#include "foundation/names/PlainName.h"

#include "foundation/Log.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <string>

namespace zk {
namespace {

using Fault = PlainName::Fault;

// Other blanks and dashes, U+00A0 for one, are not listed, so they fall through to Fault::Sign.
constexpr UChar32 kSeparators[] = {U' ', U'-', U'\'', U'.', U'_'};

bool isSeparator(UChar32 c)
{
    return std::find(std::begin(kSeparators), std::end(kSeparators), c) != std::end(kSeparators);
}

// ICU's data a plain name is held to, read once. Null members when ICU could
// not give them (no data): then no name is plain, which only shows numbers.
struct Profile {
    std::unique_ptr<USet, decltype(&uset_close)> allowed{nullptr, &uset_close};
    std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> oneScript{nullptr, &uspoof_close};
    // ICU's shared instance, which must not be closed. Null also tells faultOf that the profile
    // could not be made.
    const UNormalizer2* nfc = nullptr;
};

const Profile& profile()
{
    // Made once under the language's lock for local statics. A failed result is kept too: ICU is
    // not asked again.
    static const Profile made = [] {
        Profile profile;
        UErrorCode status = U_ZERO_ERROR;
        USet* allowed = uset_openEmpty();
        uset_addAll(allowed, uspoof_getRecommendedSet(&status));
        uset_addAll(allowed, uspoof_getInclusionSet(&status));
        uset_freeze(allowed);
        profile.allowed.reset(allowed);
        profile.oneScript.reset(uspoof_open(&status));
        uspoof_setChecks(profile.oneScript.get(), USPOOF_RESTRICTION_LEVEL, &status);
        uspoof_setRestrictionLevel(profile.oneScript.get(), USPOOF_SINGLE_SCRIPT_RESTRICTIVE);
        // ICU rates a text with a character outside this set as unrestricted, so the checker needs
        // the same set as `allowed`.
        uspoof_setAllowedChars(profile.oneScript.get(), allowed, &status);
        profile.nfc = unorm2_getNFCInstance(&status);
        // ICU calls do nothing on a status that has already failed, so one check covers the steps
        // above.
        if (U_FAILURE(status)) {
            LOG_WARNING("Names: every name shows its number (ICU: %s)", u_errorName(status));
            return Profile{};
        }
        return profile;
    }();
    return made;
}

// Whether the character belongs to no script of its own: Common or
// Inherited alone among its script extensions.
bool ofNoScript(UChar32 c)
{
    constexpr int32_t kMostScripts = 32;
    UScriptCode scripts[kMostScripts];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = uscript_getScriptExtensions(c, scripts, kMostScripts, &status);
    // Too many scripts for the array is a failure as well; the answer true makes the caller refuse
    // the character.
    if (U_FAILURE(status))
        return true;
    // Extensions count, not the main script: U+30FC is Common, but its extensions are Hiragana and
    // Katakana, so the result is false.
    return std::all_of(scripts, scripts + count,
                       [](UScriptCode script) { return script == USCRIPT_COMMON || script == USCRIPT_INHERITED; });
}

// The name in NFC as UTF-16; false when it is not UTF-8.
bool composed(const Profile& profile, std::string_view name, std::u16string& out)
{
    std::u16string text;
    for (int32_t at = 0, length = static_cast<int32_t>(name.size()); at < length;) {
        UChar32 c = 0;
        U8_NEXT(name.data(), at, length, c);
        if (c < 0)
            return false;
        UChar units[U16_MAX_LENGTH];
        int32_t count = 0;
        U16_APPEND_UNSAFE(units, count, c);
        text.append(units, static_cast<std::size_t>(count));
    }
    // A first guess at the room needed: 3 units get 10.
    out.assign(text.size() * 2 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unorm2_normalize(profile.nfc, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &status);
    // On overflow ICU returns the full length, so the second run fits exactly. The missing
    // terminator is then only a warning, not a U_FAILURE.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = unorm2_normalize(profile.nfc, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status))
        return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
}

} // namespace

PlainName::Fault PlainName::faultOf(std::string_view name)
{
    if (name.empty())
        return Fault::Empty;
    const Profile& rules = profile();
    if (!rules.nfc)
        return Fault::Unusual;
    std::u16string text;
    if (!composed(rules, name, text))
        return Fault::Sign;
    // What stands before each character: a letter or digit with its marks
    // may carry a mark or be followed by a separator.
    enum class Before { Nothing, Base, Separator } before = Before::Nothing;
    std::u16string letters;    // the letters and marks, for their scripts
    UChar32 zero = U_SENTINEL; // the digit zero of the name's numbering system
    for (int32_t at = 0, length = static_cast<int32_t>(text.size()); at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U16_NEXT(text.data(), at, length, c);
        // Tested before the categories, which would call a separator a Sign.
        if (isSeparator(c)) {
            if (before != Before::Base)
                return Fault::Separator;
            before = Before::Separator;
            continue;
        }
        const uint32_t category = U_GET_GC_MASK(c);
        if ((category & U_GC_M_MASK) != 0) {
            if (before != Before::Base || ofNoScript(c))
                return Fault::StandingMark;
        } else if ((category & U_GC_L_MASK) != 0) {
            if (ofNoScript(c))
                return Fault::Unusual;
        } else if ((category & U_GC_ND_MASK) != 0) {
            // U+0663 has the value 3, giving U+0660; a "5" in the same name gives U+0030, so the
            // two are refused as mixed.
            const UChar32 digitZero = c - u_charDigitValue(c);
            if (zero != U_SENTINEL && digitZero != zero)
                return Fault::Digits;
            zero = digitZero;
        } else {
            return Fault::Sign;
        }
        if (!uset_contains(rules.allowed.get(), c))
            return Fault::Unusual;
        // Digits have their own rule above and stay out of the script check. The range from
        // `start` keeps both halves of a surrogate pair.
        if ((category & U_GC_ND_MASK) == 0)
            letters.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
        before = Before::Base;
    }
    // Only a separator at the end is caught here.
    if (before != Before::Base)
        return Fault::Separator;
    // A name of digits alone, such as "2024", has no script to check.
    if (letters.empty())
        return Fault::None;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t failed = uspoof_check2(rules.oneScript.get(), letters.data(), static_cast<int32_t>(letters.size()),
                                         nullptr, &status);
    // The result is a set of bits, of which only the restriction level counts here. An ICU error
    // also refuses the name.
    if (U_FAILURE(status) || (failed & USPOOF_RESTRICTION_LEVEL) != 0)
        return Fault::Scripts;
    return Fault::None;
}

const char* PlainName::nameOf(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "plain";
    case Fault::Empty:
        return "empty";
    case Fault::Sign:
        return "a sign";
    case Fault::StandingMark:
        return "a standing mark";
    case Fault::Separator:
        return "a separator at an end or doubled";
    case Fault::Unusual:
        return "an unusual character";
    case Fault::Scripts:
        return "mixed scripts";
    case Fault::Digits:
        return "mixed digits";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

} // namespace zk
