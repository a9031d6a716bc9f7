// The avatar list: reading the file within its limits (size, nesting,
// nodes), the definitions the manager takes from it and which kind of
// avatar object each type gets, and the errors hostile or broken files
// give. Objects here have no world (no downloads, no labels).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "objects/avatars/AvatarList.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/MD5AvatarObject.h"
#include "objects/avatars/RwxAvatarObject.h"

namespace {

using zk::AvatarListReader;
using zk::AvatarManager;

// Opens `depth` lists and closes as many, so nested(2) is "[[]]". The innermost list is empty,
// which leaves nesting as the only thing the depth cases vary.
std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Entry i is named a<i> with the model m<i>.rwx, so a name found in the manager tells the entry's
// place in the text. A count of 1 gives the key line and "  - {name: a0, model: m0.rwx}".
std::string manyDefinitions(std::size_t count)
{
    std::string text = "avatars:\n";
    for (std::size_t i = 0; i < count; ++i)
        text += "  - {name: a" + std::to_string(i) + ", model: m" + std::to_string(i) + ".rwx}\n";
    return text;
}

struct ReadCase {
    // Becomes part of the test's name in GoogleTest, so it must be unique within the suite and
    // hold no spaces or punctuation.
    const char* name;
    std::string text;
    bool ok;
    const char* errorPart; // in the message when refused
};

std::string caseName(const testing::TestParamInfo<ReadCase>& info)
{
    return info.param.name;
}

class AvatarListReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(AvatarListReadTest, ReadsOrRefusesWithAMessage)
{
    const ReadCase& c = GetParam();
    // The capture has to surround parse(), because the message is checked as printed to stderr and
    // not only as kept in result.error.
    testing::internal::CaptureStderr();
    const AvatarListReader::Result result = AvatarListReader::parse(c.text);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.ok(), c.ok) << result.error;
    if (c.ok) {
        EXPECT_TRUE(errors.empty()) << errors;
        // Accepted texts end here; their errorPart is empty and there is no message to search.
        return;
    }
    EXPECT_TRUE(result.document.IsNull());
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // scanning the rest of the message.
    EXPECT_EQ(errors.rfind("YAML parsing error: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.errorPart), std::string::npos) << errors;
    // back() on an empty string is undefined behaviour, so an empty message is turned into '\0',
    // which fails the comparison instead.
    EXPECT_EQ(errors.empty() ? '\0' : errors.back(), '\n');
}

// Limits are tested in pairs one step apart. kMaxBytes spaces are an empty document and pass, one
// space more is refused; nesting of kMaxDepth passes, one list more is refused. When a limit's
// meaning changes, for example from "up to" to "below", both halves of its pair must move.
INSTANTIATE_TEST_SUITE_P(
    Files, AvatarListReadTest,
    testing::Values(ReadCase{"Valid", "avatars:\n  - name: Andy\n    model: andy.rwx\n", true, ""},
                    ReadCase{"Empty", "", true, ""},
                    ReadCase{"BrokenSyntax", "avatars: [\n  - name: x\n", false, "yaml-cpp"},
                    ReadCase{"ValueInValue", "avatars:\n  - name: a: b\n", false, "yaml-cpp"},
                    ReadCase{"LimitSize", std::string(AvatarListReader::kMaxBytes, ' '), true, ""},
                    ReadCase{"TooLarge", std::string(AvatarListReader::kMaxBytes + 1, ' '), false, "larger than"},
                    ReadCase{"DepthAtLimit", nested(AvatarListReader::kMaxDepth), true, ""},
                    ReadCase{"TooDeepFlow", nested(AvatarListReader::kMaxDepth + 1), false, "nested deeper"},
                    // Deep enough to overflow the stack were the parser let descend.
                    ReadCase{"VeryDeepFlow", nested(100000), false, "nested deeper"},
                    ReadCase{"VeryDeepBlock",
                             [] {
                                 // Each "- " opens a list inside the one before.
                                 std::string text;
                                 // The text has 200,000 bytes before the "x". It has to fit within
                                 // kMaxBytes, or the size limit could answer in place of the
                                 // expected "nested deeper".
                                 for (int i = 0; i < 100000; ++i)
                                     text += "- ";
                                 return text + "x\n";
                             }(),
                             false, "nested deeper"},
                    ReadCase{"TooManyNodes",
                             "[" +
                                 [] {
                                     std::string items;
                                     // The `<=` is deliberate: it gives kMaxNodes + 1 scalars, so
                                     // the items alone pass the limit whether or not the enclosing
                                     // list is counted. The comma after the last item is valid in
                                     // a YAML flow list.
                                     for (std::size_t i = 0; i <= AvatarListReader::kMaxNodes; ++i)
                                         items += "0,";
                                     return items;
                                 }() +
                                 "]",
                             false, "nodes"},
                    // Aliases share their node: a list of references stays small.
                    ReadCase{"Aliases", "base: &b {model: a.rwx}\navatars: [*b, *b, *b]\n", true, ""}),
    caseName);

TEST(AvatarListFile, LargerFileIsRefusedUnread)
{
    const std::string path = testing::TempDir() + "/avatars-large.yaml";
    {
        // The inner scope closes the stream, which flushes the text to disk before readFile opens
        // the same path.
        std::ofstream file(path);
        // The text is a valid definition followed by one long comment, so nothing but its size can
        // be the reason for the refusal. The '#' run alone fills kMaxBytes, and the definition
        // takes the file over it.
        file << manyDefinitions(1) << std::string(AvatarListReader::kMaxBytes, '#') << "\n";
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AvatarListReader::readFile(path).ok());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than"), std::string::npos);
    // This path was never created: a file that can't be opened must also come back as a failed
    // result, not as an empty list.
    EXPECT_FALSE(AvatarListReader::readFile(path + ".missing").ok());
    std::remove(path.c_str());
}

// --- definitions ------------------------------------------------------------

// Which kind of object an avatar of a type gets, and its model.
std::string kindOf(const std::shared_ptr<zkobjects::AvatarObject>& object)
{
    // "plain" means neither of the two derived classes. The object must not be null, since its
    // model is read right after.
    const char* kind = dynamic_cast<zkobjects::MD5AvatarObject*>(object.get())   ? "md5"
                       : dynamic_cast<zkobjects::RwxAvatarObject*>(object.get()) ? "rwx"
                                                                                 : "plain";
    // The space stays even when the model is empty, which is why cases without a model expect
    // "plain " with a trailing blank.
    return std::string(kind) + " " + object->model();
}

struct ListCase {
    const char* name;
    std::string text;
    std::vector<std::string> names; // getAvatarList()
    // May be longer than names: "Two" lists three kinds for two definitions, so type 2 checks the
    // fallback to the first. With no names at all, the single kind checks the default avatar.
    std::vector<std::string> kinds; // types 0, 1, ... as kindOf gives them
    // Expected from loadAvatarList on a text that parsed well, so it is separate from a refusal by
    // the reader.
    bool yamlError;
};

std::string listName(const testing::TestParamInfo<ListCase>& info)
{
    return info.param.name;
}

class AvatarDefinitionsTest : public testing::TestWithParam<ListCase> {};

TEST_P(AvatarDefinitionsTest, TypesTakeTheirDefinitions)
{
    const ListCase& c = GetParam();
    AvatarManager manager(nullptr);
    testing::internal::CaptureStderr();
    // Parsing and loading share one capture, so output from either one counts in the check below.
    const AvatarListReader::Result read = AvatarListReader::parseQuietly(c.text);
    ASSERT_TRUE(read.ok()) << read.error;
    manager.loadAvatarList(read.document);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("YAML parsing error: ", 0) == 0, c.yamlError) << errors;
    EXPECT_EQ(manager.getAvatarList(), c.names);
    for (std::size_t type = 0; type < c.kinds.size(); ++type)
        EXPECT_EQ(kindOf(manager.createAvatarObject(1, "Bob", static_cast<unsigned>(type))), c.kinds[type])
            << "type " << type;
}

// One definition for each special model ending: type 0 gives an RWX avatar and type 1 an MD5 one,
// so a wrong index shows up as a wrong kind.
const std::string kTwo = "avatars:\n"
                         "  - {name: Andy, model: andy.rwx}\n"
                         "  - {name: Bea, model: bea.md5mesh}\n";

// The cases fix the fallbacks. A missing name, or one of 300 characters, is replaced by the model;
// a missing model stays empty and does not become the default avatar. Endings are matched with
// case, so BIG.MD5MESH is plain. In ScalarSkipped the third entry becomes type 0, while in
// WrongTypes the unusable map still occupies type 0 and pushes "7" to type 1.
INSTANTIATE_TEST_SUITE_P(
    Lists, AvatarDefinitionsTest,
    testing::Values(
        ListCase{"Two", kTwo, {"Andy", "Bea"}, {"rwx andy.rwx", "md5 bea.md5mesh", "rwx andy.rwx"}, false},
        ListCase{"NoAvatarsKey", "other: [1]\n", {}, {"plain ../avatars/cy.rwx"}, false},
        ListCase{"NotAMap", "- a\n- b\n", {}, {"plain ../avatars/cy.rwx"}, false},
        ListCase{"AvatarsScalar", "avatars: 5\n", {}, {"plain ../avatars/cy.rwx"}, false},
        ListCase{"AvatarsMap", "avatars: {name: x, model: y.rwx}\n", {}, {"plain ../avatars/cy.rwx"}, true},
        ListCase{"MissingName", "avatars:\n  - model: cube.obj\n", {"cube.obj"}, {"plain cube.obj"}, false},
        ListCase{"MissingModel", "avatars:\n  - name: Nobody\n", {"Nobody"}, {"plain "}, false},
        ListCase{"CapitalEnding", "avatars:\n  - model: BIG.MD5MESH\n", {"BIG.MD5MESH"}, {"plain BIG.MD5MESH"}, false},
        // Scalars and lists among the definitions take no type number.
        ListCase{"ScalarSkipped",
                 "avatars:\n  - just text\n  - [a, b]\n  - {name: Cy, model: cy.rwx}\n",
                 {"Cy"},
                 {"rwx cy.rwx"},
                 false},
        // Values of the wrong kind read as missing.
        ListCase{"WrongTypes",
                 "avatars:\n  - {name: [x], model: {a: b}}\n  - {name: 7, model: 7.rwx}\n",
                 {"", "7"},
                 {"plain ", "rwx 7.rwx"},
                 false},
        ListCase{"NameTooLong",
                 "avatars:\n  - {name: " + std::string(300, 'n') + ", model: m.rwx}\n",
                 {"m.rwx"},
                 {"rwx m.rwx"},
                 false}),
    listName);

TEST(AvatarDefinitions, HugeListKeepsTheFirstDefinitions)
{
    AvatarManager manager(nullptr);
    // The text must stay within the reader's own size and node limits, or the assertion below
    // fails before the manager's limit is reached.
    const AvatarListReader::Result read = AvatarListReader::parseQuietly(
        manyDefinitions(AvatarManager::kMaxDefinitions + 50));
    ASSERT_TRUE(read.ok()) << read.error;
    testing::internal::CaptureStderr();
    manager.loadAvatarList(read.document);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("YAML parsing error: more than"), std::string::npos);
    const std::vector<std::string> names = manager.getAvatarList();
    ASSERT_EQ(names.size(), AvatarManager::kMaxDefinitions);
    // Shows which end is cut: with a limit of 4, the 54 entries would leave a0 to a3, and a3 would
    // be last.
    EXPECT_EQ(names.back(), "a" + std::to_string(AvatarManager::kMaxDefinitions - 1));
}

