#include "foundation/Settings.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>
#include <vector>

namespace {

using zk::util::Settings;

// Records every call of the listeners it registers, with what get() saw.
class SettingsListeners : public testing::Test {
protected:
    struct Call {
        int listener;
        std::string key;
        bool present;
        bool operator==(const Call&) const = default;
    };

    void addRecorder(int id)
    {
        settings.addOnSettingChanged([this, id](Settings& s, const std::string& key) {
            std::string value;
            calls.push_back({id, key, s.get(key, &value)});
        });
    }

    Settings settings;
    std::vector<Call> calls;
};

TEST_F(SettingsListeners, SetNotifiesEveryListenerInOrderEvenWithoutChange)
{
    addRecorder(1);
    addRecorder(2);
    settings.set("fog", "1");
    settings.set("fog", "1");
    const std::vector<Call> expected{{1, "fog", true}, {2, "fog", true}, {1, "fog", true}, {2, "fog", true}};
    EXPECT_EQ(calls, expected);
}

TEST_F(SettingsListeners, SingleKeyListenerHearsOnlyItsKey)
{
    std::vector<std::string> heard;
    settings.addOnSettingChanged("fog", [&](Settings&, const std::string& key) { heard.push_back(key); });
    settings.set("sky", "1");
    settings.set("Fog", "1");
    settings.set("fog", "2");
    EXPECT_EQ(heard, (std::vector<std::string>{"fog"}));
}

TEST_F(SettingsListeners, KeyListListenerIsCalledOncePerChangeOfAnyListedKey)
{
    int calls = 0;
    settings.addOnSettingChanged(std::vector<std::string>{"a", "b", "a"}, [&] { ++calls; });
    settings.set("a", "1");
    settings.set("b", "1");
    settings.set("c", "1");
    EXPECT_EQ(calls, 2);
}

TEST_F(SettingsListeners, ClearNotifiesPerKeyInKeyOrderWithKeysAbsent)
{
    settings.set("c", "3");
    settings.set("a", "1");
    settings.set("b", "2");
    for (int id = 1; id <= 3; ++id)
        addRecorder(id);
    settings.clear();
    std::vector<Call> expected;
    for (const char* key : {"a", "b", "c"})
        for (int id = 1; id <= 3; ++id)
            expected.push_back({id, key, false});
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(settings.getAll().empty());
}

TEST_F(SettingsListeners, ClearOfEmptyMapCallsNoListener)
{
    addRecorder(1);
    settings.clear();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SettingsListeners, ListenerMayRegisterAnotherListener)
{
    int inner = 0;
    bool registered = false;
    settings.addOnSettingChanged([&](Settings& s, const std::string&) {
        if (!registered) {
            registered = true;
            for (int i = 0; i < 20; ++i) // forces the listener list to grow
                s.addOnSettingChanged([&](Settings&, const std::string&) { ++inner; });
        }
    });
    settings.set("a", "1");
    EXPECT_EQ(inner, 0); // new listeners hear only later changes
    settings.set("a", "2");
    EXPECT_EQ(inner, 20);
}

TEST(Settings, GetOfAbsentKeyLeavesOutputAlone)
{
    Settings settings;
    std::string out = "unchanged";
    EXPECT_FALSE(settings.get("missing", &out));
    EXPECT_EQ(out, "unchanged");
    settings.set("k", "v");
    EXPECT_TRUE(settings.get("k", &out));
    EXPECT_EQ(out, "v");
    EXPECT_EQ(settings.getAll().size(), 1u);
}

TEST(Settings, TypedGetUsesTheConverters)
{
    Settings settings;
    settings.set("one", "1");
    settings.set("zero", "0");
    settings.set("true", "true");
    settings.set("int", "12abc");
    settings.set("neg", " -4");
    settings.set("bad", "x1");
    settings.set("float", "0.25");
    settings.set("vec2", "1 2");
    settings.set("vec3", "1 2 3");
    settings.set("vec4", "1 2 3 4");

    EXPECT_TRUE(settings.get<bool>("one", false));
    EXPECT_FALSE(settings.get<bool>("zero", true));
    EXPECT_TRUE(settings.get<bool>("true", true)); // not a boolean: default
    EXPECT_FALSE(settings.get<bool>("true", false));
    EXPECT_TRUE(settings.get<bool>("absent", true));
    EXPECT_EQ(settings.get<int>("int", 0), 12);
    EXPECT_EQ(settings.get<int>("neg", 0), -4);
    EXPECT_EQ(settings.get<int>("bad", 7), 7);
    EXPECT_EQ(settings.get<unsigned int>("int", 0u), 12u);
    EXPECT_FLOAT_EQ(settings.get<float>("float", 0.0f), 0.25f);
    EXPECT_DOUBLE_EQ(settings.get<double>("float", 0.0), 0.25);
    EXPECT_EQ(settings.get<std::string>("vec2", ""), "1 2");
    EXPECT_EQ(settings.get<glm::vec2>("vec2", glm::vec2(9.0f)), glm::vec2(1, 2));
    EXPECT_EQ(settings.get<glm::vec3>("vec2", glm::vec3(9.0f)), glm::vec3(9.0f)); // too few: default
    EXPECT_EQ(settings.get<glm::vec3>("vec3", glm::vec3(9.0f)), glm::vec3(1, 2, 3));
    EXPECT_EQ(settings.get<glm::vec4>("vec4", glm::vec4(9.0f)), glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(settings.get<glm::vec4>("vec3", glm::vec4(9.0f)), glm::vec4(9.0f));
}

struct BoolCase {
    const char* text;
    bool ok;
    bool value;
};

class BoolConverter : public testing::TestWithParam<BoolCase> {};

TEST_P(BoolConverter, AcceptsOnlyOneAndZero)
{
    bool out = !GetParam().value;
    const bool untouched = out;
    const bool ok = zk::util::settingconverters::Converter<bool>::decode(GetParam().text, out);
    EXPECT_EQ(ok, GetParam().ok);
    EXPECT_EQ(out, ok ? GetParam().value : untouched);
}

INSTANTIATE_TEST_SUITE_P(Texts, BoolConverter,
                         testing::Values(BoolCase{"1", true, true}, BoolCase{"0", true, false},
                                         BoolCase{"true", false, false}, BoolCase{"", false, false},
                                         BoolCase{" 1", false, false}, BoolCase{"10", false, false}));

struct NumberCase {
    const char* text;
    bool ok;
    double value;
};

class StreamConverter : public testing::TestWithParam<NumberCase> {};

TEST_P(StreamConverter, ReadsDoubleInClassicLocale)
{
    double out = -123.0;
    const bool ok = zk::util::settingconverters::StdStreamConverter<double>::decode(GetParam().text, out);
    EXPECT_EQ(ok, GetParam().ok);
    EXPECT_DOUBLE_EQ(out, ok ? GetParam().value : -123.0);
}

INSTANTIATE_TEST_SUITE_P(Texts, StreamConverter,
                         testing::Values(NumberCase{"1.5", true, 1.5}, NumberCase{"  2.5xyz", true, 2.5},
                                         NumberCase{"x", false, 0}, NumberCase{"", false, 0},
                                         NumberCase{"1e400", false, 0}, NumberCase{"-0.125", true, -0.125}));

} // namespace
