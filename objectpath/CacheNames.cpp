#include "objectpath/CacheNames.h"

#include <cstdint>
#include <cstdio>
#include <strings.h>

namespace zk::cachenames {
namespace {

constexpr size_t kMaxKeptEnding = 12;  // ".jpg", ".zip", ".md5mesh", ...
constexpr size_t kHashDigits = 16;

bool isReplaced(unsigned char c)
{
    switch (c) {
    case '"': case '*': case '/': case ':': case '<':
    case '>': case '?': case '\\': case '|':
        return true;
    default:
        return c < 0x20;
    }
}

uint64_t fnv1a(const std::string& text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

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
    if (result.size() > kMaxFileNameBytes)
        result = shortened(result, name);
    return result;
}

std::string modelFileName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip";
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

} // namespace zk::cachenames
