#pragma once

#include <locale>
#include <sstream>
#include <string>

namespace zk::util {

// The string stream into which the text model readers set each line. Its
// locale is the classic "C" locale, so numbers use the point as decimal
// separator whatever the user's locale says. Extraction is the ordinary
// formatted kind: whitespace-separated words; a number that cannot be read
// yields 0 and fails the stream.
class StringReader : public std::istringstream {
public:
    StringReader() { imbue(std::locale::classic()); }

    // Makes line the text to read and clears the state of the last line.
    void setLine(const std::string& line)
    {
        str(line);
        clear();
    }
};

} // namespace zk::util
