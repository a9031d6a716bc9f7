// Archive reader against zip and gzip files made at test time with the zip
// and gzip tools, each case read from the file and from memory.
#include "foundation/ArchiveReader.h"
#include "foundation/GzipInfo.h"
#include "foundation/PkwareCipher.h"

#include <gtest/gtest.h>

#include <ioapi.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/foundation/data_test_support.h"

namespace {

using datatest::readFile;
using datatest::writeFile;
using zk::engine::ArchiveReader;

// Makes archives with the command-line tools, damages some of them, and checks what the reader
// lists, extracts or refuses. Fixtures builds the files once in a scratch directory when a test
// first asks for one; OpenedArchive opens one from its path or from memory, and the parameterised
// tests run the same checks over both. The remaining tests take single readers through special
// cases or work on the pieces by themselves: the in-memory file callbacks, the cipher, and the
// gzip header parser on headers put together by hand.
const std::string kPassword = "secret";
// One MiB, used both as a tight extraction limit and to size the zero-filled files: zeros.bin is
// four times this, so it goes over the limit once unpacked.
constexpr std::uint64_t kSmallLimit = 1024 * 1024;

// The number in each block makes a spot such as "vertex 100" occur once, which the damaged fixture
// relies on, while the repeated lines compress well.
std::string textContent()
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "clump\nvertex " + std::to_string(i) + " 0.5 1.25\ntriangle 1 2 3\nendclump\n";
    return text;
}

