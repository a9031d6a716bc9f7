#pragma once
// Unicode's look-alikes of a letter, taken from ICU's confusable data
// (UTS #39): for tests that show every name made to pass for another.
//
// Threads: any.

#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <string>
#include <vector>

namespace zktest {

// The code point in UTF-8, to write the look-alikes into names.
inline std::string utf8Of(char32_t c)
{
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    return std::string(bytes, static_cast<std::size_t>(length));
}

// Every assigned code point other than `letter` whose confusable skeleton
// is `letter`'s own, in code point order.
inline std::vector<char32_t> confusablesOf(char32_t letter)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), &uspoof_close);
    const auto skeleton = [&](char32_t c) {
        UChar units[U16_MAX_LENGTH];
        int32_t count = 0;
        U16_APPEND_UNSAFE(units, count, static_cast<UChar32>(c));
        UChar out[32];
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = uspoof_getSkeleton(checker.get(), 0, units, count, out, 32, &error);
        return U_SUCCESS(error) ? std::u16string(out, static_cast<std::size_t>(length)) : std::u16string();
    };
    std::vector<char32_t> found;
    if (U_FAILURE(status))
        return found;
    const std::u16string own = skeleton(letter);
    constexpr char32_t kLastCodePoint = 0x10FFFF;
    for (char32_t c = 0; c <= kLastCodePoint; ++c) {
        if (c == letter || u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED ||
            u_charType(static_cast<UChar32>(c)) == U_SURROGATE)
            continue;
        if (skeleton(c) == own)
            found.push_back(c);
    }
    return found;
}

} // namespace zktest
