#pragma once
// The family fontconfig gives for a pattern ("Sans", ":charset=1f600"), as
// Pango would get it; empty when none matches. Tells the tests which font
// set they run under.

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

namespace nametest {

inline std::string familyFor(const char* pattern)
{
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> asked(
        FcNameParse(reinterpret_cast<const FcChar8*>(pattern)), &FcPatternDestroy);
    FcConfigSubstitute(nullptr, asked.get(), FcMatchPattern);
    FcDefaultSubstitute(asked.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> found(FcFontMatch(nullptr, asked.get(), &result),
                                                                  &FcPatternDestroy);
    FcChar8* family = nullptr;
    if (!found || FcPatternGetString(found.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return {};
    return reinterpret_cast<const char*>(family);
}

} // namespace nametest
