/*
 * Maps names to cache file names and to URLs under a root, and judges which URLs and redirects are
 * acceptable. File names go through toFileName, which calls shortened when the mapped name is too
 * long. For URLs, urlBelowRoot has pathBelowRoot check the decoded path with climbsAboveStart and
 * rebuild it segment by segment, then compares the joined result with the root through originOf.
 * The same Origin comparison serves isAllowedRedirect. The functions share no state, and origins
 * are read by libcurl's URL parser.
 */
#include "objectpath/CacheNames.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <strings.h>
#include <vector>

#include "foundation/StringUtil.h"

namespace zk::cachenames {
namespace {

// Counted with the dot: ".md5mesh" is 8 bytes. A longer tail is treated as part of the name and
// may be cut.
constexpr size_t kMaxKeptEnding = 12; // ".jpg", ".zip", ".md5mesh", ...
constexpr size_t kHashDigits = 16;

// Takes an unsigned char because a plain char may be signed: a UTF-8 byte such as 0xC3 would then
// be negative, count as below 0x20 and be replaced.
bool isReplaced(unsigned char c)
{
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return c < 0x20;
    }
}

// 64-bit FNV-1a; the product wraps around. Shortened names depend on it, so another hash would no
// longer find files cached under them.
uint64_t fnv1a(const std::string& text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Builds prefix, '~', 16 hex digits and ending, exactly kMaxFileNameBytes long, provided that
// mapped is longer than that, as toFileName ensures. With ".jpg", 200 - 4 - 16 - 1 keeps 179
// bytes, and 179 + 17 + 4 is 200. The hash is taken of the original, since different names can map
// alike: "a:b" and "a?b" both become "a-b".
std::string shortened(const std::string& mapped, const std::string& original)
{
    std::string ending;
    const size_t dot = mapped.rfind('.');
    if (dot != std::string::npos && mapped.size() - dot <= kMaxKeptEnding)
        ending = mapped.substr(dot);
    char hash[kHashDigits + 2];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(original)));
    const size_t keep = kMaxFileNameBytes - ending.size() - kHashDigits - 1;
    return mapped.substr(0, keep) + hash + ending;
}

// Walks the path the way the most generous server would (after decoding,
// with '/' and '\\' as separators, runs of separators merged and path
// parameters dropped) and tells whether it ever steps above where it started.
bool climbsAboveStart(const std::string& relative)
{
    // Decoding before the split lets an encoded separator count: "a%2F..%2F.." becomes "a/../..",
    // whose depth goes 1, 0 and then above the start.
    const std::string decoded = zk::percentDecoded(relative);
    size_t depth = 0;
    size_t start = 0;
    // Runs one step past the last byte so that the final segment, which no separator ends, is
    // judged too.
    for (size_t i = 0; i <= decoded.size(); ++i) {
        if (i < decoded.size() && decoded[i] != '/' && decoded[i] != '\\')
            continue;
        std::string_view segment(decoded.data() + start, i - start);
        start = i + 1;
        // Some servers drop path parameters first: "..;x" is ".." to them.
        segment = segment.substr(0, segment.find(';'));
        if (segment == "..") {
            if (depth == 0)
                return true;
            --depth;
        } else if (!segment.empty() && segment != ".") {
            // Empty segments add no depth: "a//../.." is back at 0 after the first ".." and climbs
            // at the second, which counting the empty one would hide.
            ++depth;
        }
    }
    return false;
}

