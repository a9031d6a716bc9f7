// Addresses from other users' objects, world settings and chat lines
// through the one check that makes them links or hands them to the
// desktop's browser: what passes is plain, a web address that begins with
// its host, and stays as it is when checked again; its host is one no
// browser reads as another (no '%' to decode, a number only as four
// decimal parts) and a port, if any, is decimal.
#include "foundation/WebAddress.h"

#include <algorithm>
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

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allHexDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Whether a browser reads the host name as an IPv4 number: its last label,
// one final empty label aside, is decimal or "0x" and hexadecimal.
bool numericHost(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (!last.empty() && allDigits(last))
        return true;
    return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && allHexDigits(last.substr(2));
}

// Four parts of one to three decimal digits, 0 to 255, no leading zero.
bool dottedDecimal(std::string_view host)
{
    int parts = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = host.find('.', from);
        const std::string_view part = host.substr(from, dot == std::string_view::npos ? dot : dot - from);
        if (part.empty() || part.size() > 3 || !allDigits(part) || (part.size() > 1 && part[0] == '0') ||
            std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            return parts == 4;
        from = dot + 1;
    }
}

// Decimal digits whose value, leading zeros aside, is at most 65535.
bool portInRange(std::string_view port)
{
    const std::string_view value = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    return value.size() < 5 || (value.size() == 5 && value <= "65535");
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
        const std::string_view authority = std::string_view(*address).substr(hostBegin, authorityEnd - hostBegin);
        const bool literal = !authority.empty() && authority.front() == '[';
        const std::size_t hostEnd = literal ? authority.find(']') + 1 : std::min(authority.find(':'), authority.size());
        const std::string_view host = authority.substr(0, hostEnd);
        const std::string_view rest = authority.substr(hostEnd);
        check(host.find('%') == std::string_view::npos);
        check(literal || !numericHost(host) || dottedDecimal(host));
        // After the host, nothing or a port: ':' and at most 65535 in
        // decimal, or ':' alone.
        check(rest.empty() || rest.front() == ':');
        const std::string_view port = rest.empty() ? rest : rest.substr(1);
        check(allDigits(port) && portInRange(port));
    }
    return 0;
}
