#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <string>
#include <vector>

namespace zk {

// Whether a place names the height of the feet. A place without one (a
// typed place whose height was left out) still carries a height, the least
// the feet are put at: ground that stands higher there takes them instead.
enum class Altitude { Given, Missing };

// A place a user can be sent to: a world with an optional position and view
// rotation. Teleport requests, invitations, joins and the teleport history
// carry it.
struct TeleportLocation {
    TeleportLocation() = default;
    // hasPosition true.
    TeleportLocation(const std::string& world, const glm::vec3& position, const glm::vec2& rotation);
    // Position and rotation zero, hasPosition false.
    explicit TeleportLocation(const std::string& world);

    std::string world; // empty: the current world where callers allow it
    glm::vec3 position{0.0f};
    glm::vec2 rotation{0.0f}; // pitch, then yaw, as the network delivers them
    bool hasPosition = false;
    Altitude altitude = Altitude::Given; // of position.y
};

} // namespace zk

namespace zk::util {

// Reads the coordinate text users type (teleport commands, warp and teleport
// action arguments): an optional world name, then either absolute compass
// coordinates ("10.5n 20w [5a [yaw]]", west and north positive) or numbers
// relative to the current position ("north west [altitude a] [yaw]").
// Numbers come back as written; converting units and adding the current
// position is the caller's business. The text comes from other users, so a
// number that is not finite or beyond kMaxMagnitude rejects the coordinates
// (coordinatesValid false, every number 0).
class CoordinateParser {
public:
    static constexpr double kMaxMagnitude = 1.0e6;

    explicit CoordinateParser(const std::string& text);

    bool worldValid() const { return m_worldValid; }
    bool coordinatesValid() const { return m_coordinatesValid; }
    std::string world() const { return m_world; }
    double x() const { return m_x; }
    double y() const { return m_y; }
    double z() const { return m_z; }
    double yaw() const { return m_yaw; }
    bool isRelative() const { return m_relative; }
    // An altitude ("5a") was read; without one y() is 0.
    bool hasAltitude() const { return m_hasAltitude; }

    // At least two characters, the last one (lower-cased) a or b (b of 0
    // matches no letter), all before it digits, "+", "-" or ".".
    static bool isCoordinate(const std::string& token, char a, char b);
    // The token without its letter read as a double (0 when unreadable),
    // negated for letter b; 0 when the letter is neither.
    static double getCoordinate(const std::string& token, char a, char b);

private:
    void parseAbsolute(const std::vector<std::string>& tokens, size_t i);
    void parseRelative(const std::vector<std::string>& tokens, size_t i);
    // Reads a number of the text into *out unless it is absurd, which is
    // remembered; false when nothing usable was read.
    bool readNumber(const std::string& text, double* out);
    void readCoordinate(const std::string& token, char a, char b, double* out);
    void rejectAbsurdNumbers();

    bool m_absurd = false;

    bool m_coordinatesValid = false;
    bool m_worldValid = false;
    bool m_relative = false;
    bool m_hasAltitude = false;
    std::string m_world;
    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
    double m_yaw = 0.0;
};

} // namespace zk::util
