/*
 * Converts the text to UTF-16, the form ICU's bidirectional functions take, and lets ICU find the
 * base direction.
 */
#include "foundation/TextDirection.h"

#include <unicode/ubidi.h>
#include <unicode/ustring.h>

#include <vector>

namespace zk {

bool startsLeftToRight(std::string_view text)
{
    constexpr UChar32 kReplacement = 0xFFFD;
    const auto length = static_cast<int32_t>(text.size());
    // UTF-16 is never longer in units than UTF-8 in bytes.
    std::vector<UChar> units(text.size() + 1);
    int32_t unitCount = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Malformed bytes become U+FFFD, a neutral character, so they do not decide the direction.
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &unitCount, text.data(), length,
                         kReplacement, nullptr, &status);
    return U_SUCCESS(status) && ubidi_getBaseDirection(units.data(), unitCount) == UBIDI_LTR;
}

} // namespace zk
