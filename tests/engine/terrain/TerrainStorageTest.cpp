// Terrain cells and the tile cache on disk: cell accessors and coordinates,
// the file layout of both versions, round trips, node saves, files that are
// short, long or corrupt, and writes that fail.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/terrain/FileTerrainStorage.h"
#include "engine/terrain/TerrainTileFile.h"
#include "tests/engine/terrain/TerrainTestSupport.h"

namespace terraintest {
namespace {

// Pins the layout of the flags word: texture in bits 0 to 11, rotation in bits 13 and 14, and bit
// 15 set when the cell is hidden. Each setter must leave the other bits and the height alone.
TEST(TerrainCell, FlagAccessors)
{
    struct Row {
        const char* name;
        uint16_t flags;
        void (*change)(TerrainCell&);
        uint16_t expected;
    };
    // Values too large are masked, not clamped: texture 5000 keeps its low 12 bits, 5000 - 4096 =
    // 904, and rotation 6 keeps its low two bits, 2, which turns 0x9fff into 0xdfff.
    const Row rows[] = {
        {"texture keeps bits 12-15", 0xf000, [](TerrainCell& c) { c.setTexture(5000); }, 0xf000 | 904},
        {"texture replaces the old one", 0x0fff, [](TerrainCell& c) { c.setTexture(1); }, 0x0001},
        {"rotation takes the low two bits", 0x9fff, [](TerrainCell& c) { c.setRotation(6); }, 0xdfff},
        {"rotation 3", 0x0000, [](TerrainCell& c) { c.setRotation(3); }, 0x6000},
        {"hide", 0x1234, [](TerrainCell& c) { c.setVisible(false); }, 0x9234},
        {"show", 0xffff, [](TerrainCell& c) { c.setVisible(true); }, 0x7fff},
    };
    for (const Row& row : rows) {
        TerrainCell cell(row.flags, 1.5f);
        row.change(cell);
        EXPECT_EQ(cell.flags, row.expected) << row.name;
        EXPECT_EQ(cell.height, 1.5f) << row.name;
    }
    // 0xd000 sets bits 15, 14 and 12: hidden, rotation 2, and one bit that none of the three
    // getters reports.
    const TerrainCell cell(0xd000 | 904, 0.0f);
    EXPECT_EQ(cell.getTexture(), 904u);
    EXPECT_EQ(cell.getRotation(), 2u);
    EXPECT_FALSE(cell.getVisible());
    const TerrainCell plain;
    EXPECT_EQ(plain.height, 0.0f);
    EXPECT_EQ(plain.flags, 0);
    EXPECT_TRUE(plain.getVisible());
}

// Tiles are 32 cells wide and the division rounds down, so the offset stays within 0 to 31 for
// negative cells too. Cell -33 is tile -2, offset 31, since -2 * 32 + 31 = -33; rounding towards
// zero would give tile -1 with a negative offset.
TEST(TerrainCell, TileAndOffsetOfNegativeAndPositiveCells)
{
    const struct {
        int cell, tile, offset;
    } rows[] = {
        {0, 0, 0},
        {31, 0, 31},
        {32, 1, 0},
        {-1, -1, 31},
        {-32, -1, 0},
        {-33, -2, 31},
        {-64, -2, 0},
        {1000, 31, 8},
        {-1000, -32, 24},
        {INT_MAX, 67108863, 31},
        {INT_MIN, -67108864, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tileForCell(row.cell), row.tile) << row.cell;
        EXPECT_EQ(tileOffsetForCell(row.cell), row.offset) << row.cell;
        EXPECT_EQ(static_cast<long long>(row.tile) * 32 + row.offset, row.cell) << row.cell;
    }
}

// The folder is used as a plain prefix, so it has to end in a slash. x comes before z in the name,
// and both are written in decimal with their sign.
TEST(FileTerrainStorage, TilePaths)
{
    FileTerrainStorage storage("/cache/terrain/world/");
    EXPECT_EQ(storage.getTilePath(-1, 3), "/cache/terrain/world/t_-1_3.dat");
    EXPECT_EQ(storage.getTilePath(0, 0), "/cache/terrain/world/t_0_0.dat");
    EXPECT_EQ(storage.getTilePath(INT_MIN, 12), "/cache/terrain/world/t_-2147483648_12.dat");
}

TEST(FileTerrainStorage, SavedTileReadsBackAndHasTheVersionTwoLayout)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    const TileCells cells = patternCells(-5.0f);
    const TileRevisions revisions = patternRevisions(-3);
    ASSERT_TRUE(storage.saveTile(-1, 3, cells, revisions));