TEST(AvatarDefinitions, NegativeAndUnknownTypesTakeTheFirst)
{
    AvatarManager manager(nullptr);
    manager.loadAvatarList(AvatarListReader::parseQuietly(kTwo).document);
    EXPECT_EQ(kindOf(manager.createAvatarObject(1, "x", 5)), "rwx andy.rwx");
    // A negative type becomes a huge unsigned number, 4294967295 for 32 bits, and so takes the
    // same path as any type past the end.
    EXPECT_EQ(kindOf(manager.createAvatarObject(1, "x", static_cast<unsigned>(-1))), "rwx andy.rwx");
    // A list that fails later empties to the default avatar.
    manager.loadAvatarList(YAML::Node());
    // Type 1 was bea.md5mesh under kTwo, so the default model here proves that loading replaces
    // the old definitions and doesn't add to them.
    EXPECT_EQ(kindOf(manager.createAvatarObject(1, "x", 1)), "plain ../avatars/cy.rwx");
}

TEST(AvatarDefinitions, ObjectsAreNotSolidAndNamed)
{
    AvatarManager manager(nullptr);
    // No list has been loaded, so this also covers a manager that creates avatars before its first
    // list arrives.
    const auto object = manager.createAvatarObject(3, "Dora", 0);
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    EXPECT_EQ(data.action, "create solid no");
    EXPECT_EQ(data.description, "Dora");
    EXPECT_EQ(object->sessionId(), 3);
    EXPECT_EQ(object->avatarName(), "Dora");
}

} // namespace
