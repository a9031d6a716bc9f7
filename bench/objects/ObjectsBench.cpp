// Figures of the objects library: action text run through the interpreter
// (statements, commands, argument parsing, dispatch) per second over a
// corpus of realistic action lines; objects created, filed in the scene and
// given a mesh over a shared model that is already loaded, per second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "objects/ActionInterpreter.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zkobjects;

// Lines of the kind world builders write.
const std::vector<std::string>& actionCorpus()
{
    // Built on the first call and kept, so later calls only return a reference. In the web line, a
    // comma and a semicolon stand inside the quoted text as well as between commands and triggers,
    // so quoting is exercised too.
    static const std::vector<std::string> lines = {
        "create color red",
        "create texture stone1",
        "create sign \"Welcome to the plaza\" color=yellow bcolor=blue",
        "create picture http://example.com/pics/sunset.jpg update=60",
        "create name door; activate move 0 0 20 time=2 wait=5 name=door",
        "create rotate 0 5 0 smooth, light color=orange brightness=0.8 radius=30 fx=fire",
        "activate teleport aw 120n 45w 0a 90",
        "create solid off, visible no; bump visible yes; bumpend visible no",
        "create animate tag=200 me water 8 8 100, astart on",
        "create sound http://sounds.example.com/birds.ogg radius=40 volume=0.6",
        "activate url http://www.example.com/info.html",
        "create scale 1.5, shear 0.2 0 0 0 0 0, opacity 0.7",
        "create specular 0.6 30, diffuse 0.8, ambient 0.4; activate color blue global",
        "create web url=http://example.com sw=512 sh=256 keys; activate say \"Hello, visitor; enjoy\"",
        "create path loop1 resetafter=60; activate move 0 10 0 loop smooth ltm",
    };
    return lines;
}

// Measures the interpreter alone: stub handlers take the place of the real commands, and the
// context stays default-constructed, with no object set.
void BM_RunActionText(benchmark::State& state)
{
    ActionInterpreter interpreter(nullptr);
    // The cast from a counter relies on the command values running without gaps from 0 to
    // kActionCommandCount - 1.
    for (std::size_t i = 0; i < kActionCommandCount; ++i) {
        interpreter.setHandler(static_cast<ActionCommand>(i), [](ActionInterpreter&, const ActionCommandCall& call) {
            // Reading the tokens keeps argument parsing within the measured work, though the stub
            // does nothing with them.
            benchmark::DoNotOptimize(call.parser.tokens().size());
            return int(ACTION_DONE);
        });
    }
    const std::vector<std::string>& lines = actionCorpus();
    ActionContext context;
    std::size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // Each line runs under both triggers, even if it has statements for only one: 15 lines
            // make 30 items per iteration.
            benchmark::DoNotOptimize(interpreter.runAction(line, "create", context));
            benchmark::DoNotOptimize(interpreter.runAction(line, "activate", context));
        }
    }
    // Every line is run twice (create, activate): items are runs.
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(lines.size()));
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(bytes));
    state.SetLabel("items: one action line run for one trigger");
}
BENCHMARK(BM_RunActionText);

void BM_ParseArguments(benchmark::State& state)
{
    // Argument texts as they stand after the command word, since the parser is called here without
    // the interpreter.
    const std::vector<std::string> arguments = {
        "\"Welcome to the plaza\" color=yellow bcolor=blue", "0 0 20 time=2 wait=5 name=door",
        "color=orange brightness=0.8 radius=30 fx=fire", "tag=200 me water 8 8 100",
        "http://sounds.example.com/birds.ogg radius=40 volume=0.6"};
    for (auto _ : state) {
        for (const std::string& text : arguments) {
            // A new parser for each text puts the parsing itself inside the timing. Two of the
            // five texts carry radius; the others fall back to 0.0.
            zk::ActionArgumentParser parser(text);
            benchmark::DoNotOptimize(parser.optionAsDouble("radius", 0.0));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(arguments.size()));
}
BENCHMARK(BM_ParseArguments);

void BM_CreateAndFileObjects(benchmark::State& state)
{
    // Declared before the world, which is given its address, so the device is destroyed after it.
    zktest::RecordingDevice device;
    objects_test::FakeWorld world(&device);
    zk::Scene scene;
    std::string folder = "/tmp/objects-bench-XXXXXX";
    // mkdtemp overwrites the six X's in place, so folder then holds the real directory name used
    // below.
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string path = folder + "/tree.zip";
    objects_test::writeZip(path, {{"tree.rwx", objects_test::kQuadRwx}});
    // The shared model is loaded once and kept by this mesh.
    std::unique_ptr<CMesh> keeper = world.services()->createMeshFromFile(path, "rwx");

    constexpr int kBatch = 1000;
    std::vector<std::shared_ptr<BaseObject>> objects;
    objects.reserve(kBatch);
    int id = 0;
    for (auto _ : state) {
        auto object = std::static_pointer_cast<StandardObject>(world.createObjectForType(OBJECT_TYPE_STANDARD));
        BaseObject::ObjectData data;
        data.id = ++id;
        data.model = "tree.rwx";
        data.action = "create color red";
        // Spreads objects over rows of 100 by integer division: id 250 lands at x = 50, z = 2.
        data.position = glm::dvec3(id % 100, 0, id / 100);
        object->setObjectData(data);
        object->setInWorld(true);
        object->addToScene(&scene);
        object->setMesh(world.services()->createMeshFromFile(path, "rwx"));
        objects.push_back(std::move(object));
        // Limits how many objects are alive at once. Releasing the full batch and running the
        // render tasks happen with the clock stopped, so neither counts towards creation.
        if (objects.size() == kBatch) {
            state.PauseTiming();
            objects.clear();
            world.runRenderTasks();
            state.ResumeTiming();
        }
    }
    // Releases the last, partly filled batch, before the keeper lets go of its mesh.
    objects.clear();
    world.runRenderTasks();
    keeper.reset();
    world.runRenderTasks();
    // The archive goes first because rmdir removes only an empty directory.
    std::remove(path.c_str());
    ::rmdir(folder.c_str());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: objects made, filed and given a mesh of a loaded model");
}
BENCHMARK(BM_CreateAndFileObjects);

} // namespace

BENCHMARK_MAIN();
