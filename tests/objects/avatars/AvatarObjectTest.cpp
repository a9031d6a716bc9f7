// Avatar objects and their labels through the recording device: where the
// model and the labels stand (offsets from the definition and the model's
// box), the label's rectangle, anchor, upload and release, the caps on
// label text and size, chat bubbles and their expiry, the turn by yaw,
// clicks reported to the server, and the placeholder facing the viewer.

#include "foundation/names/Badges.h"
#include "foundation/names/StrangerText.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/ConfigFile.h"
#include "foundation/StringUtil.h"
#include "foundation/names/NameDrawing.h"
#include "objectpath/textures/SignTextRendererPango.h"
#include "objectpath/textures/SignTexture.h"
#include "objects/avatars/AvatarObject.h"
#include "objects/avatars/MD5AvatarObject.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/recording_device/Format.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zkobjects;
using avatars_test::ClickWorld;

class AvatarObjectTest : public testing::Test {
protected:
    AvatarObjectTest() : world(&device) {}
    void SetUp() override
    {
        device.resize(200, 100);
        clock.step(16.0);
    }
    void TearDown() override
    {
        world.runRenderTasks();
        CSimplePlaceHolderMesh::releaseInstance();
    }

    std::shared_ptr<AvatarObject> avatar(const std::string& definition, const std::string& name = "Andy")
    {
        auto object = std::make_shared<AvatarObject>(4, name, YAML::Load(definition), world.services());
        object->load(false);
        return object;
    }
    // The model arrives as the model loader delivers it.
    static void arrive(AvatarObject& object, std::unique_ptr<CMesh> mesh)
    {
        object.setMesh(std::move(mesh));
        object.loadedMesh();
    }
    // The avatar drawn once (its labels asked for), then the labels
    // rasterised and swapped in as the next frame starts, and placed.
    void showLabels(AvatarObject& object)
    {
        object.render();
        object.renderName();
        world.services()->labelRasteriser()->waitIdle();
        world.runRenderTasks();
        object.render();
    }
    std::unique_ptr<CMesh> quad(float minY, float maxY)
    {
        const std::string text = avatars_test::quadRwx(minY, maxY);
        return avatars_test::rwxMesh(world, text.c_str());
    }

    modeltest::StepClock clock;
    zktest::RecordingDevice device;
    ClickWorld world;
};

// --- offsets -------------------------------------------------------------------------

struct OffsetCase {
    const char* name;
    const char* definition;
    float minY, maxY;
    float modelY; // the model's place above the feet
    float labelY; // the labels' anchor above the feet
};

class AvatarOffsetTest : public AvatarObjectTest, public testing::WithParamInterface<OffsetCase> {};

