#include "engine/formats/RwxLineScanner.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <system_error>

namespace zkmodelio::detail {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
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
    for (; p < number.size() && (isDigit(number[p]) || number[p] == '.'); ++p) {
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
        for (; p < number.size() && isDigit(number[p]); ++p)
            exponent = std::min(exponent * 10 + (number[p] - '0'), 1000000000LL);
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// Powers of ten that a float holds exactly (5^10 < 2^24).
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr std::uint64_t kExactFloatMantissa = 1u << 24;

// The common short number (up to seven or eight digits, small exponent) in
// one multiplication or division of two exact floats, which IEEE rounds
// correctly: the same value from_chars gives. False for anything else.
bool parseShortFloat(std::string_view number, float& value)
{
    std::size_t p = 0;
    const bool negative = number[0] == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    int scale = 0;  // decimal exponent of the last digit taken
    int digits = 0;
    bool point = false;
    for (; p < number.size(); ++p) {
        const char c = number[p];
        if (c == '.') {
            point = true;
            continue;
        }
        if (!isDigit(c))
            break;
        if (mantissa != 0 || c != '0')
            ++digits;
        if (digits > 9)
            return false;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (point)
            --scale;
    }
    if (p < number.size()) {  // an exponent
        ++p;
        bool negativeExponent = false;
        if (p < number.size() && (number[p] == '+' || number[p] == '-'))
            negativeExponent = number[p++] == '-';
        if (p == number.size())
            return false;  // "1e" is not a number
        int exponent = 0;
        for (; p < number.size(); ++p) {
            if (exponent > 100)
                return false;
            exponent = exponent * 10 + (number[p] - '0');
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    if (mantissa > kExactFloatMantissa)
        return false;
    float result = static_cast<float>(mantissa);
    if (mantissa != 0) {
        if (scale < -10 || scale > 10)
            return false;
        result = scale < 0 ? result / kExactPowersOfTen[-scale] : result * kExactPowersOfTen[scale];
    }
    value = negative ? -result : result;
    return true;
}

}  // namespace

bool RwxLineScanner::skipSpace()
{
    if (failed_)
        return false;
    while (pos_ < text_.size() && isSpace(text_[pos_]))
        ++pos_;
    if (pos_ == text_.size()) {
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
    while (pos_ < text_.size() && !isSpace(text_[pos_]))
        ++pos_;
    out = text_.substr(start, pos_ - start);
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
    // decimal point, then an exponent once a digit was seen.
    const std::size_t start = pos_;
    std::size_t p = pos_;
    const std::size_t end = text_.size();
    if (p < end && (text_[p] == '+' || text_[p] == '-'))
        ++p;
    bool mantissa = false;
    bool point = false;
    bool exponent = false;
    while (p < end) {
        const char c = text_[p];
        if (isDigit(c)) {
            mantissa = true;
            ++p;
        } else if (c == '.' && !point && !exponent) {
            point = true;
            ++p;
        } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
            exponent = true;
            ++p;
            if (p < end && (text_[p] == '+' || text_[p] == '-'))
                ++p;
        } else {
            break;
        }
    }
    pos_ = p;

    std::string_view number = text_.substr(start, p - start);
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    float value = 0.0f;
    if (mantissa && parseShortFloat(number, value))
        return value;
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
    const std::size_t start = pos_;
    std::size_t p = pos_;
    const std::size_t end = text_.size();
    if (p < end && (text_[p] == '+' || text_[p] == '-'))
        ++p;
    const std::size_t digits = p;
    while (p < end && isDigit(text_[p]))
        ++p;
    pos_ = p;
    if (p == digits) {
        failed_ = true;
        return 0;
    }
    std::string_view number = text_.substr(start, p - start);
    if (number.front() == '+')
        number.remove_prefix(1);
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        // Out of range saturates and fails, as the stream does.
        failed_ = true;
        return number.front() == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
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

}  // namespace zkmodelio::detail
