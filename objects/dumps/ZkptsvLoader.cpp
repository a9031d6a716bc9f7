/*
 * Reads object records from a tab-separated text stream, one line at a time. The constructor
 * checks the first line and consumes the column row; readNextObject() then takes one object line
 * per call, the numbers through a string stream and the texts by tab position. The stream's
 * position and recognized_ are the state carried between calls, so objects come in file order, and
 * a stream without the expected first line gives none.
 */
#include "objects/dumps/ZkptsvLoader.h"

#include <istream>
#include <limits>
#include <locale>
#include <sstream>

#include "foundation/StringUtil.h"

namespace zk {

namespace {

constexpr const char* kFormatPrefix = "zk propdump";
constexpr const char* kInfinity = "inf";
constexpr char kTab = '\t';
constexpr char kCommentMark = '#';
constexpr int kTextColumns = 3; // model, description, action before the data

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Gives 0 for a letter that is not one of these escapes. None of them stands for the zero byte, so
// 0 is free to mean that.
char simpleEscape(char c)
{
    switch (c) {
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    default:
        return 0;
    }
}

// An empty line, or one that held only the carriage return of a CR LF
// line end: neither the header row nor an object.
bool isBlankLine(const std::string& line)
{
    return line.empty() || line == "\r";
}

// The angle column: a number that is the whole word, or the word "inf".
bool readAngle(std::istream& in, double* angle)
{
    // Taken as a word first, so that "inf" can be told apart and trailing characters are noticed:
    // "1.5" is accepted, "1.5x" is refused.
    std::string word;
    if (!(in >> word))
        return false;
    if (word == kInfinity) {
        *angle = std::numeric_limits<double>::infinity();
        return true;
    }
    std::istringstream number(word);
    number.imbue(std::locale::classic());
    double value = 0.0;
    if (!(number >> value) || number.peek() != std::char_traits<char>::eof())
        return false;
    *angle = value;
    return true;
}

} // namespace

ZkptsvLoader::ZkptsvLoader(std::istream& stream) : stream_(stream)
{
    std::string first;
    if (!readLine(&first) || first.compare(0, std::char_traits<char>::length(kFormatPrefix), kFormatPrefix) != 0)
        return;
    recognized_ = true;
    stream_.imbue(std::locale::classic());
    // The column header row (after the empty line) is not examined.
    std::string row;
    // Blank lines are passed over, and the first line with content is consumed as the column row.
    while (readLine(&row) && isBlankLine(row)) {
    }
}

bool ZkptsvLoader::readLine(std::string* line)
{
    line->clear();
    // Bytes are taken straight from the stream buffer one at a time, so the length limit is
    // checked before a byte is stored.
    std::streambuf* buffer = stream_.rdbuf();
    if (!buffer || !stream_.good())
        return false;
    using Traits = std::char_traits<char>;
    for (;;) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            stream_.setstate(std::ios::eofbit);
            // A last line without a line feed still counts. The end mark set above makes the next
            // call return false.
            return !line->empty();
        }
        const char ch = Traits::to_char_type(c);
        if (ch == '\n')
            return true;
        if (line->size() >= kMaxLineBytes) {
            // The rest of an oversized line is not held; reading ends here.
            stream_.setstate(std::ios::failbit);
            return false;
        }
        line->push_back(ch);
    }
}

// On false the object may already hold some values of the line, so use it only after true.
bool ZkptsvLoader::readNextObject(Object* object)
{
    if (!recognized_ || !object)
        return false;
    std::string line;
    do {
        if (!readLine(&line))
            return false;
    } while (isBlankLine(line) || line.front() == kCommentMark);

    std::istringstream in(line);
    in.imbue(std::locale::classic());
    in >> object->owner;
    in.get(); // the tab after the owner
    // The date holds a space, where >> would stop halfway, so it is read up to its tab and
    // dropped.
    std::string dateTime;
    std::getline(in, dateTime, kTab);
    // A failed owner leaves the string stream failed, so this test catches that too.
    if (!(in >> object->x >> object->y >> object->z >> object->rotationX >> object->rotationY >> object->rotationZ))
        return false;
    if (!readAngle(in, &object->angle))
        return false;
    if (!(in >> object->type))
        return false;
    in.get(); // the tab after the type
    if (!in)
        return false;

    // From here the line is cut at tab positions, because >> would skip an empty column. An empty
    // model gives tabs[0] equal to start.
    const std::string::size_type start = in.eof() ? line.size() : static_cast<std::string::size_type>(in.tellg());
    std::string::size_type tabs[kTextColumns];
    std::string::size_type from = start;
    for (int i = 0; i < kTextColumns; ++i) {
        tabs[i] = line.find(kTab, from);
        if (tabs[i] == std::string::npos)
            return false;
        from = tabs[i] + 1;
    }
    object->model = unescape(line.substr(start, tabs[0] - start));
    object->description = unescape(line.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1));
    object->action = unescape(line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1));
    object->data.clear();
    // The carriage return of a CR LF file is not part of the data (the
    // decoder would stop at it before a padded last group).
    std::string encoded = line.substr(tabs[2] + 1);
    if (!encoded.empty() && encoded.back() == '\r')
        encoded.pop_back();
    base64Decode(encoded, &object->data);
    return true;
}

std::string ZkptsvLoader::unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (const char simple = simpleEscape(next)) {
            out += simple;
            ++i;
        } else if (next == 'x') {
            const int high = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0) {
                out += "\\x";
                ++i;
                continue;
            }
            int value = high;
            // "\x41" gives 4 * 16 + 1 = 65 with two digits used; i then moves by 3 and the loop
            // adds 1, which passes all four characters.
            std::size_t used = 1;
            if (i + 3 < text.size() && hexValue(text[i + 3]) >= 0) {
                value = value * 16 + hexValue(text[i + 3]);
                used = 2;
            }
            out += static_cast<char>(value);
            i += 1 + used;
        } else if (isOctal(next)) {
            // "\101" gives 65, and "\777" gives 511, which is stored as 255.
            int value = 0;
            std::size_t used = 0;
            while (used < 3 && i + 1 + used < text.size() && isOctal(text[i + 1 + used])) {
                value = value * 8 + (text[i + 1 + used] - '0');
                ++used;
            }
            out += static_cast<char>(value % 256);
            i += used;
        } else {
            out += c;
            out += next;
            ++i;
        }
    }
    return out;
}

} // namespace zk