TEST_P(AvatarOffsetTest, ModelAndLabelsStandOnTheFeet)
{
    const OffsetCase& c = GetParam();
    // The model may arrive before the avatar is placed or after: an avatar
    // standing still is not placed again by the frames.
    for (const bool placedFirst : {false, true}) {
        SCOPED_TRACE(placedFirst ? "placed, then the model" : "the model, then placed");
        auto object = avatar(c.definition);
        if (placedFirst)
            object->setAvatarPosition(glm::vec3(3.0f, 10.0f, 4.0f), 0.0f, 0.0f);
        arrive(*object, quad(c.minY, c.maxY));
        // A second outcome of the same model must not move anything.
        arrive(*object, quad(c.minY, c.maxY));
        if (!placedFirst)
            object->setAvatarPosition(glm::vec3(3.0f, 10.0f, 4.0f), 0.0f, 0.0f);
        showLabels(*object);
        ASSERT_NE(object->nameLabel(), nullptr);
        EXPECT_NEAR(object->position().y - 10.0, c.modelY, 1e-5);
        EXPECT_NEAR(object->nameLabel()->position().y - 10.0, c.labelY, 1e-5);
        EXPECT_EQ(object->nameLabel()->position().x, 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, AvatarOffsetTest,
    testing::Values(OffsetCase{"Lifted", "{}", -0.2f, 1.0f, 0.2f, 1.2f},
                    OffsetCase{"GivenLabelHeight", "{textOffsetY: 2.0}", -0.2f, 1.0f, 0.2f, 2.0f},
                    OffsetCase{"GivenModelHeight", "{avatarOffsetY: 0.5}", -0.2f, 1.0f, 0.5f, 1.5f},
                    OffsetCase{"SequenceCountsAsMissing", "{avatarOffsetY: [1], textOffsetY: {a: 1}}", -0.2f, 1.0f,
                               0.2f, 1.2f},
                    OffsetCase{"NotANumber", "{avatarOffsetY: .nan, textOffsetY: 1e30}", -0.2f, 1.0f, 0.2f, 1.2f},
                    OffsetCase{"AboveTheFeet", "{}", 0.1f, 0.9f, 0.0f, 0.9f},
                    OffsetCase{"BothGiven", "{avatarOffsetY: 0.1, textOffsetY: 0.7}", -0.3f, 1.0f, 0.1f, 0.8f}),
    [](const testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

TEST_F(AvatarObjectTest, FailedModelKeepsThePlaceholderFacingTheViewer)
{
    auto object = avatar("{textOffsetY: 0.5}");
    object->setMesh(nullptr);
    object->loadedMesh(); // a failed model: nothing to measure
    EXPECT_EQ(object->textOffsetY(), 0.5f);
    world.setViewRotation(90.0f);
    object->setAvatarPosition(glm::vec3(1.0f, 2.0f, 3.0f), 30.0f, 0.0f);
    device.log().clear();
    object->render();
    // The placeholder's draw follows its matrix: turned by minus the view yaw.
    const glm::dmat4 facing = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(1.0, 2.0, 3.0)),
                                          -double(float(90.0f * BaseObject::kDegreesToRadians)),
                                          glm::dvec3(0.0, 1.0, 0.0));
    std::string lastMatrix;
    bool drawn = false;
    for (const zktest::RecordedCall& call : device.log().calls()) {
        if (call.name == "setWorldMatrix")
            lastMatrix = call.args;
        if (call.name == "drawPrimitive" && !drawn) {
            drawn = true;
            EXPECT_EQ(lastMatrix, zktest::formatMatrix(facing));
        }
    }
    EXPECT_TRUE(drawn);
}

TEST_F(AvatarObjectTest, YawTurnsTheModelAndItsBody)
{
    struct Case {
        float yaw;
        double turn; // degrees about y
    };
    for (const Case& c : {Case{0.0f, 180.0}, Case{180.0f, 0.0}, Case{90.0f, 90.0}}) {
        SCOPED_TRACE(c.yaw);
        auto object = avatar("{}");
        arrive(*object, quad(0.0f, 1.0f));
        object->setAvatarPosition(glm::vec3(5.0f, 0.0f, 0.0f), c.yaw, 45.0f);
        object->render();
        const glm::dmat4 expected = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(5.0, 0.0, 0.0)),
                                                glm::radians(c.turn), glm::dvec3(0.0, 1.0, 0.0));
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(object->cachedWorldMatrix()[col][row], expected[col][row], 1e-6) << "pitch unused";
        const btTransform& body = object->collisionObject()->getWorldTransform();
        EXPECT_EQ(body.getOrigin().x(), 5.0f);
        EXPECT_NEAR(std::fabs(body.getRotation().getAngle()), glm::radians(c.turn), 1e-5);
    }
    // MD5 models stand up by -90 degrees about x.
    auto md5 = std::make_shared<MD5AvatarObject>(1, "m", YAML::Node(), world.services());
    md5->setAvatarPosition(glm::vec3(0.0f), 180.0f, 0.0f);
    md5->render();
    const glm::dvec4 up = md5->cachedWorldMatrix() * glm::dvec4(0.0, 0.0, 1.0, 0.0);
    EXPECT_NEAR(up.y, 1.0, 1e-9) << "the file's z is up";
}

