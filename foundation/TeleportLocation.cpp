/*
 * Builds the places users are sent to and turns typed coordinate text into numbers. The
 * CoordinateParser constructor splits the text at blanks and chooses a world name, an absolute or
 * a relative reading from the shape of the first tokens; the parse methods then take the tokens
 * from left to right. An absurd number is only marked in m_absurd on the way. The constructor
 * drops the coordinates once parsing is over, so a world name read before them survives.
 */
#include "foundation/TeleportLocation.h"

#include "foundation/StringUtil.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace zk {

// altitude stays Given here, so a caller without a height has to set Missing itself.
TeleportLocation::TeleportLocation(const std::string& world, const glm::vec3& position, const glm::vec2& rotation)
    : world(world), position(position), rotation(rotation), hasPosition(true)
{
}

TeleportLocation::TeleportLocation(const std::string& world) : world(world) {}

} // namespace zk

namespace zk::util {

namespace {

enum class NumberRead { Ok, Unreadable, Absurd };

// A double as a classic-locale stream reads one. A stream reports overflow
// as a failure with the largest value; that and non-finite or huge values
// are absurd.
NumberRead readDouble(const std::string& text, double* out)
{
    std::istringstream in(text);
    // The classic locale keeps the point as the decimal sign whatever the global locale is.
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    if (in.fail()) {
        if (std::fabs(value) == std::numeric_limits<double>::max())
            return NumberRead::Absurd;
        return NumberRead::Unreadable;
    }
    // The limit itself passes: 1000000 is read, 1000001 is absurd. *out is written only on Ok.
    if (!std::isfinite(value) || std::fabs(value) > CoordinateParser::kMaxMagnitude)
        return NumberRead::Absurd;
    *out = value;
    return NumberRead::Ok;
}

char lastLetter(const std::string& token)
{
    // back() needs a non-empty token, which both callers check first; tolower is undefined for
    // negative char values, hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(token.back())));
}

constexpr char kNoLetter = 0;

// The token without its letter as a number (0 when unreadable or absurd),
// negated for letter b, 0 for another letter.
double coordinateValue(const std::string& token, char a, char b, NumberRead* status)
{
    if (token.empty())
        return 0.0;
    double value = 0.0;
    *status = readDouble(token.substr(0, token.size() - 1), &value);
    if (*status != NumberRead::Ok)
        return 0.0;
    const char letter = lastLetter(token);
    if (letter == a)
        return value;
    // With w and e, "20w" gives 20 and "20e" gives -20.
    if (b != kNoLetter && letter == b)
        return -value;
    return 0.0;
}

} // namespace

CoordinateParser::CoordinateParser(const std::string& text)
{
    const std::vector<std::string> tokens = tokenize(text, " ");
    const size_t n = tokens.size();
    // Empty text goes on to the relative reading instead of becoming a valid world without a name.
    if (n == 1 && !text.empty()) {
        // A lone token is a world name, even a number.
        m_world = tokens[0];
        m_worldValid = true;
        return;
    }
    // Tested before the form without a world, so "10n 5n 20w" is world "10n" with z 5 and x 20.
    if (n > 2 && isCoordinate(tokens[1], 'n', 's')) {
        m_world = tokens[0];
        m_worldValid = true;
        parseAbsolute(tokens, 1);
    } else if (n > 1 && isCoordinate(tokens[0], 'n', 's')) {
        parseAbsolute(tokens, 0);
    } else {
        parseRelative(tokens, 0);
    }
    if (m_absurd)
        rejectAbsurdNumbers();
}

bool CoordinateParser::isCoordinate(const std::string& token, char a, char b)
{
    if (token.size() < 2)
        return false;
    const char letter = lastLetter(token);
    if (letter != a && (b == kNoLetter || letter != b))
        return false;
    for (size_t i = 0; i + 1 < token.size(); ++i) {
        const char c = token[i];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

double CoordinateParser::getCoordinate(const std::string& token, char a, char b)
{
    NumberRead ignored = NumberRead::Ok;
    return coordinateValue(token, a, b, &ignored);
}

bool CoordinateParser::readNumber(const std::string& text, double* out)
{
    switch (readDouble(text, out)) {
    case NumberRead::Ok:
        return true;
    case NumberRead::Absurd:
        m_absurd = true;
        return false;
    // m_absurd stays unset, so what was read before remains valid: "5 3 x" keeps z 5 and x 3, with
    // yaw 0.
    case NumberRead::Unreadable:
        break;
    }
    return false;
}

void CoordinateParser::readCoordinate(const std::string& token, char a, char b, double* out)
{
    NumberRead status = NumberRead::Ok;
    *out = coordinateValue(token, a, b, &status);
    if (status == NumberRead::Absurd)
        m_absurd = true;
}

// "10.5n 20w 5a 90" gives z 10.5, x 20, y 5 and yaw 90. After "10n x", m_z is 10 but the
// coordinates are not valid, as both compass tokens are needed.
void CoordinateParser::parseAbsolute(const std::vector<std::string>& tokens, size_t i)
{
    if (!isCoordinate(tokens[i], 'n', 's'))
        return;
    readCoordinate(tokens[i], 'n', 's', &m_z);
    if (i + 1 >= tokens.size() || !isCoordinate(tokens[i + 1], 'w', 'e'))
        return;
    readCoordinate(tokens[i + 1], 'w', 'e', &m_x);
    m_coordinatesValid = true;
    if (i + 2 >= tokens.size() || !isCoordinate(tokens[i + 2], 'a', kNoLetter))
        return;
    readCoordinate(tokens[i + 2], 'a', kNoLetter, &m_y);
    m_hasAltitude = true;
    // A yaw only after an altitude.
    if (i + 3 < tokens.size()) {
        double yaw = 0.0;
        if (readNumber(tokens[i + 3], &yaw))
            m_yaw = yaw;
    }
}

void CoordinateParser::parseRelative(const std::vector<std::string>& tokens, size_t i)
{
    m_relative = true;
    if (i >= tokens.size())
        return;
    double z = 0.0;
    if (!readNumber(tokens[i], &z))
        return;
    m_z = z;
    if (i + 1 >= tokens.size())
        return;
    double x = 0.0;
    if (readNumber(tokens[i + 1], &x))
        m_x = x;
    // An unreadable second number leaves x at 0 and the coordinates still count; an absurd one is
    // undone by the constructor afterwards.
    m_coordinatesValid = true;
    size_t next = i + 2;
    if (next < tokens.size() && isCoordinate(tokens[next], 'a', kNoLetter)) {
        readCoordinate(tokens[next], 'a', kNoLetter, &m_y);
        m_hasAltitude = true;
        ++next;
    }
    // Unlike the absolute form, a yaw needs no altitude before it.
    if (next < tokens.size()) {
        double yaw = 0.0;
        if (readNumber(tokens[next], &yaw))
            m_yaw = yaw;
    }
}

void CoordinateParser::rejectAbsurdNumbers()
{
    // The world and m_relative stay as parsed: "Home 2000000n 20w" still names Home.
    m_coordinatesValid = false;
    m_hasAltitude = false;
    m_x = m_y = m_z = m_yaw = 0.0;
}

} // namespace zk::util
