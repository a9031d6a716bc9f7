/*
 * Checks a store of string settings that is read from key=value lines, used through typed getters
 * and setters, and written back sorted by key. Numbers, booleans and vectors are kept as text, so
 * the tests fix both the text that a setter stores and how a getter reads odd text. The disk tests
 * put the store in an inner block, because a changed store saves itself when it is destroyed and
 * the file is checked after that. Settings that would not survive the line format must be refused
 * when they are set, with a message on stderr.
 */
#include "foundation/ConfigFile.h"

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <locale>
#include <sstream>

namespace {

using Values = ConfigFile::Values;

// One input text and the complete map it must produce; the name becomes the last part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct ParseCase {
    const char* name;
    std::string text;
    Values expected;
};

class ConfigParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ConfigParse, ReadsKeyValueLines)
{
    std::istringstream in(GetParam().text);
    ConfigFile config(in);
    EXPECT_EQ(config.getValues(), GetParam().expected);
    // A store built from a stream has no file behind it.
    EXPECT_TRUE(config.path().empty());
}

// The first equals sign splits a line and nothing is trimmed, so blanks and a carriage return stay
// in the key or value. A line without an equals sign is dropped, which is how "# comment"
// disappears. A repeated key keeps its last value.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigParse,
    testing::Values(ParseCase{"SplitAtFirstEquals", "a=b=c\n", {{"a", "b=c"}}},
                    ParseCase{"BlanksKept", " a = b \n", {{" a ", " b "}}},
                    ParseCase{"LeadingEqualsGivesEmptyKey", "=v\n", {{"", "v"}}},
                    ParseCase{"LineWithoutEqualsSkipped", "# comment\nk=v\nplain\n", {{"k", "v"}}},
                    ParseCase{"LastOccurrenceWins", "k=1\nk=2\n", {{"k", "2"}}},
                    ParseCase{"LastLineWithoutNewline", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
                    ParseCase{"CarriageReturnStaysInValue", "k=1\r\nj=x\r\n", {{"j", "x\r"}, {"k", "1\r"}}},
                    ParseCase{"EmptyValue", "k=\n", {{"k", ""}}}, ParseCase{"EmptyStream", "", {}},
                    ParseCase{"BlankLinesOnly", "\n\n\n", {}},
                    ParseCase{"KeysCaseSensitive", "K=1\nk=2\n", {{"K", "1"}, {"k", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntegerCase {
    const char* text; // null: key absent
    int expected;
};

class ConfigInteger : public testing::TestWithParam<IntegerCase> {};

TEST_P(ConfigInteger, ReadsLikeAStream)
{
    // A null text leaves the key unset, which is a different case from setting it to an empty
    // string.
    ConfigFile config;
    if (GetParam().text)
        config.setString("k", GetParam().text);
    EXPECT_EQ(config.getInteger("k", -99), GetParam().expected);
}

// Leading blanks are skipped and reading stops at the first character that doesn't fit, so "
// 42xyz" gives 42 and "3.9" gives 3. Text with no leading number, or a number too big for an int,
// gives the default and not a clamped value.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigInteger,
                         testing::Values(IntegerCase{"42", 42}, IntegerCase{"  42xyz", 42}, IntegerCase{"x42", -99},
                                         IntegerCase{"99999999999", -99}, IntegerCase{"-99999999999", -99},
                                         IntegerCase{"-7", -7}, IntegerCase{"+5", 5}, IntegerCase{"", -99},
                                         IntegerCase{"2147483647", 2147483647}, IntegerCase{"3.9", 3},
                                         IntegerCase{nullptr, -99}));

struct FloatCase {
    const char* text;
    float expected;
};

class ConfigFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(ConfigFloat, ReadsInClassicLocale)
{
    ConfigFile config;
    if (GetParam().text)
        config.setString("k", GetParam().text);
    EXPECT_FLOAT_EQ(config.getFloat("k", -1.5f), GetParam().expected);
}

// "0,5" is no failure: the comma ends the number, leaving 0. "1e39" is above the largest float,
// about 3.4e38, so it gives the default, as "inf" does.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigFloat,
                         testing::Values(FloatCase{"0.5", 0.5f}, FloatCase{" 2.25abc", 2.25f}, FloatCase{"abc", -1.5f},
                                         FloatCase{"1e39", -1.5f}, FloatCase{"0,5", 0.0f}, FloatCase{"-3", -3.0f},
                                         FloatCase{"inf", -1.5f}, FloatCase{nullptr, -1.5f}));

struct BoolCase {
    const char* text;
    bool defaultValue;
    bool expected;
};

class ConfigBool : public testing::TestWithParam<BoolCase> {};

TEST_P(ConfigBool, TrueOnlyForExactlyOne)
{
    ConfigFile config;
    if (GetParam().text)
        config.setString("k", GetParam().text);
    EXPECT_EQ(config.getBool("k", GetParam().defaultValue), GetParam().expected);
}

// For a key that is set, the default is the opposite of the expected result, so a getter that fell
// back to it would fail. The two null rows show that an absent key returns either default
// unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigBool,
                         testing::Values(BoolCase{"1", false, true}, BoolCase{"0", true, false},
                                         BoolCase{"true", true, false}, BoolCase{"yes", true, false},
                                         BoolCase{"01", true, false}, BoolCase{"1 ", true, false},
                                         BoolCase{"1\r", true, false}, BoolCase{"", true, false},
                                         BoolCase{nullptr, true, true}, BoolCase{nullptr, false, false}));

TEST(ConfigFile, CarriageReturnValueIsNotABoolean)
{
    std::istringstream in("flag=1\r\n");
    ConfigFile config(in);
    // The default is true, so false can only come from the stored text, which still carries the
    // carriage return of its line ending.
    EXPECT_FALSE(config.getBool("flag", true));
    EXPECT_EQ(config.getString("flag", ""), "1\r");
}

struct FloatFormatCase {
    float value;
    const char* expected;
};

class ConfigFloatFormat : public testing::TestWithParam<FloatFormatCase> {};

TEST_P(ConfigFloatFormat, SixSignificantDigits)
{
    ConfigFile config;
    config.setFloat("k", GetParam().value);
    EXPECT_EQ(config.getString("k", ""), GetParam().expected);
}

// Six digits lose precision: 1234567 is stored as 1.23457e+06, which reads back as 1234570.
INSTANTIATE_TEST_SUITE_P(Values, ConfigFloatFormat,
                         testing::Values(FloatFormatCase{0.1f, "0.1"}, FloatFormatCase{1e-7f, "1e-07"},
                                         FloatFormatCase{3.0f, "3"}, FloatFormatCase{0.5f, "0.5"},
                                         FloatFormatCase{1234567.0f, "1.23457e+06"}, FloatFormatCase{-2.5f, "-2.5"}));

TEST(ConfigFile, StoresIntegersBooleansAndVectors)
{
    ConfigFile config;
    config.setInteger("i", -12);
    config.setBool("t", true);
    config.setBool("f", false);
    config.setVector("v", 1.0f, 2.5f, -3.0f);
    // Doubles must give the same text form as floats: six significant digits, with single blanks
    // between components.
    config.setVector("d", 0.1, 1e-7, 1234567.0);
    EXPECT_EQ(config.getString("i", ""), "-12");
    EXPECT_EQ(config.getString("t", ""), "1");
    EXPECT_EQ(config.getString("f", ""), "0");
    EXPECT_EQ(config.getString("v", ""), "1 2.5 -3");
    EXPECT_EQ(config.getString("d", ""), "0.1 1e-07 1.23457e+06");
    EXPECT_TRUE(config.contains("i"));
    EXPECT_FALSE(config.contains("I"));
}

// A null text means the key is absent, as in the number cases above.
struct VectorCase {
    const char* text;
    glm::vec3 expected;
};

class ConfigVector : public testing::TestWithParam<VectorCase> {};

TEST_P(ConfigVector, ReadsUpToThreeFloats)
{
    ConfigFile config;
    if (GetParam().text)
        config.setString("k", GetParam().text);
    EXPECT_EQ(config.getVector("k", glm::vec3(7.0f, 8.0f, 9.0f)), GetParam().expected);
}

// Unlike the number getters, text that can't be read does not bring the default back: components
// that were not read are 0. "1 x 3" stops at x and gives 1, 0, 0, so the 3 is never reached. Tabs
// and carriage returns separate like blanks, and a fourth number is ignored. The default is
// returned just for an absent key.
INSTANTIATE_TEST_SUITE_P(Texts, ConfigVector,
                         testing::Values(VectorCase{"1 2 3", {1, 2, 3}}, VectorCase{"1 2", {1, 2, 0}},
                                         VectorCase{"abc", {0, 0, 0}}, VectorCase{"", {0, 0, 0}},
                                         VectorCase{"1 x 3", {1, 0, 0}}, VectorCase{" 1\t2\r3 4", {1, 2, 3}},
                                         VectorCase{"-0.5 1e2 .25", {-0.5f, 100.0f, 0.25f}},
                                         VectorCase{nullptr, {7, 8, 9}}));

TEST(ConfigFile, WritesSortedKeyValueLines)
{
    // Writing is not a copy of the input: "noise" is dropped, the two b lines become one with the
    // later value, and the empty key sorts first.
    std::istringstream in("b=2\na=1\nb=3\n=empty\nnoise\nc=x=y\n");
    ConfigFile config(in);
    std::ostringstream out;
    config.writeToStream(out);
    EXPECT_EQ(out.str(), "=empty\na=1\nb=3\nc=x=y\n");
}

// A locale whose decimal separator is a comma, as a user's locale may have.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(ConfigFile, NumbersUseClassicLocaleWhateverTheGlobalLocale)
{
    // The locale owns the facet and deletes it, so there is no delete here. The global locale is
    // changed before the store exists, since new streams pick up the global locale when they are
    // made. Under this one, 0.5 would be written as "0,5" and "0.25" would be read as 0.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    ConfigFile config;
    config.setFloat("f", 0.5f);
    config.setVector("v", 0.5f, 1.5f, 2.0f);
    config.setString("g", "0.25");
    const std::string stored = config.getString("f", "");
    const std::string vector = config.getString("v", "");
    const float read = config.getFloat("g", 0.0f);
    const glm::vec3 readVector = config.getVector("v", glm::vec3(0.0f));
    // The results are collected first and the old locale is put back before the checks, so later
    // tests and failure messages don't run with a decimal comma.
    std::locale::global(previous);
    EXPECT_EQ(stored, "0.5");
    EXPECT_EQ(vector, "0.5 1.5 2");
    EXPECT_FLOAT_EQ(read, 0.25f);
    EXPECT_EQ(readVector, glm::vec3(0.5f, 1.5f, 2.0f));
}

TEST(ConfigFile, AsConfigSourceReadsAndSets)
{
    ConfigFile config;
    // The calls go through the interface, so they check that a store can stand in wherever a
    // config source is expected.
    zkdeviceinterface::IConfigSource& source = config;
    source.setBool("vsync", true);
    EXPECT_TRUE(source.getBool("vsync", false));
    EXPECT_EQ(source.getString("absent", "dflt"), "dflt");
    EXPECT_EQ(source.getInteger("absent", 4), 4);
    EXPECT_FLOAT_EQ(source.getFloat("absent", 2.5f), 2.5f);
}

// ---- files ---------------------------------------------------------------

class ConfigFileOnDisk : public testing::Test {
protected:
    // The framework builds a new fixture for each test, so each one gets its own folder object.
    coretest::ScratchFolder scratch;
};

TEST_F(ConfigFileOnDisk, MissingFileGivesEmptyStoreAndIsNotCreatedByReading)
{
    const std::string path = scratch.file("missing");
    {
        ConfigFile config(path);
        EXPECT_TRUE(config.getValues().empty());
        EXPECT_EQ(config.path(), path);
    }
    // Checked after the block, when the destructor has run: an unchanged store must not create a
    // file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigFileOnDisk, InstanceOpenedToReadDoesNotRewriteTheFile)
{
    const std::string path = scratch.file("world.settings");
    // A rewrite would show here, as it would drop the comment, sort the keys and merge the two a
    // lines.
    const std::string original = "# comment line\nz=1\na=2\na=3\n";
    coretest::writeFile(path, original);
    {
        ConfigFile config(path);
        EXPECT_EQ(config.getString("a", ""), "3");
        config.setString("z", "1"); // same value: nothing changed
    }
    EXPECT_EQ(coretest::readFile(path), original);
}

TEST_F(ConfigFileOnDisk, ChangedInstanceSavesOnDestruction)
{
    const std::string path = scratch.file("prefs");
    coretest::writeFile(path, "b=1\n");
    {
        ConfigFile config(path);
        config.setString("a", "x");
    }
    // The old setting is kept beside the new one, since the file was loaded before the change.
    EXPECT_EQ(coretest::readFile(path), "a=x\nb=1\n");
    // The saved file can be read and written by its owner and by nobody else.
    EXPECT_EQ(coretest::permissions(path), 0600u);
}

TEST_F(ConfigFileOnDisk, WriteToFileReplacesTheFileAndLeavesNoTemporaryFiles)
{
    const std::string path = scratch.file("prefs");
    coretest::writeFile(path, "old=1\nmuch=longer contents than the new file will have\n");
    ConfigFile config(path);
    config.setString("old", "2");
    ASSERT_TRUE(config.writeToFile());
    EXPECT_EQ(coretest::readFile(path), "much=longer contents than the new file will have\nold=2\n");
    // Counts what is left in the folder: one entry means that nothing but the saved file remains.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        ++files;
    EXPECT_EQ(files, 1u);
    // Reading it back gives the same values.
    ConfigFile reread(path);
    EXPECT_EQ(reread.getValues(), config.getValues());
}

TEST_F(ConfigFileOnDisk, FailedSaveIsReportedAndKeepsValues)
{
    struct Case {
        const char* name;
        std::string path;
    };
    const std::string folderInTheWay = scratch.file("is-a-folder");
    std::filesystem::create_directory(folderInTheWay);
    // In the first case the parent folders don't exist and saving must not succeed by some other
    // route; in the second the path is already taken by a folder.
    const Case cases[] = {
        {"missing folder", scratch.file("no/such/folder/prefs")},
        {"a folder where the file should be", folderInTheWay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true, so the false checked below must come from writeToFile.
        bool saved = true;
        std::string value;
        // Capturing starts before the store is built and ends after it is destroyed, so the
        // destructor's message doesn't reach the test output.
        testing::internal::CaptureStderr();
        {
            ConfigFile config(c.path);
            config.setString("k", "v");
            saved = config.writeToFile();
            value = config.getString("k", "");
        } // the destructor tries once more, and reports again
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(saved);
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_EQ(value, "v");
    }
    // The failed save must not have replaced the folder with a file.
    EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));
}

// Keys and values from untrusted text (a world's name, a typed line) saved
// and read back by a fresh instance: each setting comes back as exactly the
// one entry that was set, or is refused whole; it never turns into other keys.
TEST_F(ConfigFileOnDisk, HostileSettingsReadBackAsOneEntryOrAreRefused)
{
    struct Case {
        const char* name;
        std::string key;
        std::string value;
        bool kept;
    };
    // 1 << 20 is 1048576 characters, to show that reading a line back does not cut it at a fixed
    // buffer size.
    const std::string longText(1u << 20, 'x');
    // A newline is refused in both parts and an equals sign in the key, because either would move
    // the split on reading. A newline in the motd value would put a second host line after the
    // real one, and the last occurrence wins. An equals sign in the value is harmless, as the
    // first one splits. The explicit lengths of the NUL rows also count the literal's closing NUL,
    // so those texts hold two.
    const Case cases[] = {
        {"newline in value", "motd", "hi\nhost=evil.example", false},
        {"value ends in newline", "motd", "hi\n", false},
        {"CRLF in value", "motd", "hi\r\nhost=evil.example", false},
        {"newline in key", "motd\nhost", "evil.example", false},
        {"equals in key", "host=evil.example", "1", false},
        {"key is only equals", "=", "x", false},
        {"lone CR in value", "motd", "hi\rhost=evil.example", true},
        {"value ends in CR", "motd", "1\r", true},
        {"CR in key", "mo\rtd", "v", true},
        {"equals in value", "motd", "a=b==c=", true},
        {"NUL in value", "motd", std::string("hi\0host=x", 10), true},
        {"NUL in key", std::string("mo\0td", 6), "v", true},
        {"empty key and value", "", "", true},
        {"very long value", "motd", longText, true},
        {"very long key", longText, "v", true},
    };
    const std::string path = scratch.file("prefs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so without this the settings saved by the previous case would
        // be loaded into the next.
        std::filesystem::remove(path);
        // The host entry is set first and must survive each case, whether the second setting is
        // stored or refused.
        Values expected = {{"host", "home.example"}};
        if (c.kept)
            expected[c.key] = c.value;
        std::ostringstream text;
        {
            ConfigFile config(path);
            config.setString("host", "home.example");
            testing::internal::CaptureStderr();
            const bool stored = config.setString(c.key, c.value);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_EQ(stored, c.kept);
            // The message must appear exactly when the setting is refused.
            EXPECT_EQ(message.find("refused") != std::string::npos, !c.kept) << message;
            EXPECT_EQ(config.getValues(), expected);
            // A refused setting must not stop the rest of the store from being saved.
            ASSERT_TRUE(config.writeToFile());
            config.writeToStream(text);
        }
        // Read by a new store after the first one is gone, so the values come from the file and
        // not from memory.
        EXPECT_EQ(ConfigFile(path).getValues(), expected);
        std::istringstream in(text.str());
        EXPECT_EQ(ConfigFile(in).getValues(), expected);
    }
}

TEST(ConfigFile, EverySetterRefusesAKeyThatCannotBeWritten)
{
    ConfigFile config;
    testing::internal::CaptureStderr();
    // Each call carries a newline or an equals sign in its key, at the start, middle or end, and
    // both the float and the double form of setVector are tried.
    config.setBool("a\nb", true);
    config.setInteger("a=b", 1);
    config.setFloat("a\n", 1.0f);
    config.setVector("\na", 1.0f, 2.0f, 3.0f);
    config.setVector("a=", 1.0, 2.0, 3.0);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(config.getValues().empty());
    // The newline is shown as a backslash and an n, so a key can't break the message into two
    // lines.
    EXPECT_NE(message.find("refused setting \"a\\nb\""), std::string::npos) << message;
}

TEST(ConfigFile, SaveWithoutPathFails)
{
    ConfigFile config;
    config.setString("k", "v");
    // Captured to keep the expected error out of the test output; the text itself is not checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.writeToFile());
    testing::internal::GetCapturedStderr();
}

} // namespace
