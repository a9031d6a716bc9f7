/*
 * Judges an address by its first "://" alone; host and path are not parsed.
 */
#include "world/UrlPolicy.h"

#include <cctype>

namespace zk::urlpolicy {
namespace {

constexpr const char* kSeparator = "://";

bool schemeIs(const std::string& scheme, const char* wanted)
{
    std::string lower;
    // tolower is undefined for negative char values, hence the unsigned cast.
    for (const char c : scheme)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == wanted;
}

} // namespace

bool isFullAddress(const std::string& text)
{
    return text.find(kSeparator) != std::string::npos;
}

bool isFetchableAddress(const std::string& address)
{
    const std::string::size_type separator = address.find(kSeparator);
    if (separator == std::string::npos || separator + 3 >= address.size())
        return false;
    const std::string scheme = address.substr(0, separator);
    return schemeIs(scheme, "http") || schemeIs(scheme, "https");
}

} // namespace zk::urlpolicy
