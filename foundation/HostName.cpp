#include "foundation/HostName.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

namespace zk {
namespace {

constexpr char kLiteralStart = '[';
constexpr char kLiteralEnd = ']';
constexpr std::string_view kForbiddenInHost = "#%/:<>?@[\\]^|";
constexpr unsigned char kFirstPrintable = 0x21, kDelete = 0x7F;

// As browsers run IDNA: letters mapped as IDNA 2008 has them (no
// transitional forms: "ß" stays "ß"), right-to-left labels and joiners
// checked; hyphens and lengths not (their errors are left aside below).
constexpr uint32_t kBrowserIdna = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                                  UIDNA_CHECK_CONTEXTJ;
constexpr uint32_t kErrorsBrowsersAllow = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                          UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One instance for every thread: it is immutable once open. Null when ICU
// cannot open it (its data missing), and then no name passes.
const UIDNA* browserIdna()
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> opened(uidna_openUTS46(kBrowserIdna, &status));
        return U_SUCCESS(status) ? std::move(opened) : nullptr;
    }();
    return idna.get();
}

bool mayStandInHost(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= kFirstPrintable && byte != kDelete && kForbiddenInHost.find(c) == std::string_view::npos;
}

} // namespace

bool isIpv6Literal(std::string_view host)
{
    if (host.size() < 2 || host.front() != kLiteralStart || host.back() != kLiteralEnd)
        return false;
    const std::string address(host.substr(1, host.size() - 2));
    in6_addr parsed{};
    // The C library reads exactly the form browsers read: no zone, no
    // leading zeros in an IPv4 part, at most one "::".
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::optional<std::string> asciiDomainName(std::string_view name)
{
    const UIDNA* idna = browserIdna();
    if (!idna || name.empty())
        return std::nullopt;
    // Asked once for the length, then for the name.
    const auto toAscii = [&](std::string& out, UIDNAInfo& info, UErrorCode& status) {
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        return uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &info, &status);
    };
    std::string ascii;
    UIDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = toAscii(ascii, info, status);
    if (status != U_BUFFER_OVERFLOW_ERROR || length <= 0)
        return std::nullopt;
    ascii.resize(static_cast<std::size_t>(length));
    toAscii(ascii, info, status);
    if (U_FAILURE(status) || (info.errors & ~kErrorsBrowsersAllow) != 0)
        return std::nullopt;
    if (ascii.empty() || !std::all_of(ascii.begin(), ascii.end(), mayStandInHost))
        return std::nullopt;
    return ascii;
}

} // namespace zk