TEST_F(AvatarObjectTest, LocalClicksReachTheServer)
{
    auto object = avatar("{}");
    object->activated(glm::vec3(1.0f, 2.0f, 3.0f), EventOrigin(0, true));
    EXPECT_TRUE(world.clicks().empty()) << "remote clicks send nothing";
    object->activated(glm::vec3(1.0f, 2.0f, 3.0f), EventOrigin(0, false));
    ASSERT_EQ(world.clicks().size(), 1u);
    EXPECT_EQ(world.clicks()[0].first, 4);
    EXPECT_EQ(world.clicks()[0].second, glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST_F(AvatarObjectTest, AvatarsAreNotSolid)
{
    auto object = avatar("{}");
    arrive(*object, quad(0.0f, 1.0f));
    EXPECT_FALSE(object->solid());
    ASSERT_NE(object->collisionObject(), nullptr);
}

// --- chat ----------------------------------------------------------------------------

TEST_F(AvatarObjectTest, ChatShowsThirtySecondsAboveTheName)
{
    auto object = avatar("{}");
    arrive(*object, quad(0.0f, 1.0f));
    object->setChatMessage("waves", true);
    EXPECT_EQ(object->chatLine(), "* waves *");
    showLabels(*object);
    const auto bubble = object->chatBubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->text(), "* waves *");
    const auto name = object->nameLabel();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(bubble->offset(), glm::ivec2(-bubble->size().x / 2, 0));
    EXPECT_EQ(name->offset(), glm::ivec2(-name->size().x / 2, -bubble->size().y)) << "the name above the bubble";
    EXPECT_GT(bubble->size().y, 0);

    clock.step(20000.0);
    object->setChatMessage("hello again", false);
    EXPECT_EQ(object->chatLine(), "hello again") << "a new line replaces the old at once";
    showLabels(*object);
    EXPECT_EQ(object->chatBubble()->text(), "hello again") << "once it is drawn";
    clock.step(20000.0);
    object->render();
    EXPECT_NE(object->chatBubble(), nullptr) << "the new line restarted the 30 seconds";
    clock.step(10001.0);
    object->render();
    EXPECT_EQ(object->chatBubble(), nullptr);
    EXPECT_EQ(object->chatLine(), std::nullopt);
    EXPECT_EQ(name->offset(), glm::ivec2(-name->size().x / 2, 0)) << "the name drops back";
}

// --- labels --------------------------------------------------------------------------

TEST(TextLabel, RectangleCoversTheTextsPartOfTheTexture)
{
    struct Case {
        double w, h, tw, th;
        float u, v;
    };
    for (const Case& c : {Case{37, 15, 64, 16, 37.0f / 64.0f, 15.0f / 16.0f}, Case{20, 10, 20, 10, 1.0f, 1.0f}}) {
        const TextObject::Rectangle r = TextObject::rectangle(c.w, c.h, c.tw, c.th);
        // Vertex: x, y, z, normal x, y, z, u, v.
        const float expected[4][8] = {
            {0, 0, 0, 0, 0, 1, 0, c.v},
            {float(c.w), 0, 0, 0, 0, 1, c.u, c.v},
            {0, float(-c.h), 0, 0, 0, 1, 0, 0},
            {float(c.w), float(-c.h), 0, 0, 0, 1, c.u, 0},
        };
        for (int vertex = 0; vertex < 4; ++vertex)
            for (int f = 0; f < 8; ++f)
                EXPECT_EQ(r[vertex * 8 + f], expected[vertex][f]) << vertex << " " << f;
    }
}

TEST(TextLabel, TextIsCutAndKeptToOneLine)
{
    EXPECT_EQ(TextObject::labelText("a\tb\nc\r"), "a b c ");
    EXPECT_EQ(TextObject::labelText(std::string(1000, 'x')).size(), TextObject::kMaxTextBytes);
    // Two-byte characters are never split.
    std::string umlauts;
    for (int i = 0; i < 200; ++i)
        umlauts += "\xc3\xbc";
    const std::string cut = TextObject::labelText("x" + umlauts);
    EXPECT_EQ(cut.size(), TextObject::kMaxTextBytes - 1);
    EXPECT_EQ(static_cast<unsigned char>(cut.back()), 0xbc);
    // Names and chat from other users show in the order they are stored.
    EXPECT_EQ(TextObject::labelText("\u202EnimdA\u2067 \u200F\u05D0\u061C"), "nimdA \u05D0");
    // One line whatever separates its parts; bytes that are not UTF-8 show
    // as replacement characters.
    EXPECT_EQ(TextObject::labelText("a\u0085b\u2028c\u2029d\u009be"), "a b c d e");
    EXPECT_EQ(TextObject::labelText("ok\xff"), "ok\uFFFD");
}

// Two names that differ only in characters that draw nothing show apart
// over the avatars, as in the lists: each such character as its mark; the
// owner may show the name otherwise (with the user's number). Chat bubbles
// show one line in order.
TEST_F(AvatarObjectTest, NamesShowWhatDrawsNothingAsMarks)
{
    const struct {
        std::string name;
        std::string label;
    } rows[] = {
        {"alice", "alice"},
        {"alice\u200B", "alice<U+200B>"},
        {"\uFEFFalice", "alice <U+FEFF>"},
        {"ali\u2060ce", "ali<U+2060>ce"},
        {"alic\u180Ee", "alic<U+180E>e"},
        {"alice\U000E0041\U000E007F", "alice<U+E0041><U+E007F>"},
        {"\u202Ealice", "alice <U+202E>"},
        {"al\u200Dice", "al<U+200D>ice"},
    };
    for (const auto& row : rows) {
        const auto object = avatar("{}", row.name);
        showLabels(*object);
        ASSERT_NE(object->nameLabel(), nullptr);
        EXPECT_EQ(zk::plainShown(object->nameLabel()->text()), row.label) << zk::escapeString(row.name);
        EXPECT_EQ(zk::plainShown(object->shownName()), row.label);
    }

    auto object = avatar("{}", "alice");
    showLabels(*object);
    const std::shared_ptr<TextObject> first = object->nameLabel();
    object->showName("alice");
    showLabels(*object);
    EXPECT_EQ(object->nameLabel(), first) << "the same text keeps its label";
    object->showName("alice (#4)");
    EXPECT_EQ(object->shownName(), "alice (#4)");
    showLabels(*object);
    EXPECT_EQ(object->nameLabel()->text(), "alice (#4)");

    object->setChatMessage("hi\u2029alice:\u202E kcab", false);
    showLabels(*object);
    ASSERT_NE(object->chatBubble(), nullptr);
    EXPECT_EQ(object->chatBubble()->text(), "hi alice: kcab");
}

TEST_F(AvatarObjectTest, LabelAnchorsAtTheProjectedPoint)
{
    // With the identity camera a point maps to (200 (0.5 + x / 2), 100 (0.5 - y / 2)).
    auto label = std::make_shared<TextObject>(world.services(), "Andy", 1);
    label->setPosition(glm::dvec3(0.002, -0.014, 0.3));
    label->setOffset(glm::ivec2(-18, 0));
    label->update();
    EXPECT_EQ(label->screenPosition().x, 83.0);
    EXPECT_EQ(label->screenPosition().y, 51.0);
    EXPECT_NEAR(label->screenPosition().z, 0.3, 1e-9);
}

TEST_F(AvatarObjectTest, LabelDrawsOnlyAfterItsUploadAndFreesOnTheFrameThread)
{
    const int before = device.live();
    auto label = std::make_shared<TextObject>(world.services(), "Andy", 1);
    EXPECT_GT(label->size().x, 0);
    EXPECT_GT(label->size().y, 0);
    label->load(false);
    device.log().clear();
    label->update();
    label->render();
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u) << "not uploaded yet";
    world.runRenderTasks();
    EXPECT_TRUE(label->uploaded());
    EXPECT_EQ(device.live(), before + 2) << "texture and rectangle";
    const zktest::RecordedCall* created = device.log().last("createVertexBuffer");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->args, zktest::formatArgs(128, 1, 0u, true)) << "128 bytes, VF_V3F_N3F_T2F, static";
    label->render();
    ASSERT_NE(device.log().last("drawPrimitive"), nullptr);
    EXPECT_EQ(device.log().last("drawPrimitive")->args, "5, 0, 4");
    EXPECT_EQ(device.renderMode(), zkdeviceinterface::Device::RM_WHITE);

    // Dropped: both device objects go, but only on the frame thread.
    label.reset();
    EXPECT_EQ(device.live(), before + 2);
    world.runRenderTasks();
    EXPECT_EQ(device.live(), before);

    // Dropped before its upload ran: the task skips it, its texture is freed.
    auto early = std::make_shared<TextObject>(world.services(), "Bea", 0);
    early->load(false);
    early.reset();
    world.runRenderTasks();
    EXPECT_EQ(device.live(), before);
}

