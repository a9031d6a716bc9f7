// DDS files (plain and gzip) and BMP masks (zip, encrypted zip, gzip, plain).
#include "objectpath/textures/DDSLoader.h"
#include "objectpath/textures/MaskLoader.h"

#include "tests/objectpath/textures/TextureFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Device = zkdeviceinterface::Device;
using texfix::Bytes;
using zk::textureloader::DDSLoader;

// Feeds the DDS and mask loaders small files built byte by byte and compares the levels, pixel
// bytes and error texts that come back. The DDS half runs a table through loadFromStream and then
// loads plain and gzip files from a temporary folder, where the messages on stderr count too. The
// mask half packs each bitmap into four kinds of container and expects the same result from each.
// The zip password is static state of CMaskLoader, so it has to be set before a loader is
// constructed, and the fixture clears it after each test.
std::string asString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One row of the stream table. An empty levelBytes marks a file that must be refused; its format
// is then not looked at, and error must match exactly.
struct DdsCase {
    const char* name;
    // The pixel blocks start at offset 128: 4 bytes of magic and a 124-byte header.
    Bytes file;
    int format;                     // when it loads
    std::vector<size_t> levelBytes; // empty: it fails
    std::string error;
};

TEST(DDSLoaderTest, StreamsGiveLevelsOrTheirErrorText)
{
    // Level sizes count 4 x 4 blocks, rounded up, at 8 bytes for DXT1 and 16 for DXT3 and DXT5.
    // The 256 DXT1 chain starts with 64 x 64 x 8 = 32768 and ends with three levels of one block
    // each, 43704 bytes in all; 12x6 DXT5 is 3 x 2 x 16 = 96. A mip count of 0 still gives one
    // level, and the 999 bytes after it are ignored. The cut file holds 39 of the 128 bytes its
    // first level needs.
    const std::vector<DdsCase> cases = {
        {"256 DXT1 full chain",
         texfix::makeDds(256, 256, 9, "DXT1", 43704),
         Device::TF_DXT1,
         {32768, 8192, 2048, 512, 128, 32, 8, 8, 8},
         ""},
        {"12x6 DXT5", texfix::makeDds(12, 6, 1, "DXT5", 96), Device::TF_DXT5, {96}, ""},
        {"mip count 0", texfix::makeDds(8, 8, 0, "DXT3", 64 + 999), Device::TF_DXT3, {64}, ""},
        {"cut inside a level",
         texfix::makeDds(16, 16, 2, "DXT1", 32 + 7),
         0,
         {},
         "Read error while reading texture data"},
        {"DXT2", texfix::makeDds(4, 4, 1, "DXT2", 16), 0, {}, "Unsupported format \"DXT2\""},
        {"bad magic", Bytes{'D', 'D', 'X', ' ', 1, 2}, 0, {}, "Magic value invalid, this is not a DDS file"},
        {"short header", Bytes{'D', 'D', 'S', ' ', 124, 0, 0}, 0, {}, "Read error while reading header"},
        {"header size", texfix::makeDds(4, 4, 1, "DXT1", 8, 100), 0, {}, "Invalid header size"},
        {"no four-character code", texfix::makeDds(4, 4, 1, "DXT1", 8, 124, 0x40), 0, {}, "Unsupported format"},
        // Hostile sizes: no allocation, no wrap-around.
        {"4G x 4G",
         texfix::makeDds(0xffffffffu, 0xffffffffu, 1, "DXT5", 64),
         0,
         {},
         "Could not allocate memory for texture level"},
        {"claims more than the file holds",
         texfix::makeDds(4096, 4096, 1, "DXT5", 64),
         0,
         {},
         "Read error while reading texture data"},
        {"16384 x 4096, past the pixel limit",
         texfix::makeDds(16384, 4096, 1, "DXT5", 64),
         0,
         {},
         "Could not allocate memory for texture level"},
        {"mip count 4G", texfix::makeDds(4, 4, 0xffffffffu, "DXT1", 64), 0, {}, "Too many mip levels"},
    };
    for (const DdsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(asString(c.file));
        DDSLoader loader;
        // loadFromStream returns true on failure, the opposite sense of ok().
        const bool failed = loader.loadFromStream(in);
        EXPECT_EQ(failed, c.levelBytes.empty());
        // Compared for files that load as well: their error text must be empty.
        EXPECT_EQ(loader.errorText(), c.error);
        if (failed)
            continue;
        EXPECT_EQ(loader.format(), c.format);
        // An assertion rather than an expectation, because the loop below indexes levels() by the
        // expected count.
        ASSERT_EQ(loader.levels().size(), c.levelBytes.size());
        for (size_t i = 0; i < c.levelBytes.size(); ++i)
            EXPECT_EQ(loader.levels()[i]->data.size(), c.levelBytes[i]) << "level " << i;
        // Blocks are passed through unchanged.
        EXPECT_EQ(loader.levels()[0]->data[0], c.file[128]);
    }
}

