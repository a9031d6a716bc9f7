// Addresses from other users' objects, world settings and chat lines
// through the one check that makes them links or hands them to the
// desktop's browser: what passes is plain, a web address that begins with
// its host, and stays as it is when checked again.
#include "foundation/WebAddress.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> address = zk::browserAddress(text);
    if (address) {
        check(zk::isPlainText(*address));
        check(zk::isPlainText(text));
        check(zk::browserAddress(*address) == address);
        // The host is what the address begins with: no user information
        // before it, no backslash (where browsers end it) right after it.
        constexpr std::string_view kSchemeEnd = "://";
        const std::size_t hostBegin = address->find(kSchemeEnd) + kSchemeEnd.size();
        const std::size_t authorityEnd = address->find_first_of("/?#\\", hostBegin);
        check(address->substr(hostBegin, authorityEnd - hostBegin).find('@') == std::string::npos);
        check(authorityEnd == std::string::npos || (*address)[authorityEnd] != '\\');
    }
    return 0;
}
