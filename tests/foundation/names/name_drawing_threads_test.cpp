// The judge of names (zk::NameDrawing) is asked from any thread: the
// network's, the main thread and the loaders'. Several threads asking at
// once get the answers one thread alone gets.
#include "foundation/names/NameDrawing.h"
#include "foundation/names/StrangerText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 4;

TEST(NameDrawingThreads, ThreadsAskingAtOnceGetTheSameAnswers)
{
    const std::vector<std::string> names = {"alice",
                                            "\u0430\u04CF\u0456\u0441\u0435",
                                            "alice\uFFFC",
                                            "\u20D2bob",
                                            "\u738B\u5C0F\u660E",
                                            "\U0001F469\u200D\U0001F4BB"};
    zk::NameFont chat;
    chat.description = "Sans 10";
    const auto judge = std::make_shared<const zk::NameDrawing>(std::vector<zk::NameFont>{chat});
    zk::setNameDrawing(judge);
    struct Answers {
        std::vector<std::string> shown;
        std::vector<zk::NamePictures> pictures;
        // A vector<bool> packs its flags into shared words, so threads could not fill one together
        // even at different indexes; each has its own.
        std::vector<bool> nothing;
    };
    const auto ask = [&](Answers& answers) {
        for (const std::string& name : names) {
            answers.shown.push_back(zk::shownName(name));
            answers.pictures.push_back(judge->pictures(name));
        }
        // 256 code points, among them U+200D and U+20D2 from the names above.
        for (char32_t c = 0x2000; c < 0x2100; ++c)
            answers.nothing.push_back(judge->drawsNothing(c, false));
    };
    // Sized in full before any thread starts: growing it later would move the elements the threads
    // hold by reference.
    std::vector<Answers> answers(kThreads);
    {
        std::vector<std::thread> threads;
        for (Answers& mine : answers)
            threads.emplace_back([&ask, &mine] { ask(mine); });
        // Joined before the vector of threads goes, since destroying a joinable thread ends the
        // program.
        for (std::thread& thread : threads)
            thread.join();
    }
    // Asked after the join, so the threads put these questions first, at once, rather than after a
    // lone run.
    Answers alone;
    ask(alone);
    // Taken back before the checks, as a failing ASSERT_EQ returns from the test at once.
    zk::setNameDrawing(nullptr);
    for (const Answers& theirs : answers) {
        EXPECT_EQ(theirs.shown, alone.shown);
        EXPECT_EQ(theirs.nothing, alone.nothing);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // One font was given, so one picture is expected; stopping here keeps the [0] below
            // within theirs.
            ASSERT_EQ(theirs.pictures[i].size(), 1u);
            EXPECT_EQ(theirs.pictures[i][0].text, alone.pictures[i][0].text) << names[i];
            EXPECT_EQ(theirs.pictures[i][0].colour, alone.pictures[i][0].colour) << names[i];
        }
    }
}

} // namespace
