// Objects loaded, replaced and destroyed while frames run: a frame thread
// runs the render tasks, prepares and draws the scene and reads every
// object's light (as the light manager's callbacks do, under the world's
// lights lock); a loader thread gives models to objects and runs their
// create triggers; the main thread reloads and destroys them and looks them
// up by name. Meant for ThreadSanitizer; it also must not deadlock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objects/ActionInterpreter.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zkobjects;
using objects_test::FakeWorld;
using objects_test::RecordingMesh;

constexpr int kObjects = 24;
constexpr int kRounds = 150;

std::unique_ptr<RecordingMesh> smallMesh()
{
    auto mesh = std::make_unique<RecordingMesh>();
    mesh->addVertex(0, 0, 0, 0, 0);
    mesh->addVertex(1, 0, 0, 1, 0);
    mesh->addVertex(0, 1, 0, 0, 1);
    return mesh;
}

TEST(ObjectThreads, LoadReplaceAndDestroyWhileFramesRun)
{
    zktest::RecordingDevice device;
    FakeWorld world(&device);
    auto scenePtr = std::make_unique<zk::Scene>();
    zk::Scene& scene = *scenePtr;
    ActionInterpreter& interpreter = world.services()->actionInterpreter();
    // "name": registers the object under its owner (what the name command does).
    interpreter.setHandler(ActionCommand::Name, [](ActionInterpreter&, const ActionCommandCall& call) {
        const std::string name = call.parser.stringAtIndex(0, std::string());
        if (name.empty() || !call.context.object)
            return int(ACTION_NOT_DONE);
        ZKMutex::Lock lock(call.context.userContext->getNamedObjectsMutex());
        call.context.object->setName(name);
        call.context.userContext->addNamedObject(name, call.context.object.get());
        return int(ACTION_DONE);
    });
    // "light": gives the object a light (what the light command does).
    interpreter.setHandler(ActionCommand::Light, [](ActionInterpreter&, const ActionCommandCall& call) {
        call.context.object->setLight(std::make_unique<zk::engine::Light>(zk::engine::LIGHT_TYPE_POINT));
        return int(ACTION_DONE);
    });
    // "move": a movement animator under the object's lock.
    interpreter.setHandler(ActionCommand::Move, [](ActionInterpreter&, const ActionCommandCall& call) {
        {
            ZKMutex::Lock lock(call.context.object->mutex());
            call.context.object->setAnimator(
                StandardObject::kMoveSlot,
                std::make_unique<CMoveAnimator>(glm::vec3(0, 10, 0), false, true, false, true, false, 1.0f, 0.5f, 0.0));
        }
        call.context.object->updateSceneHandle();
        return int(ACTION_DONE);
    });

    std::mutex objectsMutex;
    std::vector<std::shared_ptr<StandardObject>> objects(kObjects);
    auto makeObject = [&](int i) {
        auto object = world.makeStandardObject();
        BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.id = i + 1;
        data.owner = i % 3;
        data.position = glm::dvec3(i, 0, -5);
        data.action = "create name shared, light, move 0 1 0";
        object->setObjectData(data);
        object->setInWorld(true);
        object->addToScene(&scene);
        return object;
    };
    for (int i = 0; i < kObjects; ++i)
        objects[i] = makeObject(i);

    std::atomic<bool> running{true};
    std::thread frame([&] {
        const glm::mat4 projection = glm::perspective(1.0f, 1.0f, 0.1f, 1000.0f);
        const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0));
        const glm::mat4 clip = projection * view;
        const zkmath::Frustum frustum(&clip[0][0]);
        while (running) {
            world.runRenderTasks();
            scene.prepare(glm::vec3(0, 0, 10), 1000.0f, frustum, false);
            for (int layer = 0; layer < zk::kSceneLayerCount; ++layer)
                scene.renderLayer(zk::SceneLayer(layer), false);
            std::vector<std::shared_ptr<zk::SceneObject>> prepared;
            scene.getPreparedObjects(prepared);
            {
                // The lights' position callbacks read their objects under
                // the world's lights lock.
                std::lock_guard lights(world.lightsMutex());
                for (const auto& object : prepared) {
                    auto* standard = static_cast<StandardObject*>(object.get());
                    (void)standard->getWorldMatrix();
                    (void)standard->boundingBox();
                }
            }
            prepared.clear();
        }
    });
    std::thread loader([&] {
        for (int round = 0; round < kRounds; ++round) {
            std::shared_ptr<StandardObject> object;
            {
                std::lock_guard lock(objectsMutex);
                object = objects[round % kObjects];
            }
            object->setMesh(smallMesh());
            object->handleActionTrigger("create", EventOrigin());
            (void)object->getTexCoord(0, glm::vec3(0.2f, 0.2f, -5.0f));
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        const int i = (round * 7) % kObjects;
        std::shared_ptr<StandardObject> object;
        {
            std::lock_guard lock(objectsMutex);
            object = objects[i];
        }
        if (round % 3 == 0) {
            object->load(false); // reload: drops light, name registration and animators
        } else if (round % 3 == 1) {
            auto replacement = makeObject(i);
            std::lock_guard lock(objectsMutex);
            objects[i] = replacement; // the old one dies on whichever thread lets go last
        } else {
            for (int owner = 0; owner < 3; ++owner)
                for (const auto& named : getNamedObjects(world.getUserContext(owner), "shared"))
                    named->activated(glm::vec3(0.0f), EventOrigin());
        }
        object.reset();
    }
    loader.join();
    {
        std::lock_guard lock(objectsMutex);
        objects.clear();
    }
    running = false;
    frame.join();
    // The scene holds what it drew last until its next frame; it goes too.
    scenePtr.reset();
    world.runRenderTasks();
    EXPECT_TRUE(world.lights().empty()) << "every light left the world with its object";
    for (int owner = 0; owner < 3; ++owner)
        EXPECT_TRUE(getNamedObjects(world.getUserContext(owner), "shared").empty());
    CSimplePlaceHolderMesh::releaseInstance();
}

} // namespace