    // Field by field, the two meaningless bytes of each cell written as 0.
    auto expected = tileFileBytes(2, cells, revisions);
    // A cell takes 8 bytes in the file and the last two carry nothing. They have to be written as
    // 0 so that equal tiles give equal files.
    for (size_t i = kTileFileHeaderBytes + 6; i < expected.size(); i += 8)
        expected[i] = expected[i + 1] = 0;
    EXPECT_EQ(readFile(folder.directory() + "t_-1_3.dat"), expected);

    TileCells readCells{};
    TileRevisions readRevisions{};
    ASSERT_TRUE(storage.getTile(-1, 3, &readCells, &readRevisions));
    EXPECT_TRUE(sameCells(readCells, cells));
    EXPECT_EQ(readRevisions, revisions);
    // Nothing is left beside the tile.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(FileTerrainStorage, VersionOneReadsLikeVersionTwoAndIsRewrittenByTheFirstNode)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    const TileCells cells = patternCells();
    const TileRevisions revisions = patternRevisions();
    writeFile(storage.getTilePath(2, -2), tileFileBytes(1, cells, revisions));

    TileCells readCells{};
    TileRevisions readRevisions{};
    ASSERT_TRUE(storage.getTile(2, -2, &readCells, &readRevisions));
    EXPECT_TRUE(sameCells(readCells, cells));
    EXPECT_EQ(readRevisions, revisions);

    // Saving one node reads the whole tile, replaces the node and writes everything back, so a
    // version 1 file comes out as version 2 with its other cells and revisions kept.
    NodeCells node;
    node.fill(TerrainCell(7, 99.0f));
    ASSERT_TRUE(storage.saveNode(2, -2, 1, 0, node, 500));
    const auto bytes = readFile(storage.getTilePath(2, -2));
    // 4 bytes of version, 16 revisions of 4 bytes and 1024 cells of 8 bytes: 4 + 64 + 8192 = 8260.
    ASSERT_EQ(bytes.size(), 8260u);
    EXPECT_EQ(bytes[0], 2);
    TileCells expectedCells = cells;
    TileRevisions expectedRevisions = revisions;
    copyNodeToTile(node, 1, 0, &expectedCells);
    // Revisions are indexed by nx + nz * 4, so node (1, 0) is entry 1.
    expectedRevisions[1] = 500;
    ASSERT_TRUE(storage.getTile(2, -2, &readCells, &readRevisions));
    EXPECT_TRUE(sameCells(readCells, expectedCells));
    EXPECT_EQ(readRevisions, expectedRevisions);
}

TEST(FileTerrainStorage, SaveNodeWritesItsEightRowsAndRevision)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    NodeCells node;
    for (int i = 0; i < kNodeCellCount; ++i)
        node[i] = TerrainCell(static_cast<uint16_t>(i + 1), static_cast<float>(i));
    // No file yet: the rest of the tile is default cells and zero revisions.
    ASSERT_TRUE(storage.saveNode(0, 0, 3, 2, node, 41));

    TileCells cells{};
    TileRevisions revisions{};
    ASSERT_TRUE(storage.getTile(0, 0, &cells, &revisions));
    for (int i = 0; i < kTileNodeCount; ++i)
        EXPECT_EQ(revisions[i], i == 11 ? 41 : 0) << i;
    for (int z = 0; z < 32; ++z) {
        for (int x = 0; x < 32; ++x) {
            const TerrainCell& cell = cells[x + z * 32];
            // A node is 8 by 8 cells, so node (3, 2) covers x 24 to 31 and z 16 to 23 of its tile.
            if (x >= 24 && z >= 16 && z < 24) {
                // Turns the tile position back into the node's own row-by-row index: x = 25, z =
                // 17 gives 1 * 8 + 1 = 9.
                const int i = (z - 16) * 8 + (x - 24);
                EXPECT_EQ(cell.flags, i + 1) << x << "," << z;
                EXPECT_EQ(cell.height, static_cast<float>(i)) << x << "," << z;
            } else {
                EXPECT_EQ(cell.flags, 0) << x << "," << z;
                EXPECT_EQ(cell.height, 0.0f) << x << "," << z;
            }
        }
    }

    NodeCells back;
    // copyNodeFromTile must undo the placement made by saveNode, with the same node coordinates
    // and cell order.
    copyNodeFromTile(cells, 3, 2, &back);
    for (int i = 0; i < kNodeCellCount; ++i)
        EXPECT_EQ(back[i].flags, node[i].flags);
}

TEST(FileTerrainStorage, NodesOutsideTheTileAreRefused)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    NodeCells node{};
    // Each coordinate has to be checked by itself. (4, 0) and (-1, 3) give the combined indexes 4
    // and 11, which are valid for 16 nodes, and would overwrite the revision of another node.
    for (auto [nx, nz] : {std::pair{4, 0}, std::pair{0, -1}, std::pair{-1, 3}, std::pair{INT_MAX, INT_MIN}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(storage.saveNode(0, 0, nx, nz, node, 1));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the tile"), std::string::npos);
    }
    // The refusal must come before anything is written: no tile file appears.
    EXPECT_FALSE(std::filesystem::exists(storage.getTilePath(0, 0)));
}

