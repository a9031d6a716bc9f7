/*
 * Drains a stream into one string and matches keywords by folding ASCII capitals; the two helpers
 * are independent and keep no state.
 */
#include "engine/formats/ObjText.h"

namespace zk::engine::objtext {

std::string readAll(std::istream& input)
{
    std::string text;
    char chunk[1 << 16];
    while (input.good()) {
        input.read(chunk, sizeof chunk);
        // The last read usually comes up short, so gcount() rather than the chunk size says how
        // much is valid.
        text.append(chunk, static_cast<std::size_t>(input.gcount()));
    }
    return text;
}

bool keywordIs(std::string_view word, std::string_view lowerKeyword)
{
    if (word.size() != lowerKeyword.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKeyword[i])
            return false;
    }
    return true;
}

} // namespace zk::engine::objtext
