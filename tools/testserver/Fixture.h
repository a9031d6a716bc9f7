// What a test server knows at start: users, friendships and worlds with their
// settings, permissions, objects and terrain. Read from a small text file
// (see fixtures/default.fixture for the format) or filled in by a test.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quelora::testserver {

struct User {
    int32_t id = 0;
    std::string name;
    std::string password;
    std::string email;
    int32_t registrationTime = 0;
    int32_t onlineTime = 0;
    int32_t lastLogin = 0;
};

struct ObjectRecord {
    int32_t id = 0;
    uint8_t type = 0;
    double x = 0, y = 0, z = 0;
    float rotationX = 0, rotationY = 1, rotationZ = 0, rotationAngle = 0;
    int32_t owner = 0;
    int32_t time = 0;
    std::string model;
    std::string description;
    std::string action;
    std::string data;
};

inline constexpr int kTerrainCellsPerNode = 64;

struct TerrainNode {
    int32_t revision = 1;
    std::array<float, kTerrainCellsPerNode> height{};
    std::array<uint16_t, kTerrainCellsPerNode> flags{};
};

// Tile x, tile z, node x, node z.
using TerrainKey = std::tuple<int32_t, int32_t, int, int>;

struct WorldFixture {
    std::string name;
    bool tls = true;
    uint8_t state = 0;              // state byte of the world list entry: 0 up (the client's online)
    std::string host = "127.0.0.1"; // host text of the enter reply; empty: the client dials the address
    uint16_t advertisedPort = 0;    // port the enter reply names; 0: the world's own listener
                                    // (a test puts a relay in between with it)
    int32_t enterValue = 0;
    bool restrictedBuild = false; // building needs the "build" permission
    // The settings (and their end, 25) go out behind the first cell answer
    // that carries objects instead of right after the world login, as a
    // server may send them: the client has those objects before any setting.
    bool lateSettings = false;
    // The settings (and their end) are never sent, as by a world that never
    // sends them.
    bool noSettings = false;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::pair<int32_t, std::string>> permissions; // user id, permission name
    std::vector<ObjectRecord> objects;
    std::map<TerrainKey, TerrainNode> terrain;
};

struct Friendship {
    int32_t friendId = 0; // the id of this friend entry
    int32_t ownerId = 0;  // the user whose list holds it
    int32_t userId = 0;   // the friend's user id
};

struct Fixture {
    std::vector<User> users;
    std::vector<Friendship> friends;
    std::vector<WorldFixture> worlds;
    std::string defaultWorld;

    const User* findUser(const std::string& name) const;
    const User* findUser(int32_t id) const;
    WorldFixture* findWorld(const std::string& name);
};

// Parses fixture text. Throws std::runtime_error naming the line on a fault.
Fixture parseFixture(const std::string& text);
Fixture loadFixture(const std::string& path);

} // namespace quelora::testserver
