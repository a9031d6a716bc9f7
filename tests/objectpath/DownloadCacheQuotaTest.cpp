#include "objectpath/DownloadCacheQuota.h"

#include "objectpath/CacheNames.h"
#include "objectpath/CacheUseRecord.h"
#include "tests/objectpath/ObjectPathTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace objectpath_test;
using zk::CacheUseRecord;
using zk::DownloadCacheQuota;

constexpr const char* kWorld = "http---h-zk-";

class DownloadCacheQuotaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTempFolder("quota");
        ASSERT_FALSE(root.empty());
        root += "/";
        const std::string world = kWorld;
        for (const std::string& folder : {std::string("web"), world, world + "/models", std::string("terrain")})
            ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0) << folder;
    }

    // A file of `bytes` bytes below the root, last used `usedSecondsAgo` ago
    // and written `writtenSecondsAgo` ago.
    std::string file(const std::string& name, size_t bytes, int usedSecondsAgo, int writtenSecondsAgo = 0)
    {
        const std::string path = root + name;
        writeFile(path, std::string(bytes, 'x'));
        EXPECT_TRUE(setFileTimes(path, usedSecondsAgo, writtenSecondsAgo)) << path;
        return path;
    }

    std::string root;
};

TEST_F(DownloadCacheQuotaTest, EvictsTheLeastRecentlyUsedFirst)
{
    const std::string a = file("web/a", 300, 50);
    const std::string b = file(std::string(kWorld) + "/models/b.zip", 300, 40);
    const std::string c = file("web/c", 300, 30);
    const std::string d = file(std::string(kWorld) + "/avatars.yml", 300, 10);
    auto quota = std::make_shared<DownloadCacheQuota>(root, 1000);

    // 1200 bytes: down to 900 (the limit less a tenth) by removing the oldest.
    EXPECT_EQ(quota->evict(), 900u);
    EXPECT_FALSE(fileExists(a));
    for (const auto& kept : {b, c, d})
        EXPECT_TRUE(fileExists(kept)) << kept;

    // A download stored now is the newest; what goes is the next oldest.
    const std::string e = file("web/e", 300, 0);
    quota->stored(e, 300, 0);
    EXPECT_FALSE(fileExists(b));
    for (const auto& kept : {c, d, e})
        EXPECT_TRUE(fileExists(kept)) << kept;

    // Using a file moves it to the back of the line.
    CacheUseRecord::process().use(c);
    const std::string f = file("web/f", 300, 0);
    quota->stored(f, 300, 0);
    EXPECT_FALSE(fileExists(d));
    for (const auto& kept : {c, e, f})
        EXPECT_TRUE(fileExists(kept)) << kept;
}

TEST_F(DownloadCacheQuotaTest, PinnedFilesAreKept)
{
    const std::string oldest = file("web/oldest", 400, 50);
    const std::string older = file("web/older", 400, 40);
    const std::string newest = file("web/newest", 400, 0);
    auto quota = std::make_shared<DownloadCacheQuota>(root, 1000);
    {
        DownloadCacheQuota::Pin pin = quota->pin(oldest);
        DownloadCacheQuota::Pin moved = std::move(pin); // the pin travels with its outcome
        EXPECT_TRUE(quota->isPinned(oldest));
        EXPECT_EQ(quota->evict(), 800u);
        EXPECT_TRUE(fileExists(oldest));
        EXPECT_FALSE(fileExists(older));
    }
    EXPECT_FALSE(quota->isPinned(oldest));
    file("web/another", 400, 0);
    EXPECT_EQ(quota->evict(), 800u);
    EXPECT_FALSE(fileExists(oldest));
    EXPECT_TRUE(fileExists(newest));
}

// A stored file is held until its outcome holds it, even when it alone is
// over the limit: its handler never finds it gone.
TEST_F(DownloadCacheQuotaTest, AStoredFileIsHeldWhileItsOutcomeIsOnItsWay)
{
    const std::string older = file("web/older", 400, 10);
    auto quota = std::make_shared<DownloadCacheQuota>(root, 1000);
    const std::string big = file("web/big", 1500, 0);
    {
        DownloadCacheQuota::Pin held = quota->stored(big, 1500, 0);
        EXPECT_TRUE(fileExists(big));
        EXPECT_FALSE(fileExists(older));
        EXPECT_TRUE(quota->isPinned(big));
    }
    EXPECT_FALSE(quota->isPinned(big));
    EXPECT_EQ(quota->evict(), 0u);
    EXPECT_FALSE(fileExists(big));
}

