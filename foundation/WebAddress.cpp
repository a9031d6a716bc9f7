#include "foundation/WebAddress.h"

#include "foundation/HostName.h"
#include "foundation/TextCase.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace zk {

namespace {

constexpr std::array<std::string_view, 2> kWebSchemes = {"http://", "https://"};
// Where the authority (host and port) of an address ends: browsers end it
// at a backslash too, which they read as a slash in http and https
// addresses.
constexpr std::string_view kAuthorityEnd = "/?#\\";
constexpr char kBackslash = '\\';
// User information ("name@host", "name:password@host") puts a name where
// the reader looks for the host.
constexpr char kUserEnd = '@';
constexpr char kPortStart = ':';
constexpr char kLiteralHostStart = '[';
constexpr char kLiteralHostEnd = ']';
// Browsers decode "%2e" and the like in a host before they read it:
// "bank.example%2eevil.example" opens bank.example.evil.example.
constexpr char kPercent = '%';
constexpr char kLabelSeparator = '.';
constexpr std::string_view kHexPrefix = "0x";
constexpr std::size_t kIpv4Parts = 4;
constexpr unsigned kIpv4PartMax = 255;
constexpr unsigned kPortMax = 65535;
constexpr unsigned kDecimalBase = 10;

bool isHiddenOrAmbiguous(gunichar c)
{
    switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:             // Cc
    case G_UNICODE_FORMAT:              // Cf
    case G_UNICODE_LINE_SEPARATOR:      // Zl
    case G_UNICODE_PARAGRAPH_SEPARATOR: // Zp
    case G_UNICODE_SPACE_SEPARATOR:     // Zs
    case G_UNICODE_PRIVATE_USE:         // Co
    case G_UNICODE_SURROGATE:           // Cs
    case G_UNICODE_UNASSIGNED:          // Cn
        return true;
    default:
        return g_unichar_isspace(c);
    }
}

// Letters, digits, hyphens and dots: what an ASCII host name is made of.
bool isHostName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool isDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isdigit(c); });
}

