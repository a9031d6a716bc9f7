#include "foundation/StringUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zk::util {

std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    for (;;) {
        const size_t delimiter = text.find_first_of(delimiters, pos);
        if (delimiter != pos)
            tokens.push_back(text.substr(pos, delimiter == std::string::npos ? std::string::npos : delimiter - pos));
        if (delimiter == std::string::npos || delimiter + 1 >= text.size())
            break;
        const size_t next = text.find_first_not_of(delimiters, delimiter + 1);
        if (next == std::string::npos)
            break;
        pos = next;
    }
    return tokens;
}

namespace {

// Shared body of the two quoted tokenizers; findSeparator(from) gives the
// next separator at or after `from`, or npos.
template <typename FindSeparator>
std::vector<std::string> tokenizeQuoted(const std::string& text, char quote, FindSeparator findSeparator)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        size_t pos = findSeparator(start);
        size_t q = text.find(quote, start);
        while (q != std::string::npos && q < pos) {
            const size_t closing = text.find(quote, q + 1);
            if (closing == std::string::npos) {
                pos = std::string::npos;
                break;
            }
            pos = findSeparator(closing);
            q = text.find(quote, closing + 1);
        }
        if (pos == std::string::npos) {
            tokens.push_back(text.substr(start));
            break;
        }
        tokens.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return tokens;
}

} // namespace

std::vector<std::string> tokenizeWithQuotedStrings(const std::string& text, char separator, char quote)
{
    return tokenizeQuoted(text, quote, [&](size_t from) { return text.find(separator, from); });
}

std::vector<std::string> tokenizeWithQuotedStrings(const std::string& text, const std::string& separators, char quote)
{
    return tokenizeQuoted(text, quote, [&](size_t from) { return text.find_first_of(separators, from); });
}

