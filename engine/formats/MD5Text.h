#pragma once
// The text layer shared by the MD5 mesh and animation readers: the whole
// file held as one text with a read position (the "file stream" of the
// format), clean lines taken from it (cut at "//", else at the first
// carriage return), and a scanner over one line that reads words, single
// characters, quoted names and numbers the way formatted stream extraction
// in the classic locale would, without allocating per line.
//
// Threads: plain values, used by one loader on one thread.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>

namespace zk::engine::md5text {

// Space, tab, carriage return and line feed: the format's whitespace.
constexpr bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The quaternion whose x, y and z a file gives: w = -sqrt(1 - x² - y² - z²),
// 0 when the radicand is negative.
glm::quat quaternionFromXYZ(float x, float y, float z);

// One line of text, read left to right. Once a read fails every later read
// fails too, as a stream with its fail bit set would.
class LineScanner {
public:
    LineScanner() = default;
    explicit LineScanner(std::string_view line) : line_(line) {}

    void skipSpace();
    bool failed() const { return failed_; }
    // The next character after whitespace, without taking it; -1 at the end
    // or after a failure.
    int peekAfterSpace();
    // The next whitespace-separated word (empty at the end of the line).
    std::string_view word();
    // Takes the next character after whitespace when it is `expected`;
    // otherwise fails.
    bool expect(char expected);
    // A name in double quotes after whitespace: it runs to the next double
    // quote or to the end of the line. Fails without an opening quote.
    bool quoted(std::string& out);
    // Numbers as stream extraction reads them; on failure the value is 0
    // (an integer out of range gives the nearest limit and fails).
    bool readInt(std::int32_t& value);
    bool readUInt64(std::uint64_t& value);
    bool readFloat(float& value);
    // The rest of the line from the read position.
    std::string_view rest() const { return line_.substr(position_); }

private:
    bool fail();

    std::string_view line_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Reads a whole number or float at the start of text after the caller
// skipped whitespace; returns the characters used, 0 when none form one.
std::size_t parseFloat(std::string_view text, float& value, bool& outOfRange);

// The file being read, with its read position.
class TextSource {
public:
    // Reads everything the stream holds.
    explicit TextSource(std::istream& input);
    // Only for tests and benchmarks that hold the text already.
    explicit TextSource(std::string text) : text_(std::move(text)) {}

    // The next line, up to its line feed, cut at "//" when it holds one and
    // otherwise at its first carriage return. False at the end of the text.
    bool nextLine(std::string_view& line);
    // The next character that is not whitespace, taken; false at the end.
    bool nextNonSpace(char& c);
    // Gives back the character nextNonSpace took.
    void unget();
    // Reads count numbers across line ends and appends them; "//" comments
    // among them are skipped. False when one cannot be read.
    bool readFloats(std::uint64_t count, std::vector<float>& out);
    // Bytes not yet read: an upper bound for what the rest can still hold.
    std::size_t remaining() const { return text_.size() - position_; }

private:
    std::string text_;
    std::size_t position_ = 0;
};

// The opening brace of a block: on the rest of the keyword's line, else the
// next non-whitespace character of the file (put back when it is not "{").
// Reports "Expected '{'" on errors and returns false when there is none.
bool openBrace(TextSource& file, LineScanner& line, std::ostream& errors);

} // namespace zk::engine::md5text