// A path segment as it goes on the wire: nothing in it may end the path.
std::string encodedSegment(std::string_view segment)
{
    std::string result;
    for (char c : segment) {
        switch (c) {
        case '?':
            result += "%3F";
            break;
        case '#':
            result += "%23";
            break;
        case '\\':
            result += "%5C";
            break;
        // '%' passes unchanged, so escapes already in the name are not encoded twice.
        default:
            result += c;
        }
    }
    return result;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using ParsedUrl = std::unique_ptr<CURLU, UrlDeleter>;

ParsedUrl parsed(const std::string& url)
{
    ParsedUrl result(curl_url());
    if (!result || curl_url_set(result.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return nullptr;
    return result;
}

// A part of a parsed URL; empty when it has none.
std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text)
        return {};
    // libcurl allocates the text, so it is copied and then released with curl_free.
    std::string result(text);
    curl_free(text);
    return result;
}

bool hasCredentials(CURLU* url)
{
    return !part(url, CURLUPART_USER).empty() || !part(url, CURLUPART_PASSWORD).empty() ||
           !part(url, CURLUPART_OPTIONS).empty();
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where a URL connects to: what must not change under a name or a redirect.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool credentials = false;

    // Leaves credentials out: they do not change where a URL connects, and isAllowedRedirect tests
    // them separately.
    bool operator==(const Origin& other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

std::optional<Origin> originOf(const std::string& url)
{
    ParsedUrl parts = parsed(url);
    if (!parts)
        return std::nullopt;
    Origin origin;
    origin.scheme = lowered(part(parts.get(), CURLUPART_SCHEME));
    origin.host = lowered(part(parts.get(), CURLUPART_HOST));
    origin.port = part(parts.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    origin.credentials = hasCredentials(parts.get());
    if (origin.host.empty())
        return std::nullopt;
    return origin;
}

bool isWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

} // namespace

std::string toFileName(const std::string& name)
{
    std::string result = name;
    for (char& c : result)
        if (isReplaced(static_cast<unsigned char>(c)))
            c = '-';
    // Searching from the start each time: "..." gives "--." and no ".."
    // can survive.
    for (size_t at = result.find(".."); at != std::string::npos; at = result.find(".."))
        result.replace(at, 2, "--");
    if (result.empty() || result == ".")
        result.insert(0, "-");
    // Shortening comes last and cannot bring back a "..": '~' follows the cut prefix, and a hex
    // digit stands before the ending.
    if (result.size() > kMaxFileNameBytes)
        result = shortened(result, name);
    return result;
}

std::string modelFileName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot counts only after the last slash: in "v1.2/tree" the dot is at 2 and the slash at 4,
    // so nothing is cut.
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasEnding ? name.substr(0, dot) : name) + ".zip";
}

bool isFetchableUrl(const std::string& url)
{
    const bool http = url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0;
    const bool https = url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    if (!http && !https)
        return false;
    for (unsigned char c : url)
        if (c < 0x20)
            return false;
    return true;
}

std::string encodeForRequest(const std::string& url)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(url.size());
    for (unsigned char c : url) {
        // '%' is left alone, so existing escapes survive; the UTF-8 bytes C3 A9 become "%C3%A9".
        if (c == ' ' || c >= 0x7f) {
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 0xf];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

std::optional<std::string> pathBelowRoot(const std::string& relative)
{
    if (climbsAboveStart(relative))
        return std::nullopt;
    // Dot and empty segments are resolved here, so that neither the HTTP
    // client nor the server has anything left to resolve or merge.
    std::vector<std::string> kept;
    size_t start = 0;
    bool endsInFolder = false;
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && relative[i] != '/')
            continue;
        const std::string_view segment(relative.data() + start, i - start);
        start = i + 1;
        // The decoded form only decides what the segment is; the raw one is kept, so its escapes
        // reach the URL unchanged.
        const std::string decoded = zk::percentDecoded(segment);
        endsInFolder = segment.empty() || decoded == "." || decoded == "..";
        if (decoded == "..") {
            // Can happen although climbsAboveStart passed: "a%2Fb/../.." is two folders deep when
            // decoded but one segment here, so the second ".." finds nothing to drop.
            if (kept.empty())
                return std::nullopt;
            kept.pop_back();
        } else if (!segment.empty() && decoded != ".") {
            kept.push_back(encodedSegment(segment));
        }
    }
    std::string path;
    for (const auto& segment : kept) {
        if (!path.empty())
            path += '/';
        path += segment;
    }
    // Keeps the result a folder: "models/x/.." resolves to "models/", while a path resolved to
    // nothing stays empty and gains no leading '/'.
    if (endsInFolder && !path.empty())
        path += '/';
    return path;
}

std::optional<std::string> urlBelowRoot(const std::string& root, const std::string& relative)
{
    const std::optional<std::string> path = pathBelowRoot(relative);
    if (!path)
        return std::nullopt;
    std::string base = root;
    // "http://host" + "models/x.zip" would name the host "hostmodels".
    if (const size_t scheme = base.find("://");
        scheme != std::string::npos && base.find_first_of("/?#", scheme + 3) == std::string::npos)
        base += '/';
    std::string url = base + *path;
    // Encoded only for this comparison; the URL returned still holds its blanks and high bytes.
    const std::optional<Origin> rootOrigin = originOf(encodeForRequest(base));
    if (!rootOrigin || !isWebScheme(rootOrigin->scheme))
        return url;
    const std::optional<Origin> urlOrigin = originOf(encodeForRequest(url));
    if (!urlOrigin || !(*urlOrigin == *rootOrigin))
        return std::nullopt;
    return url;
}

std::string withoutCredentials(const std::string& url)
{
    ParsedUrl parts = parsed(url);
    if (!parts || !hasCredentials(parts.get()))
        return url;
    curl_url_set(parts.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parts.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(parts.get(), CURLUPART_OPTIONS, nullptr, 0);
    const std::string result = part(parts.get(), CURLUPART_URL);
    return result.empty() ? url : result;
}

bool isAllowedRedirect(const std::string& from, const std::string& to)
{
    const std::optional<Origin> source = originOf(from);
    const std::optional<Origin> target = originOf(to);
    // Credentials are tested before the origins are compared, because that comparison ignores
    // them.
    if (!source || !target || target->credentials || !isWebScheme(target->scheme))
        return false;
    if (*source == *target)
        return true;
    // Moving a site to https is common and only gains protection.
    return source->host == target->host && source->scheme == "http" && source->port == "80" &&
           target->scheme == "https" && target->port == "443";
}

} // namespace zk::cachenames
