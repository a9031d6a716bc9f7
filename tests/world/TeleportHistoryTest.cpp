// The back/forward teleport list: steps, the forward list dropped by a new
// place, and steps with nowhere to go.

#include <gtest/gtest.h>

#include <string>

#include "world/TeleportHistory.h"

namespace {

// Checks that a step hands the history the place being left and gets back the place to go to, so
// the caller carries the current place from call to call. Each test builds its own history, fills
// it through add() with places made here, and then compares world names and what canGoBack() and
// canGoForward() report. Places differ by name and x only; the other coordinates and the rotation
// are fixed.
zk::TeleportLocation place(const std::string& name, float x)
{
    return zk::TeleportLocation(name, glm::vec3(x, 1.0f, 2.0f), glm::vec2(0.5f, 90.0f));
}

TEST(TeleportHistory, StepsBackAndForwardLikeABrowser)
{
    zk::TeleportHistory history;
    history.add(place("A", 1));
    history.add(place("B", 2));
    struct Row {
        bool back;
        const char* current;
        const char* expected;
        bool canGoBack;
        bool canGoForward;
    };
    // The rows run in order on one history, each starting where the last one ended. Going back
    // from C gives B and keeps C ahead; the last row has nothing ahead, so C comes back and the
    // back list stays as it was.
    const Row rows[] = {
        {true, "C", "B", true, true},   {true, "B", "A", false, true},  {false, "A", "B", true, true},
        {false, "B", "C", true, false}, {false, "C", "C", true, false},
    };
    for (const Row& row : rows) {
        const zk::TeleportLocation current = place(row.current, 3);
        const zk::TeleportLocation got = row.back ? history.back(current) : history.forward(current);
        EXPECT_EQ(got.world, row.expected) << (row.back ? "back from " : "forward from ") << row.current;
        EXPECT_EQ(history.canGoBack(), row.canGoBack) << row.current;
        EXPECT_EQ(history.canGoForward(), row.canGoForward) << row.current;
    }
}

TEST(TeleportHistory, EntriesAreWholeCopies)
{
    zk::TeleportHistory history;
    zk::TeleportLocation a = place("A", 7);
    history.add(a);
    // Changed after add(), so a history that only referred to the caller's object would return
    // "changed".
    a.world = "changed";
    const zk::TeleportLocation got = history.back(zk::TeleportLocation("here"));
    EXPECT_EQ(got.world, "A");
    EXPECT_FLOAT_EQ(got.position.x, 7.0f);
    EXPECT_FLOAT_EQ(got.rotation.y, 90.0f);
    EXPECT_TRUE(got.hasPosition);
}

TEST(TeleportHistory, AddingAPlaceDropsTheForwardList)
{
    zk::TeleportHistory history;
    history.add(place("A", 1));
    history.add(place("B", 2));
    EXPECT_EQ(history.back(place("C", 3)).world, "B");
    ASSERT_TRUE(history.canGoForward());
    history.add(place("D", 4));
    EXPECT_FALSE(history.canGoForward());
    EXPECT_EQ(history.forward(place("E", 5)).world, "E");
    // D rather than E shows that the forward step with nowhere to go did not file E.
    EXPECT_EQ(history.back(place("E", 5)).world, "D");
}

// A session that teleports again and again keeps the newest places only.
TEST(TeleportHistory, KeepsTheNewestPlacesOnly)
{
    constexpr std::size_t kExtra = 5;
    zk::TeleportHistory history;
    for (std::size_t i = 0; i < zk::TeleportHistory::kMaxPlaces + kExtra; ++i)
        history.add(place(std::to_string(i), 1));
    std::size_t steps = 0;
    zk::TeleportLocation here = place("here", 1);
    // The bound lets one step too many through, so an overlong list fails the count below instead
    // of looping on.
    while (history.canGoBack() && steps <= zk::TeleportHistory::kMaxPlaces) {
        here = history.back(here);
        ++steps;
    }
    EXPECT_EQ(steps, zk::TeleportHistory::kMaxPlaces);
    // With 5 extra places, "0" to "4" are dropped and "5" is the oldest left.
    EXPECT_EQ(here.world, std::to_string(kExtra));
    // Stepping forward again reaches the newest place and "here".
    for (std::size_t i = 0; i + 1 < steps; ++i)
        here = history.forward(here);
    EXPECT_EQ(here.world, std::to_string(zk::TeleportHistory::kMaxPlaces + kExtra - 1));
    EXPECT_EQ(history.forward(here).world, "here");
}

TEST(TeleportHistory, AnEmptyHistoryReturnsTheGivenPlace)
{
    zk::TeleportHistory history;
    EXPECT_EQ(history.back(place("here", 1)).world, "here");
    EXPECT_EQ(history.forward(place("here", 1)).world, "here");
    EXPECT_FALSE(history.canGoBack());
    EXPECT_FALSE(history.canGoForward());
}

} // namespace
