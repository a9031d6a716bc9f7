// Figures of the avatar's physics: the CPU time of one frame's step (one
// fixed step of 1/60 s, bump checks included) while the avatar walks a
// circle through
//   - 10,000 static model bodies filed by sector over 100 x 100 units
//     around it (only the sectors near the avatar are in the collision
//     world), and, for comparison, the same bodies all registered as
//     dynamic objects (always in the world);
//   - 1,000 moving bodies (animated objects, always in the world) that are
//     moved every frame; the moves are timed apart from the step.
// Bodies are triangle-mesh boxes of 12 triangles in the activation state
// model bodies have.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "objects/physics/Physics.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using physics_test::makeBox;

constexpr float kField = 100.0f;     // bodies are spread over kField x kField
constexpr float kBodySize = 0.3f;    // boxes of this edge, standing on the floor
constexpr float kWalkRadius = 20.0f; // the avatar's circle
constexpr float kStride = 0.01f;     // per fixed step

struct Field {
    Physics physics;
    std::unique_ptr<zkobjects::CollisionBody> floor;
    zk::PhysicsObjectHandle floorHandle;
    std::vector<std::unique_ptr<zkobjects::CollisionBody>> bodies;
    std::vector<zk::PhysicsObjectHandle> handles;
    std::mt19937 random{12345};
    int frame = 0;

    Field()
    {
        floor = makeBox({-kField, -0.5f, -kField}, {kField, 0, kField});
        floorHandle = physics.addDynamicObject(floor->body.get(), Physics::kGroupSolid);
        physics.setGravity(true);
        physics.warp({kWalkRadius, 0, 0});
    }

    void addBodies(int count, bool dynamic)
    {
        std::uniform_real_distribution<float> place(-kField / 2, kField / 2);
        for (int i = 0; i < count; ++i) {
            const glm::vec3 at(place(random), 0.0f, place(random));
            bodies.push_back(makeBox(at, at + glm::vec3(kBodySize)));
            btRigidBody* body = bodies.back()->body.get();
            // As model bodies are: never simulated, moved only by updateTransform.
            body->setActivationState(ISLAND_SLEEPING);
            // Solid and walk-through models, as worlds mix them.
            const int group = i % 4 == 0 ? Physics::kGroupNonSolid : Physics::kGroupSolid;
            handles.push_back(dynamic ? physics.addDynamicObject(body, group)
                                      : physics.addStaticObject(physics_test::cellOf(*body), body, group));
        }
    }

    // The walk vector along a circle, so that sectors come and go.
    void steer()
    {
        const glm::vec3 at = physics.getPositionInternal();
        const glm::vec3 tangent = glm::normalize(glm::vec3(-at.z, 0.0f, at.x) + glm::vec3(1e-6f));
        physics.setDirection(tangent * kStride);
    }

    // Every moving body slides on its own small circle.
    void moveBodies()
    {
        const float t = float(frame) * float(Physics::kFixedStep);
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            btRigidBody* body = bodies[i]->body.get();
            btTransform transform = body->getWorldTransform();
            const float phase = t + float(i);
            transform.setOrigin(btVector3(float(i % 40) - 20.0f + 0.5f * std::cos(phase), 0.1f,
                                          float(i / 40) - 12.0f + 0.5f * std::sin(phase)));
            physics.updateTransform(body, transform);
        }
        ++frame;
    }
};

void BM_StepAmongStaticBodies(benchmark::State& state)
{
    Field field;
    field.addBodies(int(state.range(0)), state.range(1) != 0);
    physics_test::runFixedSteps(field.physics, 60);
    for (auto _ : state) {
        field.steer();
        field.physics.step(float(Physics::kFixedStep));
    }
    state.counters["collision_objects"] = field.physics.collisionObjectCount();
    state.counters["sectors"] = double(field.physics.sectorCount());
    state.SetLabel(state.range(1) ? "all dynamic (no sectors)" : "static, filed by sector");
}
BENCHMARK(BM_StepAmongStaticBodies)->Args({0, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

void BM_StepAmongMovingBodies(benchmark::State& state)
{
    Field field;
    field.physics.warp({0, 0, 0});
    field.addBodies(int(state.range(0)), true);
    physics_test::runFixedSteps(field.physics, 60);
    for (auto _ : state) {
        state.PauseTiming();
        field.moveBodies();
        field.steer();
        state.ResumeTiming();
        field.physics.step(float(Physics::kFixedStep));
    }
    state.counters["collision_objects"] = field.physics.collisionObjectCount();
}
BENCHMARK(BM_StepAmongMovingBodies)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_MoveBodies(benchmark::State& state)
{
    Field field;
    field.addBodies(int(state.range(0)), true);
    for (auto _ : state)
        field.moveBodies();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MoveBodies)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
