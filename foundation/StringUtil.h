#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Byte-wise text helpers: splitting, escaping, base64 and the file hooks.
// None of them knows about character encodings.

namespace zk::util {

// Splits at any character of `delimiters`; runs of delimiters give no empty
// tokens and leading/trailing ones are dropped. An empty text gives one empty
// token; a text of delimiters only gives none.
std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters);

// Splits at `separator` except inside quotes; the quote characters stay in
// the tokens and empty tokens are kept. A quote never closed makes the rest
// of the text one token. An empty text gives one empty token.
std::vector<std::string> tokenizeWithQuotedStrings(const std::string& text, char separator, char quote);
// As above, with any character of `separators` separating.
std::vector<std::string> tokenizeWithQuotedStrings(const std::string& text, const std::string& separators, char quote);

class StringUtil {
public:
    // Appends to out (not cleared) the pieces between occurrences of the
    // whole separator, then the rest; an empty text gives one empty piece.
    // An empty separator appends the whole text as one piece.
    static void split(const std::string& text, const std::string& separator, std::vector<std::string>& out);
    static bool endsWith(const std::string& text, const std::string& suffix);
};

} // namespace zk::util

namespace zk {

// Control bytes become C escapes: 7..13 as "\a" "\b" "\t" "\n" "\v" "\f"
// "\r", other bytes below 32 and 127 as "\x" with two lower-case hex digits.
// A backslash becomes "\x5c" so that the dump reader's unescaping gives back
// exactly the original text. Every other byte is copied.
std::string escapeString(const std::string& text);

// True when UTF-8 text holds a bidirectional embedding, override or isolate
// control (U+202A..U+202E, U+2066..U+2069). They make text show in another
// order than it is stored, so that an address or a file name holding one
// can pass for another: such text is refused wherever it would name
// something (an address for the desktop's browser, a chat link, a cache
// file).
bool containsBidiControl(std::string_view text);

// The text without bidirectional formatting characters: the controls above
// and the marks (U+200E, U+200F, U+061C). Text that another user or a world
// controls reaches the screen this way, so that it cannot make itself or
// its neighbours show in another order than it is stored. Works on bytes:
// whatever the input, the result holds none of their UTF-8 forms (bytes on
// either side of a dropped one never join into another), valid UTF-8 stays
// valid, and every other byte is kept in order.
std::string withoutBidiFormatting(std::string_view text);

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexValue(char c);

// One round of %XX decoding (hex digits of either case); a '%' not followed
// by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
void base64Encode(const std::string& in, std::string* out);
std::string base64Encode(const std::string& in);

// Blanks, tabs and "=" are skipped anywhere; any other character outside
// the alphabet (bytes of 128 and above included) stops decoding with false,
// out holding the bytes completed so far. A single leftover character is
// dropped. The one-argument form drops the flag.
bool base64Decode(const std::string& in, std::string* out);
std::string base64Decode(const std::string& in);

} // namespace zk

namespace zk::engine {

// fopen as given; null when the file cannot be opened. Paths are UTF-8.
FILE* openFile(const char* path, const char* mode);

// Closes a FILE* held in a std::unique_ptr<FILE, FileCloser>.
struct FileCloser {
    void operator()(FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The native form of a UTF-8 path: unchanged on Linux.
std::string pathFromUtf8(const char* path);
std::string pathFromUtf8(const std::string& path);

} // namespace zk::engine