TEST(DDSLoaderTest, FilesPlainAndGzipWithTheirMessages)
{
    const std::string folder = texfix::tempFolder("dds");
    // 8 x 4 in DXT1 is two blocks, 16 bytes; its second level, 4 x 2, still takes a whole block of
    // 8.
    const Bytes dds = texfix::makeDds(8, 4, 2, "DXT1", 16 + 8);
    texfix::writeBytes(folder + "/a.dds", dds);
    texfix::gzipFile(folder + "/b.dds.gz", dds);
    texfix::writeBytes(folder + "/c.dds", texfix::makeDds(4, 4, 1, "DXT2", 16));

    DDSLoader plain(folder + "/a.dds");
    DDSLoader zipped(folder + "/b.dds.gz");
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(zipped.ok());
    ASSERT_EQ(zipped.levels().size(), 2u);
    EXPECT_EQ(zipped.levels()[0]->data, plain.levels()[0]->data);
    EXPECT_EQ(zipped.levels()[1]->width, 4);
    EXPECT_EQ(zipped.levels()[1]->height, 2);

    // A small download that inflates far beyond any loadable DDS (a real
    // header, then 136 MiB of zeros) is refused before it is all in memory.
    {
        // Level 9 compresses the zeros hardest, so the file on disk stays tiny compared with what
        // it inflates to.
        gzFile bomb = gzopen((folder + "/bomb.dds.gz").c_str(), "wb9");
        ASSERT_NE(bomb, nullptr);
        gzwrite(bomb, dds.data(), static_cast<unsigned>(dds.size()));
        const Bytes zeros(1 << 20, 0);
        for (int i = 0; i < 136; ++i)
            gzwrite(bomb, zeros.data(), static_cast<unsigned>(zeros.size()));
        // Closing writes out the rest of the compressed stream, so it must come before the loader
        // opens the file.
        gzclose(bomb);
    }

    ::testing::internal::CaptureStderr();
    // The four loads run in this order inside one capture, because their messages are compared
    // below as a single string.
    DDSLoader bomb(folder + "/bomb.dds.gz");
    DDSLoader missingGz(folder + "/none.dds.gz");
    DDSLoader missingPlain(folder + "/none.dds");
    DDSLoader wrong(folder + "/c.dds");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(bomb.ok());
    EXPECT_FALSE(missingGz.ok());
    EXPECT_FALSE(missingPlain.ok());
    EXPECT_FALSE(wrong.ok());
    // Three messages for four failures: a missing plain file is silent, while a missing gzip file
    // reports that it could not be opened.
    EXPECT_EQ(err, "Error loading DDS texture \"" + folder +
                       "/bomb.dds.gz\":Compressed data is corrupt or too large\n" +
                       "Error opening file for DDS texture \"" + folder + "/none.dds.gz\"\n" +
                       "Error loading DDS texture \"" + folder + "/c.dds\":Unsupported format \"DXT2\"\n");
}

// --- masks ----------------------------------------------------------------

struct MaskCase {
    const char* name;
    Bytes bitmap;
    // Both 0 for a rejected bitmap, where they are not compared.
    int width, height;
    Bytes expected; // texture rows top first; empty: rejected
};

