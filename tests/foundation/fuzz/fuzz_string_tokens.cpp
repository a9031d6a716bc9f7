// Action and coordinate texts from other users' objects, split the way the
// action reader and the coordinate parser split them: at blanks, commas and
// semicolons, with quoted strings kept whole.
#include "foundation/StringUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string join(const std::vector<std::string>& pieces, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out += (i > 0 ? separator : std::string()) + pieces[i];
    return out;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Runs of delimiters vanish: the tokens are the text without its delimiters.
void checkTokenize(const std::string& text, const std::string& delimiters)
{
    const std::vector<std::string> tokens = zk::util::tokenize(text, delimiters);
    if (text.empty()) {
        check(tokens.size() == 1 && tokens[0].empty());
        return;
    }
    std::string kept;
    for (char c : text) {
        if (delimiters.find(c) == std::string::npos)
            kept += c;
    }
    for (const std::string& token : tokens)
        check(!token.empty() && token.find_first_of(delimiters) == std::string::npos);
    check(join(tokens, "") == kept);
}

// Nothing is lost or added: the pieces and their separators are the text.
void checkQuoted(const std::string& text, char separator)
{
    const auto tokens = zk::util::tokenizeWithQuotedStrings(text, separator, '"');
    check(join(tokens, std::string(1, separator)) == text);
    const auto anyOf = zk::util::tokenizeWithQuotedStrings(text, std::string(1, separator) + "\t", '"');
    std::size_t length = anyOf.size() - 1;
    for (const std::string& token : anyOf)
        length += token.size();
    check(length == text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), data ? size : 0);
    checkTokenize(text, " ");
    checkTokenize(text, " ,;\t");
    for (char separator : {';', ',', ' '})
        checkQuoted(text, separator);
    std::vector<std::string> pieces;
    zk::util::StringUtil::split(text, ", ", pieces);
    check(join(pieces, ", ") == text);
    return 0;
}
