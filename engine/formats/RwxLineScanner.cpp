#include "engine/formats/RwxLineScanner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace zkmodelio::detail {

namespace {

bool isSpace(char c)
{
    // ' ', and '\t', '\n', '\v', '\f', '\r', which follow one another.
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

bool rwxIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether a number that no floating type holds is huge rather than tiny,
// judged from the position of its first significant digit and its exponent.
bool beyondLargest(std::string_view number)
{
    std::size_t p = 0;
    if (p < number.size() && (number[p] == '+' || number[p] == '-'))
        ++p;
    long long magnitude = 0;
    bool significant = false;
    bool point = false;
    for (; p < number.size() && (rwxIsDigit(number[p]) || number[p] == '.'); ++p) {
        if (number[p] == '.') {
            point = true;
        } else if (!significant && number[p] == '0') {
            if (point)
                --magnitude;
        } else {
            significant = true;
            if (!point)
                ++magnitude;
        }
    }
    if (!significant)
        return false;
    long long exponent = 0;
    if (p < number.size() && (number[p] == 'e' || number[p] == 'E')) {
        ++p;
        const bool negative = p < number.size() && number[p] == '-';
        if (p < number.size() && (number[p] == '+' || number[p] == '-'))
            ++p;
        for (; p < number.size() && rwxIsDigit(number[p]); ++p)
            exponent = std::min(exponent * 10 + (number[p] - '0'), 1000000000LL);
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Powers of ten that a float holds exactly (5^10 < 2^24).
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int kExactPowers = 10;
constexpr std::uint64_t kExactFloatMantissa = 1u << 24;
// Digits, leading zeros included, that a 64-bit integer always holds.
constexpr std::size_t kShortDigits = 18;

} // namespace

bool RwxLineScanner::skipSpace()
{
    if (failed_)
        return false;
    std::size_t p = pos_;
    while (p < text_.size() && isSpace(text_[p]))
        ++p;
    pos_ = p;
    if (p == text_.size()) {
        failed_ = true;
        return false;
    }
    return true;
}

bool RwxLineScanner::word(std::string_view& out)
{
    if (!skipSpace())
        return false;
    const std::size_t start = pos_;
    std::size_t p = start;
    while (p < text_.size() && !isSpace(text_[p]))
        ++p;
    pos_ = p;
    out = text_.substr(start, p - start);
    return true;
}

bool RwxLineScanner::word(std::string& out)
{
    std::string_view view;
    if (!word(view))
        return false;
    out.assign(view);
    return true;
}

float RwxLineScanner::readFloat()
{
    float value = 0.0f;
    readFloat(value);
    return value;
}

void RwxLineScanner::readFloat(float& value)
{
    if (!skipSpace())
        return;
    value = parseFloat();
}

float RwxLineScanner::parseFloat()
{
    // Collect what the stream's number parser accepts: sign, digits with one
    // decimal point, then an exponent once a digit was seen. Short numbers
    // are worked out on the way.
    const std::size_t start = pos_;
    std::size_t p = pos_;
    const std::size_t end = text_.size();
    bool negative = false;
    if (p < end && (text_[p] == '+' || text_[p] == '-'))
        negative = text_[p++] == '-';
    // Digits are gathered without a check; more than fit are not used.
    std::uint64_t digits = 0;
    const std::size_t integerStart = p;
    for (; p < end && rwxIsDigit(text_[p]); ++p)
        digits = digits * 10 + static_cast<std::uint64_t>(text_[p] - '0');
    std::size_t count = p - integerStart;
    int scale = 0; // decimal exponent of the last digit
    if (p < end && text_[p] == '.') {
        const std::size_t fractionStart = ++p;
        for (; p < end && rwxIsDigit(text_[p]); ++p)
            digits = digits * 10 + static_cast<std::uint64_t>(text_[p] - '0');
        count += p - fractionStart;
        scale = -static_cast<int>(p - fractionStart);
    }
    const bool mantissa = count > 0;
    bool exponent = false;
    int exponentDigits = 0;
    if (p < end && (text_[p] == 'e' || text_[p] == 'E') && mantissa) {
        exponent = true;
        ++p;
        bool negativeExponent = false;
        if (p < end && (text_[p] == '+' || text_[p] == '-'))
            negativeExponent = text_[p++] == '-';
        int value = 0;
        for (; p < end && rwxIsDigit(text_[p]); ++p, ++exponentDigits)
            value = std::min(value * 10 + (text_[p] - '0'), 100000);
        scale += negativeExponent ? -value : value;
    }
    pos_ = p;

    // One multiplication or division of two exact floats, which IEEE rounds
    // correctly: the very value from_chars gives.
    if (mantissa && count <= kShortDigits && (!exponent || exponentDigits > 0) && digits <= kExactFloatMantissa) {
        float result = static_cast<float>(digits);
        if (digits == 0 || (scale >= -kExactPowers && scale <= kExactPowers)) {
            if (digits != 0)
                result = scale < 0 ? result / kExactPowersOfTen[-scale] : result * kExactPowersOfTen[scale];
            return negative ? -result : result;
        }
    }

    std::string_view number = text_.substr(start, p - start);
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    float value = 0.0f;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && ptr == last)
        return value;
    if (ec == std::errc::result_out_of_range && ptr == last) {
        // Too small for a float is a denormal or zero and reads fine; too
        // large fails (the stream would also saturate the value).
        double wide = 0.0;
        const auto [wptr, wec] = std::from_chars(first, last, wide);
        if (wec == std::errc() && wptr == last && std::fabs(wide) < 1.0)
            return static_cast<float>(wide);
        if (wec == std::errc::result_out_of_range && !beyondLargest(number))
            return number.front() == '-' ? -0.0f : 0.0f;
    }
    failed_ = true;
    return 0.0f;
}

int RwxLineScanner::readInt()
{
    if (!skipSpace())
        return 0;
    std::size_t p = pos_;
    const std::size_t end = text_.size();
    bool negative = false;
    if (p < end && (text_[p] == '+' || text_[p] == '-'))
        negative = text_[p++] == '-';
    const std::size_t digits = p;
    // Past this the value is out of range whatever follows.
    constexpr long long kBeyondInt = 1LL << 33;
    long long value = 0;
    for (; p < end && rwxIsDigit(text_[p]); ++p)
        value = std::min(value * 10 + (text_[p] - '0'), kBeyondInt);
    pos_ = p;
    if (p == digits) {
        failed_ = true;
        return 0;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        // Out of range saturates and fails, as the stream does.
        failed_ = true;
        return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return static_cast<int>(value);
}

void toLowerAscii(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    toLowerAscii(lower);
    return lower;
}

} // namespace zkmodelio::detail
