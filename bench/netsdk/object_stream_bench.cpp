// One SDK instance streams a cell of 100,000 objects from the loopback test
// server over TLS. Reports object messages per second (wall time, server and
// client together on this machine) and the client thread's CPU time per message.
#include "netsdk/zksdk.h"
#include "tests/netsdk/testserver_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

namespace {

using namespace quelora::testserver;

constexpr int kObjects = 100000;

// Shared between the benchmark and the SDK's callbacks through the instance's user data. Nothing
// guards the fields, so they count on the callbacks running in the thread that calls zk_wait.
struct Counts {
    int objects = 0;
    bool cellEnded = false;
    // -1 stands for "no answer yet"; step() puts it back before each wait and takes 0 as success.
    int callbackResult = -1;
};

void onObject(zk_instance* zk)
{
    auto* c = static_cast<Counts*>(zk_user_data(zk));
    // Read what a client copies out of every object.
    benchmark::DoNotOptimize(zk_string(zk, ZK_OBJECT_MODEL));
    benchmark::DoNotOptimize(zk_double(zk, ZK_OBJECT_X));
    ++c->objects;
}
void onCellEnd(zk_instance* zk)
{
    static_cast<Counts*>(zk_user_data(zk))->cellEnded = true;
}
void onDone(zk_instance* zk, int result, int)
{
    static_cast<Counts*>(zk_user_data(zk))->callbackResult = result;
}

// Covers the calling thread alone, so neither the server's threads nor time spent asleep in
// zk_wait is counted.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The flag is a reference because a callback sets it while zk_wait runs; a copy would never
// change. The short waits let the deadline be checked, and a timeout returns false.
bool pump(zk_instance* zk, const bool& flag, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!flag && std::chrono::steady_clock::now() < end)
        zk_wait(zk, 10);
    return flag;
}

void BM_ObjectStreamOverTls(benchmark::State& state)
{
    ServerOptions options = test::defaultOptions();
    // Longer than the longest wait here: three entry steps of 10 s and three cells of 120 s make
    // 390 s.
    options.maxLifetime = std::chrono::minutes(10);
    WorldFixture world;
    world.name = "Bench";
    world.tls = true;
    for (int i = 1; i <= kObjects; ++i) {
        ObjectRecord o;
        o.id = i;
        o.type = 1;
        o.x = (i % 1000) / 1000.0;
        // The inner division is on integers: i = 12345 gives x = 0.345 and z = 12 / 101, about
        // 0.119. The last object has i / 1000 = 100, so dividing by 100 would put it at z = 1.0.
        o.z = (i / 1000) / 101.0; // all inside cell (0, 0)
        o.owner = 101;
        o.model = "model" + std::to_string(i % 500) + ".rwx";
        o.action = "create color red";
        world.objects.push_back(std::move(o));
    }
    options.fixture.worlds.push_back(std::move(world));
    auto server = test::startServer(std::move(options));

    Counts counts;
    zk_init(ZK_SDK_VERSION);
    zk_instance* zk = zk_create(nullptr);
    zk_user_data_set(zk, &counts);
    zk_universe_ca_set(zk, test::testPki().caPem.c_str());
    zk_world_ca_set(zk, test::testPki().caPem.c_str());
    zk_event_set(zk, ZK_EVENT_OBJECT, onObject);
    zk_event_set(zk, ZK_EVENT_CELL_END, onCellEnd);
    for (int cb : {ZK_CALLBACK_CONNECT_UNIVERSE, ZK_CALLBACK_LOGIN, ZK_CALLBACK_ENTER})
        zk_callback_set(zk, cb, onDone);
    bool ready = false;
    // The request has already been made when its return code arrives here. A non-zero code fails
    // at once; a timeout leaves -1 and fails too.
    auto step = [&](int rc) {
        counts.callbackResult = -1;
        if (rc != 0)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counts.callbackResult < 0 && std::chrono::steady_clock::now() < end)
            zk_wait(zk, 10);
        return counts.callbackResult == 0;
    };
    // The && chain sends each request only after the one before it has succeeded.
    ready = step(zk_connect_universe(zk, "localhost", server->universePort())) &&
            step(zk_login(zk, "alice", "wonderland", "")) && step(zk_enter(zk, "Bench"));
    if (!ready) {
        state.SkipWithError("could not enter the benchmark world");
        zk_destroy(zk);
        return;
    }

    double cpu = 0;
    long messages = 0;
    for (auto _ : state) {
        counts.objects = 0;
        counts.cellEnded = false;
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = threadCpuSeconds();
        zk_query_cell(zk, 0, 0);
        // The end of the cell alone is not enough: a lost or doubled object would falsify the
        // rate.
        if (!pump(zk, counts.cellEnded, 120) || counts.objects != kObjects) {
            state.SkipWithError(("the cell did not arrive whole: " + std::to_string(counts.objects) +
                                 (counts.cellEnded ? " ended" : " not ended"))
                                    .c_str());
            // Leaves the loop rather than the function, so the instance is still destroyed below.
            break;
        }
        cpu += threadCpuSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
        // The extra one is the cell's end message: 100,001 for each iteration.
        messages += counts.objects + 1;
    }
    state.SetItemsProcessed(messages);
    state.counters["objects_per_s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // A first iteration that fails leaves no messages to divide by.
    state.counters["client_cpu_us_per_msg"] = messages ? cpu * 1e6 / static_cast<double>(messages) : 0;
    zk_destroy(zk);
}

BENCHMARK(BM_ObjectStreamOverTls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
