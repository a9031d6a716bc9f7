#pragma once
// Pieces shared by the avatar tests: scratch folders, RWX and MD5 models
// built as the model loader builds them, SEQ and md5anim texts, and a world
// double that records the avatar clicks it is asked to send. Each avatar
// test executable also links AvatarTestSupport.cpp, which tells the leak
// checker about the font caches that labels fill for the process's life.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/mesh/Mesh.h"
#include "tests/objects/ObjectTestSupport.h"

namespace avatars_test {

// A new folder under the tests' scratch folder.
std::string makeFolder(const std::string& tag);

// An RWX mesh of the text, sharing its data as loaded models do.
std::unique_ptr<CMesh> rwxMesh(objects_test::FakeWorld& world, const char* text = objects_test::kQuadRwx);
// The one-joint MD5 model of the engine's tests.
std::unique_ptr<CMesh> md5Mesh(objects_test::FakeWorld& world);

// A SEQ of one second that holds the pelvis turned about y, moved in x and z.
std::string seqText(float degrees);
// A one-frame md5anim that turns its one joint ("root").
extern const char* const kTurnAnim;

// The faces of the quad model stand between y = min and y = max.
std::string quadRwx(float minY, float maxY);

// A world that records the avatar clicks sent to the server.
class ClickWorld : public objects_test::FakeWorld {
public:
    using FakeWorld::FakeWorld;
    void sendAvatarClick(int sessionId, const glm::vec3& hitPoint) override
    {
        std::lock_guard lock(clicksMutex_);
        clicks_.emplace_back(sessionId, hitPoint);
    }
    std::vector<std::pair<int, glm::vec3>> clicks()
    {
        std::lock_guard lock(clicksMutex_);
        return clicks_;
    }

private:
    std::mutex clicksMutex_;
    std::vector<std::pair<int, glm::vec3>> clicks_;
};

} // namespace avatars_test
