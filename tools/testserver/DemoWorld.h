// The demo world of the test server: a small village (houses, trees, paths,
// a pond, lamps and a welcome sign) and its avatars, whose models,
// animations, textures and sound this
// code draws itself, written as an object path below a folder, plus a
// fixture naming that object path, and a static HTTP server that serves
// the folder on loopback (on a fixed port when it is free, so that runs
// share the client's cache).
//
// Threads: writeObjectPath and demoFixture on the caller's thread;
// StaticHttpServer answers on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quelora::testserver::demo {

constexpr const char* kWorldName = "Village";
constexpr const char* kUserName = "visitor";
// The demo user's id. The village is the demo user's own, so that every
// object in it may be moved, edited and deleted; the server keeps the edits
// until it stops.
constexpr int kUserId = 201;
// A second user, a friend of the demo user, for trying the social windows.
constexpr const char* kFriendName = "villager";
constexpr const char* kFriendPassword = "village-dweller";
// A loopback-only password of the demo user.
constexpr const char* kUserPassword = "village-visitor";

// The port the program's demo serves its object path on when it is free:
// the client's download cache is kept per object path address, so every
// run on the same address shares one copy of the village.
constexpr uint16_t kObjectPathPort = 57080;

// Writes models/, textures/, sounds/ and the avatars (avatars/, seqs/, see
// DemoAvatars.h) below folder (made when missing).
// Throws std::runtime_error when a file cannot be written.
void writeObjectPath(const std::string& folder);

// Writes the object path into a folder below root named after a digest of
// its files (folderDigest) and returns that name: served below it, a
// changed village has a new address, so a cache never offers the files of
// another version. Throws std::runtime_error as writeObjectPath does.
std::string writeVersionedObjectPath(const std::string& root);

// The fixture text of the demo (users, the village world and its objects)
// with the object path at objectPathUrl (ending in "/").
std::string demoFixture(const std::string& objectPathUrl);

// How many objects demoFixture places.
int demoObjectCount();

// The models of the village's trees, one of each kind, as objects name them.
std::vector<std::string> treeModels();

// GET of files below a folder on 127.0.0.1: on preferredPort when it is
// not 0 and free, else on an ephemeral port. Paths with ".." or other than
// plain file names below the folder get 404.
class StaticHttpServer {
public:
    explicit StaticHttpServer(std::string folder, uint16_t preferredPort = 0);
    ~StaticHttpServer();
    StaticHttpServer(const StaticHttpServer&) = delete;
    StaticHttpServer& operator=(const StaticHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const; // "http://127.0.0.1:<port>/"
    int requests() const { return requests_.load(); }
    // The paths asked for that were answered 404, in order.
    std::vector<std::string> notFound() const;
    // When the latest request for a model (below models/) came in; the
    // clock's epoch before any.
    std::chrono::steady_clock::time_point lastModelRequest() const;

private:
    void run();
    void answer(int client);

    std::string folder_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    mutable std::mutex notFoundMutex_;
    std::vector<std::string> notFound_;
    std::atomic<std::chrono::steady_clock::rep> lastModelRequest_{0};
    std::thread thread_;
};

} // namespace quelora::testserver::demo