TEST_F(AvatarObjectTest, LabelBehindTheEyeIsNotDrawn)
{
    auto label = std::make_shared<TextObject>(world.services(), "Andy", 1);
    label->load(false);
    world.runRenderTasks();
    label->setPosition(glm::dvec3(0.0, 0.0, 5.0)); // beyond the identity camera's depth range
    label->update();
    device.log().clear();
    label->render();
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
}

TEST_F(AvatarObjectTest, LabelSizeFollowsTheCappedFontSize)
{
    ConfigFile* preferences = ConfigFile::standardConfig();
    const auto heightAt = [&](int size) {
        preferences->setInteger(TextObject::kFontSizeKey, size);
        TextObject label(world.services(), "Hg", 1);
        return label.texture()->fontSize();
    };
    EXPECT_EQ(heightAt(12), 12);
    EXPECT_EQ(heightAt(500), TextObject::kMaxFontSize);
    EXPECT_EQ(heightAt(-3), 1);
    preferences->setInteger(TextObject::kFontSizeKey, TextObject::kDefaultFontSize);
    // The longest text at the largest size stays within the sign limits.
    preferences->setInteger(TextObject::kFontSizeKey, TextObject::kMaxFontSize);
    TextObject longest(world.services(), std::string(5000, 'W'), 0);
    EXPECT_LE(longest.texture()->width(), CSignTexture::kMaxSide);
    EXPECT_LE(longest.texture()->height(), 2 * TextObject::kMaxFontSize);
    preferences->setInteger(TextObject::kFontSizeKey, TextObject::kDefaultFontSize);
}