// Deterministic, barely compressible bytes.
std::string binaryContent(std::size_t size)
{
    std::string data(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : data) {
        // Unsigned overflow wraps by definition, so each platform gives the same bytes. The top
        // byte is taken because the low bits of such a generator repeat after short cycles.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

std::string longName()
{
    // Three folders of 100 characters and a file name make 312 characters, more than 255 in total
    // while each part alone stays within what common file systems allow.
    const std::string part(100, 'n');
    return part + "/" + part + "/" + part + "/model.rwx";
}

// Flips one byte of a file at the first occurrence of marker (plus shift).
void flipByteAt(const std::string& path, const std::string& marker, std::size_t shift)
{
    std::string bytes = readFile(path);
    const std::size_t at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << marker << " not in " << path;
    bytes[at + shift] = static_cast<char>(bytes[at + shift] ^ 0x5a);
    writeFile(path, bytes);
}

void flipByteAtOffset(const std::string& path, std::size_t offset)
{
    std::string bytes = readFile(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
    writeFile(path, bytes);
}

void putLe32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Least significant byte first, as zip and gzip store their numbers: 100 becomes 64 00 00 00
    // in hex.
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Makes a one-entry zip claim a smaller uncompressed size in both headers.
void patchZipDeclaredSize(const std::string& path, std::uint32_t size)
{
    std::string bytes = readFile(path);
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    // The uncompressed size sits at byte 22 of the local header, which starts the file, and at
    // byte 24 of the central directory's record. Both are changed so that they agree with each
    // other and disagree with the data.
    putLe32(bytes, 22, size);
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    putLe32(bytes, central + 24, size);
    writeFile(path, bytes);
}

// Makes the first entry of a zip claim `size` compressed bytes in both
// headers (the local one only where it records a size).
void patchZipCompressedSize(const std::string& path, std::uint32_t size)
{
    std::string bytes = readFile(path);
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // The two sizes match where the local header records one. An entry whose size follows its data
    // has 0 there, which differs from the directory and is left alone.
    if (bytes.compare(18, 4, bytes, central + 20, 4) == 0)
        putLe32(bytes, 18, size);
    putLe32(bytes, central + 20, size);
    writeFile(path, bytes);
}

// Every fixture, made once for the whole suite.
class Fixtures {
public:
    // Works in three steps that can't be swapped: write the plain files, pack them with the tools,
    // then damage some of the results.
    Fixtures()
    {
        const std::string d = dir_.path();
        writeFile(d + "/a.rwx", textContent());
        writeFile(d + "/tex/b.jpg", binaryContent(20000));
        writeFile(d + "/plain.txt", "not encrypted\n");
        writeFile(d + "/" + longName(), textContent());
        writeFile(d + "/zeros.bin", std::string(4 * kSmallLimit, '\0'));
        writeFile(d + "/zeros1m.bin", std::string(kSmallLimit, '\0'));
        writeFile(d + "/notanarchive.txt", "just some text, neither zip nor gzip\n");
        writeFile(d + "/tiny.txt", "hi");
        for (std::size_t size : {0u, 8192u, 16384u, 65536u})
            writeFile(d + "/g" + std::to_string(size) + ".bin", binaryContent(size));

        const std::string cd = "cd '" + d + "' && ";
        // -0 stores without compressing, -P encrypts, and gzip's -n leaves the file name out of
        // the header. A second zip run on the same archive adds an entry, which gives mixed.zip
        // one encrypted and one plain one. The order counts near the end: multi.gz's command makes
        // m1.gz and m2.gz for those after it.
        const char* commands[] = {
            "zip -q -X plain.zip a.rwx tex/b.jpg",
            "zip -q -X -0 stored.zip a.rwx tex/b.jpg",
            "zip -q -X -P secret enc.zip a.rwx tex/b.jpg",
            "zip -q -X -0 -P secret enc_stored.zip a.rwx tex/b.jpg",
            "zip -q -X -P secret mixed.zip a.rwx && zip -q -X mixed.zip plain.txt",
            "zip -q -X -0 corrupt_crc.zip a.rwx",
            "zip -q -X -0 -P secret short_header.zip tiny.txt && zip -q -X short_header.zip plain.txt",
            "zip -q -X corrupt_deflate.zip tex/b.jpg",
            "zip -q -X bomb_lying.zip zeros1m.bin",
            "zip -q -X bomb_big.zip zeros.bin",
            "gzip -c a.rwx > named.gz",
            "gzip -n -c a.rwx > noname.gz",
            "gzip -n -c g0.bin > g0.gz",
            "gzip -n -c g8192.bin > g8192.gz",
            "gzip -n -c g16384.bin > g16384.gz",
            "gzip -n -c g65536.bin > g65536.gz",
            "gzip -n -c a.rwx > no_trailer.gz",
            "gzip -n -c a.rwx > bad_crc.gz",
            "gzip -n -c zeros.bin > bomb.gz",
            "gzip -n -c zeros1m.bin > lying_isize.gz",
            // Members one after the other, as concatenating gzip files (or
            // parallel compressors) make them.
            "gzip -n -c a.rwx > m1.gz && gzip -c tex/b.jpg > m2.gz && cat m1.gz m2.gz > multi.gz",
            "cat m1.gz m2.gz > multi_bad_second_crc.gz",
            "cat m1.gz m2.gz > multi_truncated_second.gz",
            "cat m1.gz m2.gz m1.gz > multi_three.gz",
        };
        // A non-fatal check, since GoogleTest's ASSERT macros return from the function and can't
        // be used in a constructor.
        for (const char* command : commands)
            EXPECT_EQ(datatest::run(cd + command), 0) << command;
        EXPECT_EQ(datatest::run(cd + "zip -q -X longname.zip '" + longName() + "'"), 0);

        // The entry is stored uncompressed, so its text can be found in the file. Seven past the
        // match is the 1 of 100, which turns into a k while the recorded CRC stays as it was.
        flipByteAt(d + "/corrupt_crc.zip", "vertex 100", 7);
        // A third of the way in lies well inside the compressed data of the 20000 barely
        // compressible bytes, clear of the headers at both ends.
        flipByteAtOffset(d + "/corrupt_deflate.zip", readFile(d + "/corrupt_deflate.zip").size() / 3);
        patchZipDeclaredSize(d + "/bomb_lying.zip", 1000);
        patchZipCompressedSize(d + "/short_header.zip", 5); // less than the 12-byte encryption header

        std::string noname = readFile(d + "/noname.gz");
        writeFile(d + "/truncated.gz", noname.substr(0, noname.size() / 2));
        // A gzip member ends in 8 bytes, the CRC and then the size, each 4 long; cutting them
        // leaves complete compressed data without its check.
        writeFile(d + "/no_trailer.gz", noname.substr(0, noname.size() - 8));
        // Six from the end is the third byte of the CRC. The offset may come from noname.gz
        // because bad_crc.gz was packed from the same input with the same options and so has the
        // same length.
        flipByteAtOffset(d + "/bad_crc.gz", noname.size() - 6);
        writeFile(d + "/header_only.gz", noname.substr(0, 10));
        std::string lying = readFile(d + "/lying_isize.gz");
        putLe32(lying, lying.size() - 4, 100);
        writeFile(d + "/lying_isize.gz", lying);
        std::string multi = readFile(d + "/multi.gz");
        flipByteAtOffset(d + "/multi_bad_second_crc.gz", multi.size() - 6);
        // Cuts off the second trailer and some of the data before it. The first member stays
        // whole, so a reader that stopped after one member would wrongly report success.
        writeFile(d + "/multi_truncated_second.gz", multi.substr(0, multi.size() - 100));
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    datatest::ScratchDir dir_;
};

Fixtures& fixtures()
{
    // Built at the first call, after which each caller gets the same object; it lives until the
    // program ends.
    static Fixtures instance;
    return instance;
}

enum class Source { Path, Memory };

// Opens a fixture from its path or from a copy in memory.
class OpenedArchive {
public:
    OpenedArchive(const std::string& fixture, Source source, std::uint64_t limit = 0)
    {
        if (limit != 0)
            reader.setMaxEntrySize(limit);
        const std::string path = fixtures().path(fixture);
        if (source == Source::Path) {
            opened = reader.open(path);
        } else {
            const std::string bytes = readFile(path);
            // Kept in a member, not a local, so the bytes are still there for extract() after the
            // constructor has returned.
            data_.assign(bytes.begin(), bytes.end());
            opened = reader.open(data_.data(), static_cast<unsigned long>(data_.size()));
        }
    }

    bool extract(const std::string& name, const std::string& password, std::string* out)
    {
        std::ostringstream stream;
        // The output is handed over even on failure, so a caller can look at what was written
        // before the error.
        const bool ok = reader.fileToStream(name, &stream, password);
        *out = stream.str();
        return ok;
    }

    ArchiveReader reader;
    bool opened = false;

private:
    std::vector<unsigned char> data_;
};

struct ExtractCase {
    const char* label;
    const char* fixture;
    std::string entry;
    std::string password;
    std::uint64_t limit; // 0: the default
    bool ok;
    std::string expected; // checked when ok
};

// A wrong password has to fail for stored entries too, where there is no compressed stream to
// break and just the header's check byte and the CRC can tell. The lying bomb fails under the
// default limit because 1 MiB comes out of a claimed 1000 bytes; zeros.bin, 4 MiB, fails under a
// limit of 1 MiB but comes out under the default. Joined gzip members yield their contents one
// after the other, and a fault in the second fails the whole extraction.
std::vector<ExtractCase> extractCases()
{
    const std::string text = textContent();
    const std::string binary = binaryContent(20000);
    return {
        {"deflated", "plain.zip", "a.rwx", "", 0, true, text},
        {"deflated_second", "plain.zip", "tex/b.jpg", "", 0, true, binary},
        {"stored", "stored.zip", "tex/b.jpg", "", 0, true, binary},
        {"case_matters", "plain.zip", "A.RWX", "", 0, false, ""},
        {"missing", "plain.zip", "nothing", "", 0, false, ""},
        {"unencrypted_ignores_password", "plain.zip", "a.rwx", "whatever", 0, true, text},
        {"encrypted_deflated", "enc.zip", "a.rwx", kPassword, 0, true, text},
        {"encrypted_deflated_binary", "enc.zip", "tex/b.jpg", kPassword, 0, true, binary},
        {"encrypted_stored", "enc_stored.zip", "tex/b.jpg", kPassword, 0, true, binary},
        {"encrypted_wrong_password", "enc.zip", "a.rwx", "wrong", 0, false, ""},
        {"encrypted_stored_wrong_password", "enc_stored.zip", "a.rwx", "Secret", 0, false, ""},
        {"encrypted_empty_password", "enc.zip", "a.rwx", "", 0, false, ""},
        {"encrypted_stored_empty_password", "enc_stored.zip", "a.rwx", "", 0, false, ""},
        {"mixed_encrypted", "mixed.zip", "a.rwx", kPassword, 0, true, text},
        {"mixed_plain", "mixed.zip", "plain.txt", kPassword, 0, true, "not encrypted\n"},
        {"long_name", "longname.zip", longName(), "", 0, true, text},
        {"corrupt_crc", "corrupt_crc.zip", "a.rwx", "", 0, false, ""},
        {"corrupt_deflate", "corrupt_deflate.zip", "tex/b.jpg", "", 0, false, ""},
        {"zip_bomb_lying_size", "bomb_lying.zip", "zeros1m.bin", "", 0, false, ""},
        {"zip_over_limit", "bomb_big.zip", "zeros.bin", "", kSmallLimit, false, ""},
        {"zip_within_default_limit", "bomb_big.zip", "zeros.bin", "", 0, true, std::string(4 * kSmallLimit, '\0')},
        {"gzip_named", "named.gz", "a.rwx", "", 0, true, text},
        {"gzip_no_name", "noname.gz", "", "", 0, true, text},
        {"gzip_empty_content", "g0.gz", "", "", 0, true, ""},
        {"gzip_8192", "g8192.gz", "", "", 0, true, binaryContent(8192)},
        {"gzip_16384", "g16384.gz", "", "", 0, true, binaryContent(16384)},
        {"gzip_65536", "g65536.gz", "", "", 0, true, binaryContent(65536)},
        {"gzip_truncated", "truncated.gz", "", "", 0, false, ""},
        {"gzip_without_trailer", "no_trailer.gz", "", "", 0, false, ""},
        {"gzip_bad_crc", "bad_crc.gz", "", "", 0, false, ""},
        {"gzip_header_only", "header_only.gz", "", "", 0, false, ""},
        {"gzip_bomb", "bomb.gz", "", "", kSmallLimit, false, ""},
        {"gzip_lying_size", "lying_isize.gz", "", "", 0, false, ""},
        {"gzip_two_members", "multi.gz", "", "", 0, true, text + binary},
        {"gzip_three_members", "multi_three.gz", "", "", 0, true, text + binary + text},
        {"gzip_second_member_bad_crc", "multi_bad_second_crc.gz", "", "", 0, false, ""},
        {"gzip_second_member_truncated", "multi_truncated_second.gz", "", "", 0, false, ""},
    };
}

class ExtractTest : public testing::TestWithParam<std::tuple<ExtractCase, Source>> {};

TEST_P(ExtractTest, ExtractsOrFails)
{
    const auto& [c, source] = GetParam();
    OpenedArchive archive(c.fixture, source, c.limit);
    // Opening must succeed for the damaged fixtures as well; their faults are to show at
    // extraction.
    ASSERT_TRUE(archive.opened);
    std::string out;
    const bool ok = archive.extract(c.entry, c.password, &out);
    EXPECT_EQ(ok, c.ok);
    if (c.ok && ok) {
        EXPECT_EQ(out.size(), c.expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print contents of up to 4 MiB.
        EXPECT_TRUE(out == c.expected);
    }
}

// Each case runs once per source. The labels become part of the test names, so they have to be
// unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Archives, ExtractTest,
                         testing::Combine(testing::ValuesIn(extractCases()),
                                          testing::Values(Source::Path, Source::Memory)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) == Source::Path ? "_path" : "_memory");
                         });

class ListingTest : public testing::TestWithParam<Source> {};

// A gzip file counts as an archive with one unencrypted entry, called by the name in its header or
// by an empty string if it has none. Encryption is told per entry, as mixed.zip shows.
TEST_P(ListingTest, ListsEntriesInArchiveOrderWithEncryptionFlags)
{
    struct Row {
        const char* fixture;
        std::vector<std::pair<std::string, bool>> entries;
    };
    const Row rows[] = {
        {"plain.zip", {{"a.rwx", false}, {"tex/b.jpg", false}}},
        {"enc.zip", {{"a.rwx", true}, {"tex/b.jpg", true}}},
        {"mixed.zip", {{"a.rwx", true}, {"plain.txt", false}}},
        {"named.gz", {{"a.rwx", false}}},
        {"noname.gz", {{"", false}}},
    };
    for (const Row& row : rows) {
        OpenedArchive archive(row.fixture, GetParam());
        ASSERT_TRUE(archive.opened) << row.fixture;
        std::vector<std::pair<std::string, bool>> listed;
        for (const auto& file : archive.reader.files())
            listed.emplace_back(file.name, file.encrypted);
        EXPECT_EQ(listed, row.entries) << row.fixture;
    }
}

TEST_P(ListingTest, RejectsWhatIsNeitherZipNorGzip)
{
    testing::internal::CaptureStderr();
    OpenedArchive archive("notanarchive.txt", GetParam());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(archive.opened);
    EXPECT_TRUE(archive.reader.files().empty());
    std::ostringstream out;
    EXPECT_FALSE(archive.reader.fileToStream("", &out, ""));
}

TEST_P(ListingTest, OpenOnAnOpenReaderFailsAndKeepsItsState)
{
    OpenedArchive archive("plain.zip", GetParam());
    ASSERT_TRUE(archive.opened);
    // open() refuses while an archive is open, and the refusal must not disturb it: the two
    // entries of plain.zip are still listed, and a.rwx can still be read.
    EXPECT_FALSE(archive.reader.open(fixtures().path("named.gz")));
    ASSERT_EQ(archive.reader.files().size(), 2u);
    std::string out;
    EXPECT_TRUE(archive.extract("a.rwx", "", &out));
    EXPECT_EQ(out, textContent());
}

TEST_P(ListingTest, WrongPasswordLeavesTheArchiveUsable)
{
    OpenedArchive archive("enc.zip", GetParam());
    ASSERT_TRUE(archive.opened);
    std::string out;
    EXPECT_FALSE(archive.extract("a.rwx", "wrong", &out));
    // The second try has to start from fresh keys and from the start of the entry, with nothing
    // left over from the failed one.
    EXPECT_TRUE(archive.extract("a.rwx", kPassword, &out));
    EXPECT_EQ(out, textContent());
}

// An encrypted entry too short for its encryption header is corrupt; it
// must not close the archive for the entries after it.
TEST_P(ListingTest, EntryTooShortForItsEncryptionHeaderLeavesTheOthersReadable)
{
    OpenedArchive archive("short_header.zip", GetParam());
    ASSERT_TRUE(archive.opened);
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(archive.extract("tiny.txt", kPassword, &out));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("truncated encryption header"), std::string::npos) << errors;
    EXPECT_TRUE(archive.extract("plain.txt", "", &out));
    EXPECT_EQ(out, "not encrypted\n");
}

TEST_P(ListingTest, ReopensAfterClose)
{
    OpenedArchive archive("plain.zip", GetParam());
    ASSERT_TRUE(archive.opened);
    archive.reader.close();
    EXPECT_TRUE(archive.reader.files().empty());
    std::ostringstream out;
    EXPECT_FALSE(archive.reader.fileToStream("a.rwx", &out, ""));
    ASSERT_TRUE(archive.reader.open(fixtures().path("named.gz")));
    EXPECT_TRUE(archive.reader.fileToStream("a.rwx", &out, ""));
    // Equal to the text alone, so the failed call on the closed reader must have written nothing
    // to the same stream.
    EXPECT_EQ(out.str(), textContent());
}

TEST_P(ListingTest, WritesToEveryKindOfStream)
{
    const std::string text = textContent();
    for (const char* fixture : {"plain.zip", "enc.zip", "noname.gz"}) {
        OpenedArchive archive(fixture, GetParam());
        ASSERT_TRUE(archive.opened) << fixture;
        const std::string entry = archive.reader.files().front().name;
        const std::string password = kPassword;

        // A read-write string stream reads back from the start.
        std::stringstream both;
        ASSERT_TRUE(archive.reader.fileToStream(entry, &both, password)) << fixture;
        std::string first;
        std::getline(both, first);
        EXPECT_EQ(first, "clump") << fixture;

        // A stream that already holds text is appended to, and so is a
        // stream written again after an extraction.
        std::ostringstream appended;
        appended << "head:";
        ASSERT_TRUE(archive.reader.fileToStream(entry, &appended, password)) << fixture;
        EXPECT_EQ(appended.str(), "head:" + text) << fixture;
        std::ostringstream twice;
        ASSERT_TRUE(archive.reader.fileToStream(entry, &twice, password)) << fixture;
        twice << "|";
        ASSERT_TRUE(archive.reader.fileToStream(entry, &twice, password)) << fixture;
        EXPECT_EQ(twice.str(), text + "|" + text) << fixture;

        // A file stream.
        const std::string path = fixtures().path(std::string("out-") + fixture);
        {
            // The inner block closes the file, which flushes it before it is read back.
            std::ofstream file(path, std::ios::binary);
            ASSERT_TRUE(archive.reader.fileToStream(entry, &file, password)) << fixture;
        }
        EXPECT_EQ(readFile(path), text) << fixture;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ListingTest, testing::Values(Source::Path, Source::Memory),
                         [](const auto& info) { return std::string(info.param == Source::Path ? "path" : "memory"); });

TEST(ArchiveReaderTest, GzipFileEntryOnlyUnderItsOwnName)
{
    ArchiveReader reader;
    ASSERT_TRUE(reader.open(fixtures().path("named.gz")));
    std::ostringstream out;
    EXPECT_FALSE(reader.fileToStream("b.rwx", &out, ""));
    EXPECT_FALSE(reader.fileToStream("", &out, ""));
    EXPECT_TRUE(reader.fileToStream("a.rwx", &out, ""));
    // Read twice: the file is rewound each time.
    std::ostringstream again;
    EXPECT_TRUE(reader.fileToStream("a.rwx", &again, ""));
    EXPECT_EQ(again.str(), textContent());
}

// Unlike open(), openZip() and openGzip() succeed on a reader that is already open and put the new
// archive in place of the old.
TEST(ArchiveReaderTest, SingleFormsReplaceWhatWasOpen)
{
    ArchiveReader reader;
    ASSERT_TRUE(reader.openZip(fixtures().path("plain.zip")));
    ASSERT_TRUE(reader.openGzip(fixtures().path("named.gz")));
    ASSERT_EQ(reader.files().size(), 1u);
    std::ostringstream out;
    EXPECT_TRUE(reader.fileToStream("a.rwx", &out, ""));
    EXPECT_EQ(out.str(), textContent());
    ASSERT_TRUE(reader.openZip(fixtures().path("enc.zip")));
    EXPECT_EQ(reader.files().size(), 2u);
}

TEST(ArchiveReaderTest, MissingFileIsReportedOnStandardError)
{
    ArchiveReader reader;
    const std::string missing = fixtures().path("does-not-exist.zip");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reader.open(missing));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error reading file " + missing + "\n"), std::string::npos) << err;
}

TEST(ArchiveReaderTest, ClosedReaderAndNullInputsFail)
{
    ArchiveReader reader;
    std::ostringstream out;
    EXPECT_FALSE(reader.fileToStream("a", &out, ""));
    EXPECT_FALSE(reader.open(nullptr, 0));
    const unsigned char empty[1] = {0};
    EXPECT_FALSE(reader.open(empty, 0));
    ASSERT_TRUE(reader.open(fixtures().path("plain.zip")));
    // The archive is open and the entry exists, so the null stream alone causes the failure.
    EXPECT_FALSE(reader.fileToStream("a.rwx", nullptr, ""));
}

TEST(InMemoryZipTableTest, SeeksWithinTheBlockOnly)
{
    const unsigned char bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ArchiveReader::MemoryBlock block{bytes, sizeof bytes, 0};
    zlib_filefunc64_def table;
    ArchiveReader::fillInMemoryZipFileFunc(&table, &block);
    voidpf stream = table.zopen64_file(table.opaque, "ignored", ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    // The block itself serves as the stream handle and carries the read position, so the name
    // passed in plays no part.
    ASSERT_EQ(stream, &block);

    struct Seek {
        ZPOS64_T offset;
        int origin;
        long result;
        std::uint64_t position; // afterwards
    };
    // The rows run in order on one stream, each from where the last left it: 4, then +3 gives 7,
    // then +4 would be 11, past the 10 bytes, so it fails and the position stays 7. The end
    // itself, 10, is allowed. The largest 64-bit offset must fail too and not wrap round to a
    // small one.
    const Seek seeks[] = {
        {4, ZLIB_FILEFUNC_SEEK_SET, 0, 4},
        {3, ZLIB_FILEFUNC_SEEK_CUR, 0, 7},
        {4, ZLIB_FILEFUNC_SEEK_CUR, -1, 7}, // past the end
        {0, ZLIB_FILEFUNC_SEEK_END, 0, 10},
        {1, ZLIB_FILEFUNC_SEEK_END, -1, 10},
        {10, ZLIB_FILEFUNC_SEEK_SET, 0, 10},
        {11, ZLIB_FILEFUNC_SEEK_SET, -1, 10},
        {~ZPOS64_T(0), ZLIB_FILEFUNC_SEEK_SET, -1, 10},
        {2, 7, -1, 10}, // unknown origin
    };
    for (const Seek& s : seeks) {
        EXPECT_EQ(table.zseek64_file(table.opaque, stream, s.offset, s.origin), s.result)
            << s.offset << "/" << s.origin;
        EXPECT_EQ(table.ztell64_file(table.opaque, stream), s.position);
    }

    table.zseek64_file(table.opaque, stream, 8, ZLIB_FILEFUNC_SEEK_SET);
    unsigned char buffer[5] = {};
    // Two bytes are left after position 8, so a request for 5 is cut to 2; the next read gives 0,
    // which doesn't count as an error.
    EXPECT_EQ(table.zread_file(table.opaque, stream, buffer, sizeof buffer), 2u);
    EXPECT_EQ(buffer[0], 8);
    EXPECT_EQ(buffer[1], 9);
    EXPECT_EQ(table.zread_file(table.opaque, stream, buffer, sizeof buffer), 0u);
    EXPECT_EQ(table.zerror_file(table.opaque, stream), 0);
    EXPECT_EQ(table.zwrite_file(table.opaque, stream, buffer, 1), 0u);
    EXPECT_EQ(table.zclose_file(table.opaque, stream), 0);
}

TEST(PkwareCipherTest, DecryptUndoesEncryptAndChecksTheHeader)
{
    // Twelve bytes, the length of the encryption header, the last being the check byte, 0x42.
    std::string header = "0123456789A\x42";
    std::string body = textContent();
    zk::engine::PkwareCipher encryptor(kPassword);
    encryptor.encrypt(reinterpret_cast<unsigned char*>(header.data()), header.size());
    // Uses the same cipher object as the header: its keys change with each byte processed, so
    // decryption has to go through header and body in the same order.
    encryptor.encrypt(reinterpret_cast<unsigned char*>(body.data()), body.size());
    EXPECT_NE(body, textContent());

    std::string h = header, b = body;
    zk::engine::PkwareCipher right(kPassword);
    EXPECT_TRUE(right.decryptHeader(reinterpret_cast<unsigned char*>(h.data()), 0x42));
    right.decrypt(reinterpret_cast<unsigned char*>(b.data()), b.size());
    EXPECT_EQ(b, textContent());

    // Another password decrypts to something else.
    h = header;
    b = body;
    zk::engine::PkwareCipher wrong("secreT");
    // The result is left unchecked because a wrong password matches the single check byte by
    // chance about once in 256 times; the body decides.
    wrong.decryptHeader(reinterpret_cast<unsigned char*>(h.data()), 0x42);
    wrong.decrypt(reinterpret_cast<unsigned char*>(b.data()), b.size());
    EXPECT_NE(b, textContent());
}

// ---- GzipInfo on crafted headers -------------------------------------------

std::string gzipHeader(unsigned char flags, const std::string& rest)
{
    std::string header = "\x1f\x8b\x08";
    header.push_back(static_cast<char>(flags));
    header += std::string("\x78\x56\x34\x12", 4); // mtime 0x12345678, little-endian
    // Given with a length, since the zero byte would otherwise end the string. This completes the
    // fixed 10 bytes.
    header += std::string("\x00\x03", 2);         // extra flags, OS
    return header + rest;
}

TEST(GzipInfoTest, ReadsHeaderFieldsTable)
{
    struct Row {
        const char* label;
        std::string bytes;
        bool ok;
        std::string name;
        std::streamoff headerEnd; // -1: not checked
    };
    // The expected end is 10 plus the optional fields. With 0x0c, an extra field (2 length bytes
    // and 3 of data) and "n.dds" with its zero make 10 + 5 + 6 = 21; with 0x1a, a name of 2, a
    // comment of 8 and a header CRC of 2 make 22. A name cut off by the end of input is kept as
    // far as it goes, and the magic bytes alone are enough for ok().
    const Row rows[] = {
        {"plain", gzipHeader(0, "DATA"), true, "", 10},
        {"name", gzipHeader(0x08, std::string("model.rwx\0DATA", 14)), true, "model.rwx", 20},
        {"extra_then_name", gzipHeader(0x0c, std::string("\x03\x00xyzn.dds\0", 11)), true, "n.dds", 21},
        {"name_comment_crc",
         gzipHeader(0x1a, std::string("a\0comment\0\xaa\xbb"
                                      "DATA",
                                      16)),
         true, "a", 22},
        {"comment_only", gzipHeader(0x10, std::string("hello\0", 6)), true, "", 16},
        {"name_to_end", gzipHeader(0x08, "unterminated"), true, "unterminated", -1},
        {"bad_magic", "\x1f\x8c\x08\x00", false, "", -1},
        {"empty", "", false, "", -1},
        {"magic_only", "\x1f\x8b", true, "", -1},
    };
    for (const Row& row : rows) {
        std::istringstream in(row.bytes);
        zk::util::GzipInfo info(in);
        EXPECT_EQ(info.ok(), row.ok) << row.label;
        EXPECT_EQ(info.originalFileName(), row.name) << row.label;
        if (row.headerEnd >= 0) {
            EXPECT_EQ(static_cast<std::streamoff>(in.tellg()), row.headerEnd) << row.label;
            EXPECT_EQ(info.modificationTime(), 0x12345678u) << row.label;
            EXPECT_EQ(info.compressionMethod(), 8) << row.label;
        }
    }
}

TEST(GzipInfoTest, CutsOverlongNames)
{
    std::istringstream in(gzipHeader(0x08, std::string(5000, 'n') + std::string("\0", 1)));
    zk::util::GzipInfo info(in);
    EXPECT_TRUE(info.ok());
    EXPECT_EQ(info.originalFileName().size(), zk::util::GzipInfo::kMaxTextLength);
}

} // namespace