std::vector<MaskCase> maskCases()
{
    // 1-bit 16 x 16, black index 0 and white index 1. makeBmp stores the
    // rows bottom-up, so the texture shows them top first as given here.
    std::vector<Bytes> rows1(16);
    // Even rows are white throughout; odd rows are white only at x = 0 and x = 15, so swapped bit
    // order within a byte or flipped rows would show.
    for (int r = 0; r < 16; ++r)
        rows1[std::size_t(r)] = r % 2 == 0 ? Bytes{0xff, 0xff} : Bytes{0x80, 0x01};
    MaskCase oneBit{"1-bit", texfix::makeBmp(16, 16, 1, rows1, {0, 255}), 16, 16, {}};
    oneBit.expected.clear();
    // The leftmost pixel is the highest bit of its byte. For x = 15 in row 1 that is byte 1
    // shifted by 0: 0x01 & 1 gives 255.
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x)
            oneBit.expected.push_back((rows1[std::size_t(r)][std::size_t(x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0);

    Bytes palette16(16);
    for (int i = 0; i < 16; ++i)
        palette16[std::size_t(i)] = std::uint8_t(i * 16);
    // Runs backwards, so that an index passed through without the palette lookup gives a wrong
    // value: index 1 must become 254.
    Bytes palette256(256);
    for (int i = 0; i < 256; ++i)
        palette256[std::size_t(i)] = std::uint8_t(255 - i);

    std::vector<MaskCase> cases;
    cases.push_back(oneBit);
    // Two pixels to a byte, high half first. The five pixels 1 2 3 4 5 fill 0x12 0x34 0x50, whose
    // last half byte is padding, and the palette turns them into 16 to 80.
    cases.push_back({"4-bit 5 wide",
                     texfix::makeBmp(5, 2, 4, {{0x12, 0x34, 0x50}, {0xfe, 0xdc, 0xb0}}, palette16),
                     5,
                     2,
                     {16, 32, 48, 64, 80, 240, 224, 208, 192, 176}});
    // A colour count of 0 stands for the full 256 entries, so index 200 is still valid and gives
    // 255 - 200 = 55.
    cases.push_back(
        {"8-bit colours used 0", texfix::makeBmp(3, 1, 8, {{0, 1, 200}}, palette256, 0), 3, 1, {255, 254, 55}});
    // Index 99 is the last entry of the shortened palette: 255 - 99 = 156.
    cases.push_back({"8-bit colours used 100",
                     texfix::makeBmp(2, 1, 8, {{0, 99}}, Bytes(palette256.begin(), palette256.begin() + 100), 100),
                     2,
                     1,
                     {255, 156}});
    // Pixels are stored blue, green, red, so the mask takes the first byte of each triple: 1 and
    // 4, then 7 and 10.
    cases.push_back({"24-bit keeps blue",
                     texfix::makeBmp(2, 2, 24, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {}),
                     2,
                     2,
                     {1, 4, 7, 10}});
    cases.push_back(
        {"image size 0 uses file size", texfix::makeBmp(2, 1, 24, {{9, 0, 0, 8, 0, 0}}, {}, 0, false), 2, 1, {9, 8}});
    cases.push_back({"32-bit", texfix::makeBmp(1, 1, 32, {{1, 2, 3, 4}}, {}), 0, 0, {}});
    Bytes negative = texfix::makeBmp(1, 1, 24, {{1, 2, 3}}, {});
    // Bytes 22 to 25 are the height, little endian; all ones make it -1.
    negative[22] = 0xff, negative[23] = 0xff, negative[24] = 0xff, negative[25] = 0xff;
    cases.push_back({"negative height", negative, 0, 0, {}});
    Bytes noMagic = texfix::makeBmp(1, 1, 24, {{1, 2, 3}}, {});
    noMagic[0] = 'X';
    cases.push_back({"no BM", noMagic, 0, 0, {}});
    Bytes hostile = texfix::makeBmp(1, 1, 8, {{1}}, palette256);
    // Bytes 18 to 21 are the width and 22 to 25 the height. Only 21 and 25, the high bytes, have i
    // % 4 == 1 and get 0x7f, which keeps both numbers positive.
    for (int i = 18; i < 26; ++i)
        hostile[std::size_t(i)] = i % 4 == 1 ? 0x7f : 0xff; // 2^31-1 x 2^31-1
    cases.push_back({"2^31 x 2^31", hostile, 0, 0, {}});
    // Cut short: rows it cannot fill stay 255 (top texture rows = last file rows).
    Bytes cut = texfix::makeBmp(4, 3, 24, {Bytes(12, 1), Bytes(12, 2), Bytes(12, 3)}, {});
    // A row is 4 x 3 = 12 bytes and needs no padding, so this drops exactly the last row in the
    // file, the top one of the texture.
    cut.resize(cut.size() - 12);
    cases.push_back({"cut short", cut, 4, 3, {255, 255, 255, 255, 2, 2, 2, 2, 3, 3, 3, 3}});
    return cases;
}

class MaskLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { folder = texfix::tempFolder("masks"); }
    // The password outlives the loaders and would otherwise carry over into the next test.
    void TearDown() override { CMaskLoader::setZipPassword(""); }
    std::string folder;
};

TEST_F(MaskLoaderTest, DepthsByContainer)
{
    enum Container { Plain, Gzip, Zip, EncryptedZip };
    const char* const names[] = {"plain", "gzip", "zip", "encrypted zip"};
    // Set for all the containers, so the unencrypted zip also shows that a password in force does
    // not get in its way.
    CMaskLoader::setZipPassword("s3cret");
    int n = 0;
    for (const MaskCase& c : maskCases()) {
        for (int container = Plain; container <= EncryptedZip; ++container) {
            SCOPED_TRACE(std::string(c.name) + " in " + names[container]);
            // A new number for each combination, so no load can pick up a file left by an earlier
            // one.
            const std::string base = folder + "/m" + std::to_string(n++);
            std::string path;
            switch (container) {
            case Plain:
                path = base + ".bmp";
                texfix::writeBytes(path, c.bitmap);
                break;
            case Gzip:
                path = base + ".bmp.gz";
                texfix::gzipFile(path, c.bitmap);
                break;
            // Both zip kinds. The entry is named by what follows the folder and its slash, such as
            // m7.bmp, and an empty password leaves it unencrypted.
            default:
                texfix::writeBytes(base + ".bmp", c.bitmap);
                path = base + ".zip";
                ASSERT_TRUE(texfix::zipFile(path, folder, base.substr(folder.size() + 1) + ".bmp",
                                            container == EncryptedZip ? "s3cret" : ""));
            }
            ::testing::internal::CaptureStderr();
            CMaskLoader loader(path);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // masks write no messages
            // Holds for rejected masks too, so it is checked before the two outcomes part.
            EXPECT_EQ(loader.format(), Device::TF_A8);
            if (c.expected.empty()) {
                EXPECT_FALSE(loader.ok());
                EXPECT_TRUE(loader.levels().empty());
                continue;
            }
            ASSERT_TRUE(loader.ok());
            ASSERT_EQ(loader.levels().size(), 1u);
            EXPECT_EQ(loader.levels()[0]->width, c.width);
            EXPECT_EQ(loader.levels()[0]->height, c.height);
            EXPECT_EQ(loader.levels()[0]->data, c.expected);
        }
    }
}

TEST_F(MaskLoaderTest, EncryptedEntriesNeedTheWorldPassword)
{
    texfix::writeBytes(folder + "/m.bmp", texfix::makeBmp(2, 1, 24, {{5, 0, 0, 6, 0, 0}}, {}));
    const std::string longPassword(300, 'p');
    // Asserted, because the refusals expected below would also come from an archive that was not
    // written.
    ASSERT_TRUE(texfix::zipFile(folder + "/short.zip", folder, "m.bmp", "right"));
    // Encrypted with the first 255 characters, which is what the 300-character password must be
    // cut to for this archive to open.
    ASSERT_TRUE(texfix::zipFile(folder + "/long.zip", folder, "m.bmp", longPassword.substr(0, 255)));

    // Each password is set before its loader is constructed, since loading happens in the
    // constructor. No password and a wrong one must both refuse the same archive that the right
    // one then opens.
    CMaskLoader::setZipPassword("");
    EXPECT_FALSE(CMaskLoader(folder + "/short.zip").ok());
    CMaskLoader::setZipPassword("wrong");
    EXPECT_FALSE(CMaskLoader(folder + "/short.zip").ok());
    CMaskLoader::setZipPassword("right");
    EXPECT_TRUE(CMaskLoader(folder + "/short.zip").ok());

    // A password longer than 255 characters is cut to its first 255.
    CMaskLoader::setZipPassword(longPassword);
    EXPECT_EQ(CMaskLoader::zipPassword().size(), 255u);
    EXPECT_TRUE(CMaskLoader(folder + "/long.zip").ok());

    EXPECT_FALSE(CMaskLoader(folder + "/missing.zip").ok());
}

} // namespace