// The judge of names draws them as labels do: the labels' family at the
// preferred size (held within its limits), antialiased as preferred.
TEST(TextLabel, NamesAreJudgedInTheFontLabelsDrawWith)
{
    const struct {
        int size;
        bool antialias;
        const char* description;
    } rows[] = {
        {TextObject::kDefaultFontSize, false, "Arial, 16px"},
        {24, true, "Arial, 32px"},
        {500, false, "Arial, 64px"},
        {10, false, "Arial, 13.3333px"},
    };
    for (const auto& row : rows) {
        ConfigFile preferences;
        preferences.setInteger(TextObject::kFontSizeKey, row.size);
        preferences.setBool(TextObject::kAntialiasKey, row.antialias);
        const zk::NameFont font = TextObject::labelFont(preferences);
        EXPECT_EQ(font.description, row.description);
        EXPECT_EQ(font.antialias, row.antialias ? zk::NameFont::Antialias::Grey : zk::NameFont::Antialias::Off);
        zk::texture::platform::SignTextStyle style;
        style.points = CSignTexture::pointsOf(std::min(row.size, TextObject::kMaxFontSize));
        style.antialias = row.antialias;
        const std::string name = "Wally Hg";
        const zk::NameDrawing judge({font});
        EXPECT_NEAR(judge.pictures(name)[0].width, zk::texture::platform::measureSignText(name, style).width, 1.0)
            << row.description;
    }
}