// The order is the one in which this process used the files, whatever their
// access times show: the file system stamps them from a clock that moves
// every few milliseconds (every two seconds, or once a day, on some), and
// under relatime other programs that read a file move them.
TEST_F(DownloadCacheQuotaTest, UsesGoInTheOrderThisProcessRecorded)
{
    constexpr int kDay = 86400;
    struct Case {
        const char* what;
        int accessSecondsAgo[4]; // of each file, in the order of use
    };
    const Case cases[] = {
        {"stamped within one tick", {0, 0, 0, 0}},
        {"stamped to the day", {kDay, kDay, kDay, kDay}},
        {"read since by other programs, the first used last", {0, 5, 10, 15}},
    };
    // Named against the order of use, so that the names cannot decide.
    const char* usedInOrder[] = {"web/z", "web/y", "web/x", "web/w"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const char* name : usedInOrder) {
            paths.push_back(file(name, 300, 1000));
            CacheUseRecord::process().use(paths.back());
        }
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_TRUE(setFileTimes(paths[i], c.accessSecondsAgo[i], 1000)) << paths[i];
        // 1200 bytes over 1000: down to 900, the first used goes.
        EXPECT_EQ(std::make_shared<DownloadCacheQuota>(root, 1000)->evict(), 900u);
        EXPECT_FALSE(fileExists(paths[0]));
        for (size_t i = 1; i < paths.size(); ++i)
            EXPECT_TRUE(fileExists(paths[i])) << paths[i];
        // Used again, the second goes after the others: down to 630, the third goes.
        CacheUseRecord::process().use(paths[1]);
        EXPECT_EQ(std::make_shared<DownloadCacheQuota>(root, 700)->evict(), 600u);
        EXPECT_FALSE(fileExists(paths[2]));
        for (size_t i : {1, 3})
            EXPECT_TRUE(fileExists(paths[i])) << paths[i];
        for (const auto& path : paths)
            ::unlink(path.c_str());
    }
}

// Only the object path's own files count and go: other folders of the
// root, links and whatever they point to are left alone.
TEST_F(DownloadCacheQuotaTest, TouchesOnlyTheObjectPathsFiles)
{
    const std::string outsideFolder = makeTempFolder("outside");
    const std::string outside = outsideFolder + "/precious";
    writeFile(outside, std::string(5000, 'p'));
    ASSERT_EQ(::symlink(outside.c_str(), (root + "web/link").c_str()), 0);
    ASSERT_EQ(::symlink(outsideFolder.c_str(), (root + "web/folder-link").c_str()), 0);
    const std::string foreign = file("terrain/tile", 5000, 100);
    const std::string loose = file("loose-file", 5000, 100);
    const std::string mine = file("web/mine", 600, 10);
    const std::string newer = file("web/newer", 600, 0);

    auto quota = std::make_shared<DownloadCacheQuota>(root, 1000);
    EXPECT_EQ(quota->evict(), 600u);
    EXPECT_FALSE(fileExists(mine));
    EXPECT_TRUE(fileExists(newer));
    for (const auto& kept : {outside, foreign, loose, root + "web/link"})
        EXPECT_TRUE(fileExists(kept)) << kept;
    EXPECT_EQ(readFile(outside), std::string(5000, 'p'));
}

TEST_F(DownloadCacheQuotaTest, StaleTemporaryFilesGoFreshOnesStay)
{
    const std::string marker = zk::cachenames::kPartialMarker;
    const std::string stale = file("web/a.zip" + marker + "AbCdEf", 100, 0,
                                   static_cast<int>(DownloadCacheQuota::kStaleTemporarySeconds) + 60);
    const std::string running = file("web/b.zip" + marker + "GhIjKl", 100, 0, 5);
    auto quota = std::make_shared<DownloadCacheQuota>(root, 1000);
    EXPECT_EQ(quota->evict(), 0u); // neither counts
    EXPECT_FALSE(fileExists(stale));
    EXPECT_TRUE(fileExists(running));
}

TEST_F(DownloadCacheQuotaTest, LimitsAndRoots)
{
    const std::string a = file("web/a", 600, 20);
    const std::string b = file("web/b", 600, 10);

    // No limit: nothing is deleted, whatever is stored.
    auto unlimited = std::make_shared<DownloadCacheQuota>(root, 0);
    unlimited->stored(b, 600, 0);
    EXPECT_EQ(unlimited->evict(), 1200u);
    EXPECT_TRUE(fileExists(a));

    // Files stored outside the root are none of its business.
    auto quota = std::make_shared<DownloadCacheQuota>(root, 1000);
    const std::string elsewhere = makeTempFolder("elsewhere") + "/x";
    writeFile(elsewhere, std::string(5000, 'x'));
    quota->stored(elsewhere, 5000, 0);
    EXPECT_TRUE(fileExists(a));
    EXPECT_TRUE(fileExists(elsewhere));

    // Object paths of one root share one quota; the latest limit holds.
    auto first = DownloadCacheQuota::forRoot(root, 5000);
    auto second = DownloadCacheQuota::forRoot(root, 1000);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->limit(), 1000u);
    EXPECT_NE(DownloadCacheQuota::forRoot(root + "web/", 1000), first);
}

} // namespace
