#include "objectpath/CacheUseRecord.h"

#include "tests/objectpath/ObjectPathTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace objectpath_test;
using zk::CacheUseRecord;

class CacheUseRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTempFolder("uses");
        ASSERT_FALSE(root.empty());
        root += "/";
    }

    // A file written `secondsAgo` ago (both times).
    std::string file(const std::string& name, int secondsAgo = 100)
    {
        const std::string path = root + name;
        writeFile(path, "x");
        EXPECT_TRUE(setFileTimes(path, secondsAgo, secondsAgo)) << path;
        return path;
    }

    static struct stat status(const std::string& path)
    {
        struct stat result {};
        EXPECT_EQ(::stat(path.c_str(), &result), 0) << path;
        return result;
    }

    std::string root;
};

// A use is written to the access time, to the nanosecond, and leaves the
// modification time (which decides freshness) alone; a download about to be
// moved in is stamped where it lies and recorded under its name.
TEST_F(CacheUseRecordTest, AUseIsStampedOnTheFile)
{
    CacheUseRecord record;
    const std::string used = file("used");
    const struct stat before = status(used);
    const CacheUseRecord::Moment moment = record.use(used);
    const struct stat after = status(used);
    EXPECT_EQ(CacheUseRecord::momentOf(after.st_atim), moment);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const std::string content = file("download.part");
    const std::string name = root + "download";
    const CacheUseRecord::Moment stored = record.use(name, content);
    EXPECT_EQ(CacheUseRecord::momentOf(status(content).st_atim), stored);
    EXPECT_FALSE(fileExists(name));
    const auto uses = record.lastUses(root, {name, content}, record.latest());
    EXPECT_EQ(uses[0], stored);
    EXPECT_EQ(uses[1], std::nullopt);
}

// Uses in a row, far faster than the clock the file system stamps from,
// still come one after another.
TEST_F(CacheUseRecordTest, EveryUseIsLaterThanTheOneBefore)
{
    CacheUseRecord record;
    const std::string path = file("again");
    CacheUseRecord::Moment last = record.use(path);
    for (int i = 0; i < 1000; ++i) {
        const CacheUseRecord::Moment next = record.use(path);
        ASSERT_GT(next, last);
        last = next;
    }
    EXPECT_EQ(record.latest(), last);
}

// A walk of the cache forgets the uses of files it no longer finds below its
// root; uses elsewhere, and uses recorded since the walk began (of files it
// may have passed before they came), are kept.
TEST_F(CacheUseRecordTest, AWalkForgetsFilesThatAreGone)
{
    CacheUseRecord record;
    const std::string elsewhereRoot = makeTempFolder("uses-elsewhere") + "/";
    const std::string elsewhere = elsewhereRoot + "kept";
    writeFile(elsewhere, "x");
    const std::string present = file("present");
    const std::string gone = file("gone");
    for (const auto& path : {elsewhere, present, gone})
        record.use(path);
    ASSERT_EQ(::unlink(gone.c_str()), 0);

    const CacheUseRecord::Moment walkBegan = record.latest();
    const std::string arrived = file("arrived");
    const CacheUseRecord::Moment arrivedMoment = record.use(arrived);
    EXPECT_TRUE(record.lastUses(root, {present}, walkBegan)[0].has_value());

    const auto after = record.lastUses(root, {present, gone, arrived}, record.latest());
    EXPECT_TRUE(after[0].has_value());
    EXPECT_EQ(after[1], std::nullopt);
    EXPECT_EQ(after[2], arrivedMoment);
    EXPECT_TRUE(record.lastUses(elsewhereRoot, {elsewhere}, record.latest())[0].has_value());

    record.forget(present);
    EXPECT_EQ(record.lastUses(root, {present}, walkBegan)[0], std::nullopt);
}

// However many files a long session uses, the record stays bounded: the
// older uses go first.
TEST_F(CacheUseRecordTest, TheRecordForgetsItsOlderHalfWhenFull)
{
    constexpr size_t kMaxUses = 8;
    CacheUseRecord record(kMaxUses);
    std::vector<std::string> paths;
    for (size_t i = 0; i <= kMaxUses; ++i) {
        paths.push_back(file("file-" + std::to_string(i)));
        record.use(paths.back());
    }
    constexpr CacheUseRecord::Moment kBeforeEverything = std::numeric_limits<CacheUseRecord::Moment>::min();
    const auto uses = record.lastUses(root, paths, kBeforeEverything);
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(uses[i].has_value(), i > kMaxUses / 2) << i;
}

TEST(CacheUseMoment, AccessTimesBecomeMomentsSaturated)
{
    struct Case {
        timespec time;
        CacheUseRecord::Moment moment;
    };
    constexpr CacheUseRecord::Moment kLast = std::numeric_limits<CacheUseRecord::Moment>::max();
    constexpr CacheUseRecord::Moment kFirst = std::numeric_limits<CacheUseRecord::Moment>::min();
    const Case cases[] = {
        {{0, 0}, 0},
        {{1700000000, 123456789}, 1700000000123456789},
        {{-1, 500000000}, -500000000},
        {{std::numeric_limits<time_t>::max(), 0}, kLast},
        {{std::numeric_limits<time_t>::min(), 0}, kFirst},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CacheUseRecord::momentOf(c.time), c.moment) << c.time.tv_sec << "." << c.time.tv_nsec;
}

} // namespace
