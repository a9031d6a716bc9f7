#pragma once
// Text helpers shared by the OBJ and MTL readers: the whole stream as one
// string, lines split at "\n", comments, keywords compared without case,
// and trailing carriage returns. Any thread; plain functions.

#include <istream>
#include <string>
#include <string_view>

namespace zk::engine::objtext {

// Everything the stream still holds.
std::string readAll(std::istream& input);

// Calls handle(line, number) for every line, numbered from 1; the last line
// needs no line end. Lines keep a carriage return before "\n".
template <typename Handle>
void forEachLine(std::string_view text, Handle handle)
{
    unsigned int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        handle(text.substr(start, end - start), ++number);
        start = end + 1;
    }
}

// The line up to its first "#".
inline std::string_view withoutComment(std::string_view line)
{
    const std::size_t hash = line.find('#');
    return hash == std::string_view::npos ? line : line.substr(0, hash);
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether word equals lowerKeyword in ASCII letters of any case.
bool keywordIs(std::string_view word, std::string_view lowerKeyword);

// Text of a file written with CRLF line ends keeps no carriage return.
inline std::string_view withoutTrailingCarriageReturn(std::string_view text)
{
    while (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

} // namespace zk::engine::objtext