// The value of decimal digits, or none above the limit.
std::optional<unsigned> decimalUpTo(std::string_view digits, unsigned limit)
{
    if (!isDecimal(digits))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        value = value * kDecimalBase + static_cast<unsigned>(c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// Whether a browser reads the host as an IPv4 address, in any of the forms
// it takes ("127.1", "0x7f.1", "2130706433", "0177.0.0.1"): it does so
// when the last label (one empty label after a final dot aside) is a
// number, decimal or "0x" and hexadecimal digits.
bool readsAsIpv4(std::string_view host)
{
    if (!host.empty() && host.back() == kLabelSeparator)
        host.remove_suffix(1);
    const std::size_t lastDot = host.rfind(kLabelSeparator);
    const std::string_view last = lastDot == std::string_view::npos ? host : host.substr(lastDot + 1);
    if (isDecimal(last))
        return true;
    if (!util::startsWithNoCase(last, kHexPrefix))
        return false;
    const std::string_view hex = last.substr(kHexPrefix.size());
    return std::all_of(hex.begin(), hex.end(), [](char c) { return g_ascii_isxdigit(c); });
}

// The one IPv4 form that shows the address it opens: four decimal parts,
// each 0 to 255 and without leading zeros (which browsers read as octal).
bool isDottedDecimal(std::string_view host)
{
    std::size_t parts = 0;
    for (std::size_t from = 0; from <= host.size(); ++parts) {
        const std::size_t dot = std::min(host.find(kLabelSeparator, from), host.size());
        const std::string_view part = host.substr(from, dot - from);
        if ((part.size() > 1 && part.front() == '0') || !decimalUpTo(part, kIpv4PartMax))
            return false;
        from = dot + 1;
    }
    return parts == kIpv4Parts;
}

// What may follow the host in the authority: nothing, or a port. An empty
// port is the scheme's own, as browsers read it.
bool isPortPart(std::string_view rest)
{
    if (rest.empty())
        return true;
    if (rest.front() != kPortStart)
        return false;
    const std::string_view port = rest.substr(1);
    return port.empty() || decimalUpTo(port, kPortMax).has_value();
}

} // namespace

bool isPlainText(std::string_view text)
{
    const gchar* at = text.data();
    const gchar* end = text.data() + text.size();
    if (!g_utf8_validate_len(at, static_cast<gsize>(text.size()), nullptr))
        return false;
    for (; at < end; at = g_utf8_next_char(at)) {
        if (isHiddenOrAmbiguous(g_utf8_get_char(at)))
            return false;
    }
    return true;
}

std::optional<std::string> browserAddress(std::string_view text)
{
    std::size_t schemeLength = 0;
    for (std::string_view scheme : kWebSchemes) {
        if (util::startsWithNoCase(text, scheme))
            schemeLength = scheme.size();
    }
    if (schemeLength == 0 || !isPlainText(text))
        return std::nullopt;

    const std::size_t authorityEnd = std::min(text.find_first_of(kAuthorityEnd, schemeLength), text.size());
    const std::string_view authority = text.substr(schemeLength, authorityEnd - schemeLength);
    // "http://evil.example\@good.example/" opens evil.example and reads as
    // good.example; "http://good.example@evil.example/" opens evil.example.
    if (authority.find(kUserEnd) != std::string_view::npos ||
        (authorityEnd < text.size() && text[authorityEnd] == kBackslash))
        return std::nullopt;
    const std::size_t hostBegin = schemeLength;
    std::size_t hostEnd = authorityEnd;
    if (hostBegin < authorityEnd && text[hostBegin] == kLiteralHostStart) {
        const std::size_t close = text.find(kLiteralHostEnd, hostBegin);
        if (close == std::string_view::npos || close >= authorityEnd)
            return std::nullopt;
        hostEnd = close + 1;
    } else {
        hostEnd = std::min(text.find(kPortStart, hostBegin), authorityEnd);
    }
    if (hostEnd <= hostBegin)
        return std::nullopt;

    if (!isPortPart(text.substr(hostEnd, authorityEnd - hostEnd)))
        return std::nullopt;

    const std::string host(text.substr(hostBegin, hostEnd - hostBegin));
    if (host.find(kPercent) != std::string::npos)
        return std::nullopt;
    if (host.front() == kLiteralHostStart)
        return isIpv6Literal(host) ? std::optional<std::string>(text) : std::nullopt;
    // A host a browser refuses opens nothing, and a refused name may read
    // as another one ("https://]/", "http://evil[:0#f", "xn--").
    const std::optional<std::string> ascii = asciiDomainName(host);
    if (!ascii)
        return std::nullopt;
    const bool otherScripts = !g_str_is_ascii(host.c_str());
    // Compatibility forms may map to ASCII punctuation ("\uFF0F" to "/"),
    // which would end the host somewhere else: a host name only.
    if (otherScripts && !isHostName(*ascii))
        return std::nullopt;
    // Read after the ASCII form, as browsers do: full-width digits are
    // digits there.
    if (readsAsIpv4(*ascii) && !isDottedDecimal(*ascii))
        return std::nullopt;
    // An ASCII host shows as it was written (its letter case kept).
    const std::string asciiHost = otherScripts ? *ascii : host;
    if (asciiHost == host)
        return std::string(text);
    std::string address(text.substr(0, hostBegin));
    address += asciiHost;
    address += text.substr(hostEnd);
    return address;
}

std::vector<TextRun> chatAddressRuns(std::string_view line)
{
    static constexpr std::array<std::string_view, 3> kStarts = {"http://", "https://", "www."};
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::vector<TextRun> runs;
    std::size_t from = 0;
    while (from < line.size()) {
        std::size_t begin = std::string_view::npos;
        for (std::string_view start : kStarts)
            begin = std::min(begin, line.find(start, from));
        if (begin == std::string_view::npos)
            break;
        const std::size_t end = std::find_if(line.begin() + begin, line.end(), isBlank) - line.begin();
        runs.push_back({begin, end});
        from = end;
    }
    return runs;
}

} // namespace zk