TEST(FileTerrainStorage, UnusableFilesAreRefusedWholeAndReported)
{
    const TileCells cells = patternCells();
    const TileRevisions revisions = patternRevisions();
    const auto good = tileFileBytes(2, cells, revisions);
    auto withVersion = [&](uint8_t version) {
        auto bytes = good;
        bytes[0] = version;
        return bytes;
    };
    // Builds an otherwise valid file, so that the height alone can be the reason for refusing it.
    auto withHeight = [&](int cell, float height) {
        TileCells changed = cells;
        changed[cell].height = height;
        return tileFileBytes(2, changed, revisions);
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } rows[] = {
        {"empty", {}, "0 bytes, short"},
        {"cut in the version", std::vector<uint8_t>(good.begin(), good.begin() + 3), "3 bytes, short"},
        {"cut in the revisions", std::vector<uint8_t>(good.begin(), good.begin() + 40), "40 bytes, short"},
        {"cut in the cells", std::vector<uint8_t>(good.begin(), good.begin() + 5000), "5000 bytes, short"},
        {"one byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1), "8259 bytes, short"},
        {"one byte too many",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }(),
         "more than 8260"},
        {"twice as long",
         [&] {
             auto b = good;
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         "more than 8260"},
        {"version 0", withVersion(0), "unknown version 0"},
        {"version 3", withVersion(3), "unknown version 3"},
        {"version -1",
         [&] {
             auto b = good;
             // Four bytes of 0xff read as the signed version -1.
             b[0] = b[1] = b[2] = b[3] = 0xff;
             return b;
         }(),
         "unknown version -1"},
        {"NaN height", withHeight(77, std::numeric_limits<float>::quiet_NaN()), "cell 77"},
        {"infinite height", withHeight(1023, -std::numeric_limits<float>::infinity()), "cell 1023"},
    };
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    // The outputs start with values of their own, -9 for every revision, so that even a partial
    // copy from a refused file would show.
    const TileCells untouched = patternCells(1000.0f);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(storage.getTilePath(5, -6), row.bytes);
        TileCells readCells = untouched;
        TileRevisions readRevisions;
        readRevisions.fill(-9);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(storage.getTile(5, -6, &readCells, &readRevisions));
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(storage.getTilePath(5, -6)), std::string::npos) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_NE(message.find("fetching it again"), std::string::npos) << message;
        // Nothing of a refused file reaches the caller, so its zero
        // revisions make the server send every node again.
        EXPECT_TRUE(sameCells(readCells, untouched));
        TileRevisions asGiven;
        asGiven.fill(-9);
        EXPECT_EQ(readRevisions, asGiven);
    }
}

// A tile that was never cached is an ordinary case, unlike a damaged file: getTile returns false,
// prints nothing and leaves the outputs as they were.
TEST(FileTerrainStorage, MissingFileIsQuietlyNoTile)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    TileCells cells = patternCells();
    TileRevisions revisions = patternRevisions();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(storage.getTile(1, 1, &cells, &revisions));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(sameCells(cells, patternCells()));
    EXPECT_EQ(revisions, patternRevisions());
}

TEST(FileTerrainStorage, NodeSavedOverACorruptFileStartsFromDefaults)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    auto bytes = tileFileBytes(2, patternCells(), patternRevisions());
    // At 1000 bytes the revisions and the first cells are still whole, yet none of them may be
    // reused: a short file is refused altogether.
    bytes.resize(1000);
    writeFile(storage.getTilePath(0, 0), bytes);
    NodeCells node;
    node.fill(TerrainCell(3, 2.0f));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(storage.saveNode(0, 0, 0, 0, node, 8));
    // Ends the capture and drops the text; the report about the damaged file is expected here and
    // is checked in another test.
    testing::internal::GetCapturedStderr();
    TileCells cells{};
    TileRevisions revisions{};
    ASSERT_TRUE(storage.getTile(0, 0, &cells, &revisions));
    EXPECT_EQ(revisions[0], 8);
    EXPECT_EQ(revisions[1], 0); // asked for again
    EXPECT_EQ(cells[0].flags, 3);
    // Cell 8 of the first row is the first cell of node (1, 0), outside the saved node, so it has
    // the default flags.
    EXPECT_EQ(cells[8].flags, 0);
}

