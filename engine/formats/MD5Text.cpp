/*
 * Turns a whole text held in memory into lines, characters and numbers for a parser to consume.
 * TextSource owns the bytes and one read position, which its line, character and float reads
 * share, so a caller can switch between them mid-file. The lines it hands out are views into that
 * text, and a LineScanner keeps such a view, so the source must outlive both. Number parsing
 * consumes a prefix and reports its length; the scanner then advances, or latches a failure, so
 * several reads can be made and tested once at the end.
 */
#include "engine/formats/MD5Text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

namespace zk::engine::md5text {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits with an optional sign, as integer extraction takes them. Returns
// the characters used (0: none) and whether the magnitude overflowed.
template <typename Unsigned>
std::size_t parseMagnitude(std::string_view text, Unsigned& magnitude, bool& overflow)
{
    std::size_t i = 0;
    magnitude = 0;
    overflow = false;
    while (i < text.size() && isDigit(text[i])) {
        const Unsigned digit = static_cast<Unsigned>(text[i] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With 64 bits,
        // 1844674407370955161 may still take a 5 but not a 6. After an overflow the loop goes on,
        // so the returned length covers the whole run of digits.
        if (magnitude > (std::numeric_limits<Unsigned>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
        ++i;
    }
    return i;
}

} // namespace

glm::quat quaternionFromXYZ(float x, float y, float z)
{
    // Three parts fix w up to its sign, and the negative root is taken: x = 0.6 with y = z = 0
    // gives a radicand of 0.64 and w = -0.8. Rounded input can push the squares slightly above 1;
    // the zero then keeps sqrt from returning NaN.
    const float radicand = 1.0f - x * x - y * y - z * z;
    const float w = radicand < 0.0f ? 0.0f : -std::sqrt(radicand);
    return glm::quat(w, x, y, z);
}

std::size_t parseFloat(std::string_view text, float& value, bool& outOfRange)
{
    value = 0.0f;
    outOfRange = false;
    std::size_t start = 0;
    if (!text.empty() && text[0] == '+')
        start = 1; // from_chars takes no plus sign; extraction does
    // Index of the first character after the sign. For "+-5" it stays 1, so the check below meets
    // the '-' and refuses the text, which from_chars would otherwise read as -5.
    const std::size_t digits = start == 0 && !text.empty() && text[0] == '-' ? 1 : start;
    // Only digits or a point may follow the sign: no "inf" or "nan", which
    // extraction refuses as well.
    if (digits >= text.size() || !(isDigit(text[digits]) || text[digits] == '.'))
        return 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (error == std::errc()) {
        value = parsed;
        return static_cast<std::size_t>(end - text.data());
    }
    if (error != std::errc::result_out_of_range)
        return 0;
    // Too small for a float reads as (nearly) zero; too large fails.
    double wide = 0.0;
    // A second parse as double tells the two range errors apart: 1e-50 is below 1 and is accepted
    // as 0, while 1e50 is reported as out of range.
    const auto [wideEnd, wideError] = std::from_chars(first, last, wide, std::chars_format::general);
    if (wideError == std::errc() && std::fabs(wide) < 1.0) {
        value = static_cast<float>(wide);
        return static_cast<std::size_t>(wideEnd - text.data());
    }
    outOfRange = true;
    // The length is not zero here although the read failed, so callers must test outOfRange as
    // well as a zero result.
    return static_cast<std::size_t>((wideError == std::errc() ? wideEnd : end) - text.data());
}

// --- LineScanner -----------------------------------------------------------------

bool LineScanner::fail()
{
    failed_ = true;
    return false;
}

void LineScanner::skipSpace()
{
    while (position_ < line_.size() && isSpace(line_[position_]))
        ++position_;
}

int LineScanner::peekAfterSpace()
{
    if (failed_)
        return -1;
    skipSpace();
    // The cast keeps bytes above 127 from turning negative, so -1 stays distinct from real
    // characters.
    return position_ < line_.size() ? static_cast<unsigned char>(line_[position_]) : -1;
}

std::string_view LineScanner::word()
{
    if (failed_)
        return {};
    skipSpace();
    const std::size_t start = position_;
    while (position_ < line_.size() && !isSpace(line_[position_]))
        ++position_;
    // Finding no word counts as a failed read, so later reads on this line fail too.
    if (start == position_)
        fail();
    return line_.substr(start, position_ - start);
}

bool LineScanner::expect(char expected)
{
    // After an earlier failure the peek returns -1, which equals no character, so this one
    // comparison covers that case as well.
    if (peekAfterSpace() != static_cast<unsigned char>(expected))
        return fail();
    ++position_;
    return true;
}

bool LineScanner::quoted(std::string& out)
{
    if (!expect('"'))
        return false;
    // position_ is already past the opening quote. An empty name ("") succeeds, and the closing
    // quote is taken along with the name.
    const std::size_t end = line_.find('"', position_);
    const std::size_t stop = end == std::string_view::npos ? line_.size() : end;
    out.assign(line_.substr(position_, stop - position_));
    position_ = end == std::string_view::npos ? line_.size() : end + 1;
    return true;
}

bool LineScanner::readInt(std::int32_t& value)
{
    value = 0;
    if (failed_)
        return false;
    skipSpace();
    std::string_view text = line_.substr(position_);
    bool negative = false;
    std::size_t sign = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        sign = 1;
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const std::size_t digits = parseMagnitude(text.substr(sign), magnitude, overflow);
    if (digits == 0)
        return fail();
    position_ += sign + digits;
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
    // The negative side reaches one further: 2147483648 is accepted after a minus sign and refused
    // without one.
    if (overflow || magnitude > kMaxPositive + (negative ? 1 : 0)) {
        value = negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
        return fail();
    }
    // Negates in 64 bits, since the magnitude of the lowest value does not fit in 32.
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

bool LineScanner::readUInt64(std::uint64_t& value)
{
    value = 0;
    if (failed_)
        return false;
    skipSpace();
    std::string_view text = line_.substr(position_);
    const std::size_t sign = !text.empty() && text[0] == '+' ? 1 : 0;
    bool overflow = false;
    const std::size_t digits = parseMagnitude(text.substr(sign), value, overflow);
    if (digits == 0)
        return fail(); // a minus sign is no count
    position_ += sign + digits;
    if (overflow) {
        value = std::numeric_limits<std::uint64_t>::max();
        return fail();
    }
    return true;
}

bool LineScanner::readFloat(float& value)
{
    value = 0.0f;
    if (failed_)
        return false;
    skipSpace();
    bool outOfRange = false;
    const std::size_t used = parseFloat(line_.substr(position_), value, outOfRange);
    if (used == 0 || outOfRange)
        return fail();
    position_ += used;
    return true;
}

// --- TextSource ---------------------------------------------------------------------

TextSource::TextSource(std::istream& input)
{
    char chunk[kReadChunk];
    // The last, short chunk sets the stream's fail state but still delivers bytes; testing
    // gcount() keeps them from being lost.
    while (input.read(chunk, sizeof chunk) || input.gcount() > 0)
        text_.append(chunk, static_cast<std::size_t>(input.gcount()));
}

bool TextSource::nextLine(std::string_view& line)
{
    // A text that ends in a line feed yields no extra empty line: after "a\n" the position equals
    // the size.
    if (position_ >= text_.size())
        return false;
    const std::string_view all(text_);
    const std::size_t feed = all.find('\n', position_);
    const std::size_t end = feed == std::string_view::npos ? all.size() : feed;
    line = all.substr(position_, end - position_);
    position_ = feed == std::string_view::npos ? all.size() : feed + 1;
    const std::size_t comment = line.find("//");
    if (comment != std::string_view::npos) {
        line = line.substr(0, comment);
    } else {
        const std::size_t carriageReturn = line.find('\r');
        if (carriageReturn != std::string_view::npos)
            line = line.substr(0, carriageReturn);
    }
    return true;
}

bool TextSource::nextNonSpace(char& c)
{
    while (position_ < text_.size() && isSpace(text_[position_]))
        ++position_;
    if (position_ >= text_.size())
        return false;
    c = text_[position_++];
    return true;
}

void TextSource::unget()
{
    // Steps back one character, not over the whitespace that was skipped before it.
    if (position_ > 0)
        --position_;
}

// Values read before a failure stay in out. Nothing is reserved from count, so memory grows with
// the numbers found.
bool TextSource::readFloats(std::uint64_t count, std::vector<float>& out)
{
    const std::string_view all(text_);
    for (std::uint64_t i = 0; i < count; ++i) {
        for (;;) {
            while (position_ < all.size() && isSpace(all[position_]))
                ++position_;
            // At the end of the text this compares an empty remainder and leaves the loop;
            // parseFloat then uses 0 characters and the call returns false.
            if (all.compare(position_, 2, "//") != 0)
                break;
            const std::size_t feed = all.find('\n', position_);
            position_ = feed == std::string_view::npos ? all.size() : feed + 1;
        }
        float value = 0.0f;
        bool outOfRange = false;
        const std::size_t used = parseFloat(all.substr(position_), value, outOfRange);
        if (used == 0 || outOfRange)
            return false;
        position_ += used;
        out.push_back(value);
    }
    return true;
}

bool openBrace(TextSource& file, LineScanner& line, std::ostream& errors)
{
    // Peeks first, because expect() would latch a failure on the scanner when the brace stands on
    // a later line.
    if (line.peekAfterSpace() == '{') {
        line.expect('{');
        return true;
    }
    char c = 0;
    if (file.nextNonSpace(c)) {
        if (c == '{')
            return true;
        file.unget();
    }
    errors << "Expected '{'" << std::endl;
    return false;
}

} // namespace zk::engine::md5text
