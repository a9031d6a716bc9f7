/*
 * Runs three reader threads against one ConfigFile while the main thread sets values and saves
 * them to a scratch file. The readers loop until `done` is set and count themselves into `started`
 * after a first full pass. The writes wait for that count, and the threads are joined before the
 * final value is checked.
 */
#include "foundation/ConfigFile.h"

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loader threads read the preferences while the main thread changes and
// saves them; under ThreadSanitizer this shows any unguarded access.
TEST(ConfigFileThreads, ReadersAndAWriterShareOneStore)
{
    coretest::ScratchFolder scratch;
    ConfigFile config(scratch.file("prefs"));
    // Set before a thread starts, so a reader can get its default of -1 only if a read misses the
    // key.
    config.setInteger("counter", 0);
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<int> started{0};
    constexpr int kReaders = 3;
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            bool first = true;
            while (!done.load()) {
                const int value = config.getInteger("counter", -1);
                EXPECT_GE(value, 0);
                config.getBool("flag", false);
                config.getVector("v", glm::vec3(0.0f));
                config.snapshot();
                ++reads;
                if (first) {
                    first = false;
                    ++started;
                }
            }
        });
    }
    // Writes begin once every reader runs, so that they really overlap.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline ends the wait without failing the test if a reader never gets going.
    while (started.load() < kReaders && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    for (int i = 1; i <= 300; ++i) {
        config.setInteger("counter", i);
        // Cycles through 17 keys, so later passes overwrite entries instead of adding them: i = 18
        // rewrites key1.
        config.setString("key" + std::to_string(i % 17), std::to_string(i));
        config.setBool("flag", i % 2 == 0);
        if (i % 100 == 0) {
            EXPECT_TRUE(config.writeToFile());
        }
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(config.getInteger("counter", -1), 300);
    EXPECT_GT(reads.load(), 0);
}

} // namespace
