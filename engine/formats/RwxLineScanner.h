#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zkmodelio::detail {

// Reads words and numbers from one line of model text the way formatted
// extraction from a classic-locale string stream does (zk::util::StringReader),
// without a stream's per-call cost: whitespace-separated words; a number
// that cannot be read yields 0 and fails the scanner, after which every
// later read fails too. Private to the RWX reader.
class RwxLineScanner {
public:
    explicit RwxLineScanner(std::string_view text) : text_(text) {}

    // The next whitespace-separated word; false (word untouched) when none.
    bool word(std::string_view& out);
    bool word(std::string& out);
    // The next number; 0 when missing or unreadable.
    float readFloat();
    int readInt();
    // Like a stream: value becomes 0 when the text there is no number, and
    // stays untouched when the line is used up or an earlier read failed.
    void readFloat(float& value);

    bool failed() const { return failed_; }

private:
    bool skipSpace();
    float parseFloat();

    std::string_view text_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// ASCII lower case, as the classic locale has it.
void toLowerAscii(std::string& text);
std::string lowerAscii(std::string_view text);

} // namespace zkmodelio::detail