void StringUtil::split(const std::string& text, const std::string& separator, std::vector<std::string>& out)
{
    if (separator.empty()) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    for (size_t found = text.find(separator); found != std::string::npos; found = text.find(separator, start)) {
        out.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    out.push_back(text.substr(start));
}

bool StringUtil::endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace zk::util

namespace zk {

namespace {

constexpr char kStringHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kSkip = 0xFE;

constexpr std::array<std::uint8_t, 128> makeDecodeTable()
{
    std::array<std::uint8_t, 128> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    table[' '] = kSkip;
    table['\t'] = kSkip;
    table['='] = kSkip;
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

void appendHexEscape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += kStringHexDigits[byte >> 4];
    out += kStringHexDigits[byte & 0x0F];
}

// The UTF-8 lengths of the bidirectional formatting characters.
constexpr std::size_t kBidiShortest = 2, kBidiLongest = 3;

// The byte length of the bidirectional formatting character whose UTF-8
// form begins at `at`, 0 when none begins there. The controls (embeddings,
// overrides, isolates) are E2 80 AA..AE and E2 81 A6..A9; the marks, which
// count only with `marks`, are E2 80 8E, E2 80 8F (left-to-right and
// right-to-left mark) and D8 9C (Arabic letter mark).
std::size_t bidiFormatLength(std::string_view text, std::size_t at, bool marks)
{
    constexpr char kLead = '\xe2';
    constexpr unsigned char kEmbeddingSecond = 0x80, kEmbeddingFirst = 0xaa, kEmbeddingLast = 0xae;
    constexpr unsigned char kIsolateSecond = 0x81, kIsolateFirst = 0xa6, kIsolateLast = 0xa9;
    constexpr unsigned char kMarkSecond = 0x80, kMarkFirst = 0x8e, kMarkLast = 0x8f;
    constexpr char kArabicMarkLead = '\xd8', kArabicMarkSecond = '\x9c';
    if (marks && at + kBidiShortest <= text.size() && text[at] == kArabicMarkLead && text[at + 1] == kArabicMarkSecond)
        return kBidiShortest;
    if (at + kBidiLongest > text.size() || text[at] != kLead)
        return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    const bool control = (second == kEmbeddingSecond && third >= kEmbeddingFirst && third <= kEmbeddingLast) ||
                         (second == kIsolateSecond && third >= kIsolateFirst && third <= kIsolateLast);
    const bool mark = marks && second == kMarkSecond && third >= kMarkFirst && third <= kMarkLast;
    return control || mark ? kBidiLongest : 0;
}

} // namespace

bool containsBidiControl(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (bidiFormatLength(text, at, false) != 0)
            return true;
    }
    return false;
}

std::string withoutBidiFormatting(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        // A character is dropped as soon as its last byte arrives, so what
        // is kept never ends in one and never holds one.
        for (std::size_t length = kBidiShortest; length <= std::min(kBidiLongest, out.size()); ++length) {
            const std::size_t begin = out.size() - length;
            if (bidiFormatLength(out, begin, true) == length) {
                out.resize(begin);
                break;
            }
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::string escapeString(const std::string& text)
{
    static constexpr char kControlLetters[] = "abtnvfr"; // bytes 7 to 13
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 7 && byte <= 13) {
            out += '\\';
            out += kControlLetters[byte - 7];
        } else if (byte < 32 || byte == 127 || byte == '\\') {
            appendHexEscape(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

void base64Encode(const std::string& in, std::string* out)
{
    out->clear();
    out->reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t group = (static_cast<unsigned char>(in[i]) << 16) |
                                    (static_cast<unsigned char>(in[i + 1]) << 8) |
                                    static_cast<unsigned char>(in[i + 2]);
        *out += kBase64Alphabet[(group >> 18) & 63];
        *out += kBase64Alphabet[(group >> 12) & 63];
        *out += kBase64Alphabet[(group >> 6) & 63];
        *out += kBase64Alphabet[group & 63];
    }
    const size_t left = in.size() - i;
    if (left == 1) {
        const std::uint32_t group = static_cast<unsigned char>(in[i]) << 16;
        *out += kBase64Alphabet[(group >> 18) & 63];
        *out += kBase64Alphabet[(group >> 12) & 63];
        *out += "==";
    } else if (left == 2) {
        const std::uint32_t group = (static_cast<unsigned char>(in[i]) << 16) |
                                    (static_cast<unsigned char>(in[i + 1]) << 8);
        *out += kBase64Alphabet[(group >> 18) & 63];
        *out += kBase64Alphabet[(group >> 12) & 63];
        *out += kBase64Alphabet[(group >> 6) & 63];
        *out += '=';
    }
}

std::string base64Encode(const std::string& in)
{
    std::string out;
    base64Encode(in, &out);
    return out;
}

bool base64Decode(const std::string& in, std::string* out)
{
    out->clear();
    out->reserve(in.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int pending = 0;
    bool ok = true;
    for (const char c : in) {
        const auto byte = static_cast<unsigned char>(c);
        const std::uint8_t value = byte < kDecodeTable.size() ? kDecodeTable[byte] : kInvalid;
        if (value == kSkip)
            continue;
        if (value == kInvalid) {
            ok = false;
            break;
        }
        accumulator = (accumulator << 6) | value;
        if (++pending == 4) {
            *out += static_cast<char>((accumulator >> 16) & 0xFF);
            *out += static_cast<char>((accumulator >> 8) & 0xFF);
            *out += static_cast<char>(accumulator & 0xFF);
            accumulator = 0;
            pending = 0;
        }
    }
    if (!ok)
        return false;
    if (pending == 3) {
        *out += static_cast<char>((accumulator >> 10) & 0xFF);
        *out += static_cast<char>((accumulator >> 2) & 0xFF);
    } else if (pending == 2) {
        *out += static_cast<char>((accumulator >> 4) & 0xFF);
    }
    return true;
}

std::string base64Decode(const std::string& in)
{
    std::string out;
    base64Decode(in, &out);
    return out;
}

} // namespace zk

namespace zk::engine {

FILE* openFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    return std::fopen(path, mode);
}

std::string pathFromUtf8(const char* path)
{
    return path ? std::string(path) : std::string();
}

std::string pathFromUtf8(const std::string& path)
{
    return path;
}

} // namespace zk::engine
