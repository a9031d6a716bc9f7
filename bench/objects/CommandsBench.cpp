// Figures of the action commands: a "create" text of the kind most model
// objects carry, run through the real handlers on one object (the work a
// loader thread does per object as a world fills), and one command sent
// by name to many objects of an owner.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "objects/StandardObjectServices.h"
#include "tests/objects/commands/CommandDoubles.h"

namespace {

using commands_test::CommandMesh;
using commands_test::CommandWorld;
using zkobjects::StandardObject;

constexpr int kOwner = 7;

std::shared_ptr<StandardObject> makeObject(CommandWorld& world, const std::shared_ptr<CommandMesh::Log>& log)
{
    auto object = world.makeStandardObject();
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    data.owner = kOwner;
    object->setObjectData(data);
    object->setMesh(std::make_unique<CommandMesh>(log));
    return object;
}

void runText(CommandWorld& world, const std::shared_ptr<StandardObject>& object, const std::string& text)
{
    zkobjects::ActionContext context;
    context.object = object;
    context.ownerId = kOwner;
    context.userContext = world.getUserContext(kOwner);
    world.services()->actionInterpreter().runAction(text, "create", context);
}

// Texts that world builders give their objects.
const std::vector<std::string>& createTexts()
{
    static const std::vector<std::string> texts = {
        "create texture stone1",
        "create color red, opacity 0.7",
        "create texture brick tag=3 mask=holes, specular 0.6 30, diffuse 0.8, ambient 0.4",
        "create move 0 0 20 time=2 wait=5 loop, rotate 0 5 0 smooth",
        "create scale 1.5, shear 0.2 0 0 0 0 0",
        "create light color=orange brightness=0.8 radius=30 fx=fire",
        "create animate tag=200 me water 8 8 100, astart on",
        "create name door, solid off, visible no radius=40",
        "create sign \"Welcome to the plaza\" color=yellow bcolor=blue",
    };
    return texts;
}

void BM_CreateTextOnOneObject(benchmark::State& state)
{
    zktest::RecordingDevice device;
    CommandWorld world(&device);
    auto log = std::make_shared<CommandMesh::Log>();
    auto object = makeObject(world, log);
    const std::vector<std::string>& texts = createTexts();
    for (auto _ : state) {
        for (const std::string& text : texts)
            runText(world, object, text);
        state.PauseTiming();
        log->take();
        world.runRenderTasks();
        world.takeEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
    state.SetLabel("items: one create text run on an object with a model");
}
BENCHMARK(BM_CreateTextOnOneObject);

void BM_CommandByNameToManyObjects(benchmark::State& state)
{
    zktest::RecordingDevice device;
    CommandWorld world(&device);
    auto log = std::make_shared<CommandMesh::Log>();
    std::vector<std::shared_ptr<StandardObject>> objects;
    for (int64_t i = 0; i < state.range(0); ++i) {
        objects.push_back(makeObject(world, log));
        runText(world, objects.back(), "create name door");
    }
    for (auto _ : state) {
        runText(world, objects.front(), "create color blue name=door, move 0 10 0 name=door");
        state.PauseTiming();
        log->take();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel("items: objects reached by name");
}
BENCHMARK(BM_CommandByNameToManyObjects)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();

// Fontconfig and pango keep their caches for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