// Lowers the largest file size this process may write, as a full disk would
// stop a write part-way; SIGXFSZ is ignored so that write() fails instead.
class FileSizeLimit {
public:
    // The limit and the signal handler belong to the whole process, so an instance should live
    // only as long as the write under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process, so it has to be ignored before the lower limit
        // takes effect.
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise
        // the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The old limit returns before the old handler, so no write can meet the low limit with
        // the signal active again.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t previousHandler_;
};

TEST(FileTerrainStorage, FailedWritesAreReportedAndKeepTheOldTile)
{
    ScratchFolder folder;
    FileTerrainStorage storage(folder.directory().c_str());
    const TileCells oldCells = patternCells();
    const TileRevisions oldRevisions = patternRevisions();
    ASSERT_TRUE(storage.saveTile(4, 4, oldCells, oldRevisions));
    // A snapshot of the raw bytes, so the later comparison covers version, revisions and cells at
    // once.
    const auto before = readFile(storage.getTilePath(4, 4));

    NodeCells node;
    node.fill(TerrainCell(1, 50.0f));
    {
        // 4096 bytes is less than the 8260 of a tile, so the write starts and then fails.
        FileSizeLimit limit(4096); // the disk fills half-way through the tile
        testing::internal::CaptureStderr();
        const bool saved = storage.saveNode(4, 4, 2, 2, node, 1000);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(saved);
        EXPECT_NE(message.find(storage.getTilePath(4, 4)), std::string::npos) << message;
        EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    }
    // The old tile is whole, with its old revision for that node, so the
    // next load asks the server for the node again; no partial file is left.
    EXPECT_EQ(readFile(storage.getTilePath(4, 4)), before);
    // One entry is the old tile itself; a leftover from the failed write would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    TileCells cells{};
    TileRevisions revisions{};
    ASSERT_TRUE(storage.getTile(4, 4, &cells, &revisions));
    // Node (2, 2) has revision index 2 + 2 * 4 = 10, and must not have become 1000.
    EXPECT_EQ(revisions[10], oldRevisions[10]);
}

TEST(FileTerrainStorage, UnwritablePlacesAreReported)
{
    ScratchFolder folder;
    // A folder that does not exist, and a tile path taken by a folder.
    FileTerrainStorage missing((folder.directory() + "gone/").c_str());
    FileTerrainStorage storage(folder.directory().c_str());
    // A folder under the tile's own name means that no file can be written to that path or put in
    // its place.
    std::filesystem::create_directory(storage.getTilePath(1, 2));
    NodeCells node{};
    // Both ways of saving must return false for both places, and each place must produce a
    // message.
    for (FileTerrainStorage* target : {&missing, &storage}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(target->saveTile(1, 2, patternCells(), patternRevisions()));
        EXPECT_FALSE(target->saveNode(1, 2, 0, 0, node, 1));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Terrain cache: "), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_directory(storage.getTilePath(1, 2)));
    // The one entry is the folder made above, so no leftover file remains and the folder "gone"
    // was not created by the attempt to save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(FileTerrainStorage, WorldFoldersStayInsideTheCache)
{
    ScratchFolder folder;
    const std::string root = folder.directory();
    // Each dot and slash of the world name becomes a dash, so a name stays a single folder below
    // terrain/: "../../etc" has four dots and two slashes, which gives six dashes before "etc".
    const struct {
        const char* world;
        const char* folder;
    } rows[] = {
        {"AlphaWorld", "terrain/AlphaWorld/"},
        {"..", "terrain/--/"},
        {"../../etc", "terrain/------etc/"},
        {"a/b", "terrain/a-b/"},
        {"", "terrain/-/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.world);
        const std::string made = worldTileFolder(root, row.world);
        EXPECT_EQ(made, root + row.folder);
        EXPECT_TRUE(std::filesystem::is_directory(made));
        // The returned path ends in a slash and exists already, so it can be handed to the storage
        // as it is.
        FileTerrainStorage storage(made.c_str());
        ASSERT_TRUE(storage.saveTile(-3, 7, patternCells(), patternRevisions()));
        TileCells cells{};
        TileRevisions revisions{};
        EXPECT_TRUE(storage.getTile(-3, 7, &cells, &revisions));
    }
    // Made again: the same folder, nothing lost.
    EXPECT_EQ(worldTileFolder(root, "AlphaWorld"), root + "terrain/AlphaWorld/");
    EXPECT_TRUE(std::filesystem::exists(root + "terrain/AlphaWorld/t_-3_7.dat"));
    // A cache root that is a file: no folder, reported.
    writeFile(root + "file", {1});
    testing::internal::CaptureStderr();
    // "file" is a regular file, so no folder can be made below it. The caller learns this from the
    // returned value and the user from the message.
    EXPECT_EQ(worldTileFolder(root + "file/", "AlphaWorld"), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot make the folder"), std::string::npos);
}

} // namespace
} // namespace terraintest