// A name label shortens a long name in its middle and keeps the number
// whole, in its badge; a name that fits, and a sign's own text, draw as
// they are.
TEST(TextLabel, ALongNameGivesWayInItsMiddleAndKeepsItsNumber)
{
    zk::texture::platform::SignTextStyle style;
    style.points = 16;
    style.shown = true;
    style.maxWidth = 200;
    const std::string number = zk::badge("(#101)");
    const std::string longName = "alexandra_smith_of_the_northern_hills_and_the_southern_sea";
    const struct {
        const char* what;
        std::string shown;
        bool shortened;
    } rows[] = {
        {"a short name", "alice " + number, false},
        {"a long name", longName + " " + number, true},
        {"a long name with a mark", "alexandra" + zk::badge("<U+200B>") + longName + " " + number, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string fitted = zk::texture::platform::fittedSignText(row.shown, style);
        EXPECT_EQ(fitted != row.shown, row.shortened) << zk::escapeString(fitted);
        EXPECT_LE(zk::texture::platform::measureSignText(fitted, style).width, style.maxWidth);
        // The number whole at the end, the name's start and end kept around
        // the cut mark.
        EXPECT_EQ(zk::nameAndNumber(fitted).number, number);
        if (row.shortened) {
            EXPECT_EQ(fitted.rfind("alex", 0), 0u) << zk::escapeString(fitted);
            EXPECT_NE(fitted.find(zk::badge("\u2026")), std::string::npos) << zk::escapeString(fitted);
            EXPECT_TRUE(fitted.ends_with("sea " + number)) << zk::escapeString(fitted);
        }
        // Every badge stays whole.
        for (const zk::ShownRun& run : zk::shownRuns(fitted))
            EXPECT_EQ(std::string(run.text).find_first_of("\xEF"), std::string::npos) << zk::escapeString(fitted);
    }
    style.shown = false;
    EXPECT_EQ(zk::texture::platform::fittedSignText(longName + longName, style), longName + longName);
}

// Drawn as a label draws a name (white on transparent, a shadow), the
// client's number is a box no stranger's spelling of it draws: the two
// labels are hundreds of pixels apart.
TEST(TextLabel, ANumberSpelledByAStrangerDrawsFarFromTheClientsOwn)
{
    constexpr long kApart = 200;
    constexpr int kChannelTolerance = 48;
    zk::texture::platform::SignTextStyle style;
    style.points = 16;
    style.antialias = false;
    style.shown = true;
    const auto draw = [&](const std::string& shown) {
        zk::texture::platform::SignDrawing drawing;
        drawing.width = 300;
        drawing.height = 40;
        drawing.colour[0] = drawing.colour[1] = drawing.colour[2] = 255;
        drawing.boxWidth = 300;
        drawing.shadow = true;
        style.alignment = 1;
        zk::textureloader::PixelBuffer rgba;
        EXPECT_TRUE(zk::texture::platform::drawSignText(shown, style, drawing, rgba));
        return rgba;
    };
    const std::pair<std::string, std::string> pairs[] = {
        {"alice " + zk::badge("(#101)"), zk::shownName("alice (\u0307#101)")},
        {"alice " + zk::badge("(session 12)"), zk::shownName("alice (sessi\u0307on 12)")},
    };
    for (const auto& [real, forged] : pairs) {
        const zk::textureloader::PixelBuffer a = draw(real);
        const zk::textureloader::PixelBuffer b = draw(forged);
        ASSERT_EQ(a.size(), b.size());
        long differing = 0;
        for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
            bool same = true;
            for (int c = 0; c < 4; ++c)
                same = same && std::abs(int(a[i + c]) - int(b[i + c])) <= kChannelTolerance;
            differing += same ? 0 : 1;
        }
        EXPECT_GT(differing, kApart) << zk::escapeString(forged);
    }
}

TEST(TextLabel, WithoutAWorldNothingIsRasterised)
{
    TextObject label(nullptr, "nobody", 0);
    EXPECT_EQ(label.texture(), nullptr);
    EXPECT_EQ(label.size(), glm::ivec2(0, 0));
    label.update();
    label.render();
}

} // namespace
