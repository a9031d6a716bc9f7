// What the judge of the fonts (zk::NameDrawing) costs when someone enters a
// world of 200 people: the entry made (the shown name, its likeness, and
// with the judge its pictures in each font) and the name asked for as the
// chat, the list and the label ask, then the whole list shown again as it is
// after each arrival. Each with the judge off (Unicode's rules only) and on
// (every place the client draws names in, in the light and the dark
// theme).
//
// Prints the ratio of the median times, on / off, at the end.
//
// And a crowd entering at once, its names drawn and judged on the names'
// own thread (drawApart) as the client does, until every name is judged:
// 100, 1,000 and 10,000 names of one width ("alice0000" ... as bots and guests
// are named), ordinary names of many widths, and look-alikes of one name.
#include "bench/support/LookAlikeCrowd.h"
#include "bench/support/MedianReporter.h"
#include "bench/support/PeopleNames.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/ShownNames.h"
#include "tests/foundation/names/ClientNameFonts.h"
#include "tests/support/Confusables.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPeople = 200;
constexpr int kRepetitions = 9;
constexpr int kNewcomer = kPeople + 1;

// Names of 3 to 14 letters, some in Cyrillic.
std::vector<std::string> peopleNames()
{
    const zkbench::NameSpelling spelling{
        .shortest = 3,
        .longest = 14,
        .latin = zkbench::kLatinLetters,
        .cyrillic = {"\u0430", "\u0431", "\u0432", "\u0433", "\u0434", "\u0435", "\u0436", "\u043A"}};
    return zkbench::peopleNames(kPeople, spelling);
}

// Every place the client draws names in, light and dark.
std::shared_ptr<const zk::NameDrawing> placesJudge()
{
    static const auto judge = std::make_shared<const zk::NameDrawing>(nametest::clientNamePlaces());
    return judge;
}

enum class Crowd { SameWidth, Ordinary, LookAlike };

void enterCrowd(benchmark::State& state, Crowd kind)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = kind == Crowd::SameWidth  ? zkbench::sameWidthCrowd(count)
                                           : kind == Crowd::Ordinary ? zkbench::ordinaryCrowd(count)
                                                                     : zkbench::lookAlikeCrowd(count);
    zk::setNameDrawing(placesJudge());
    for (auto _ : state) {
        zk::ShownNames shown;
        shown.drawApart();
        shown.setOwnName(999, "me");
        for (std::size_t i = 0; i < names.size(); ++i)
            shown.enterWorld(static_cast<int>(i) + 1, 1000 + static_cast<int>(i), names[i]);
        // As the list asks for each row.
        for (std::size_t i = 0; i < names.size(); ++i)
            benchmark::DoNotOptimize(shown.inWorld(static_cast<int>(i) + 1, names[i]));
        shown.waitSettled();
    }
    zk::setNameDrawing(nullptr);
}

void BM_Crowd_SameWidth(benchmark::State& state)
{
    enterCrowd(state, Crowd::SameWidth);
}
void BM_Crowd_Ordinary(benchmark::State& state)
{
    enterCrowd(state, Crowd::Ordinary);
}
void BM_Crowd_LookAlike(benchmark::State& state)
{
    enterCrowd(state, Crowd::LookAlike);
}

// A world of kPeople, made with the judge as chosen.
class World {
public:
    explicit World(bool judged)
    {
        zk::setNameDrawing(judged ? placesJudge() : nullptr);
        const std::vector<std::string> names = peopleNames();
        for (int i = 0; i < kPeople; ++i)
            names_.enterWorld(i + 1, 1000 + i, names[static_cast<std::size_t>(i)]);
        names_.setOwnName(999, "me");
        people_ = names;
    }
    ~World() { zk::setNameDrawing(nullptr); }

    zk::ShownNames names_;
    std::vector<std::string> people_;
};

void enterOne(benchmark::State& state, bool judged)
{
    World world(judged);
    // A name not met before each time, so that no cache of the judge's
    // answers for whole names could help.
    int serial = 0;
    for (auto _ : state) {
        const std::string name = "newcomer" + std::to_string(serial++);
        world.names_.enterWorld(kNewcomer, 5000, name);
        benchmark::DoNotOptimize(world.names_.inWorld(kNewcomer, name));
        state.PauseTiming();
        world.names_.leaveWorld(kNewcomer);
        state.ResumeTiming();
    }
}

void showEveryone(benchmark::State& state, bool judged)
{
    World world(judged);
    for (auto _ : state) {
        for (int i = 0; i < kPeople; ++i)
            benchmark::DoNotOptimize(world.names_.inWorld(i + 1, world.people_[static_cast<std::size_t>(i)]));
    }
}

void BM_EnterOne_JudgeOff(benchmark::State& state)
{
    enterOne(state, false);
}
void BM_EnterOne_JudgeOn(benchmark::State& state)
{
    enterOne(state, true);
}
void BM_ShowEveryone_JudgeOff(benchmark::State& state)
{
    showEveryone(state, false);
}
void BM_ShowEveryone_JudgeOn(benchmark::State& state)
{
    showEveryone(state, true);
}

#define NAMES_BENCHMARK(name)                                                                                          \
    BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)

NAMES_BENCHMARK(BM_EnterOne_JudgeOff);
NAMES_BENCHMARK(BM_EnterOne_JudgeOn);
NAMES_BENCHMARK(BM_ShowEveryone_JudgeOff);
NAMES_BENCHMARK(BM_ShowEveryone_JudgeOn);
// Once each: a crowd of 10,000 takes seconds.
#define CROWD_BENCHMARK(name)                                                                                          \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(100)->Arg(1000)->Arg(10000)
CROWD_BENCHMARK(BM_Crowd_SameWidth);
CROWD_BENCHMARK(BM_Crowd_Ordinary);
CROWD_BENCHMARK(BM_Crowd_LookAlike);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    zkbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios of median CPU times, judge on / off:\n");
    const auto ratio = [&](const char* kind, const char* on, const char* off) {
        const auto a = reporter.cpuMedians.find(on);
        const auto b = reporter.cpuMedians.find(off);
        if (a != reporter.cpuMedians.end() && b != reporter.cpuMedians.end() && b->second > 0.0)
            std::printf("  %-15s %.2f (%.1f us / %.1f us)\n", kind, a->second / b->second, a->second, b->second);
    };
    ratio("enter one", "BM_EnterOne_JudgeOn", "BM_EnterOne_JudgeOff");
    ratio("show everyone", "BM_ShowEveryone_JudgeOn", "BM_ShowEveryone_JudgeOff");
    benchmark::Shutdown();
    return 0;
}
