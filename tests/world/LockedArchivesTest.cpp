// A world's locked archives read with the world's password, whenever its
// settings come: a chest whose model is an archive entry encrypted with the
// world's object password, a screen whose plain model asks for a mask
// archive encrypted likewise, and a vault locked with another password.
// The world is entered again and again through a real session against our
// loopback universe and world server, its object path on a loopback HTTP
// server, the settings sent right after the world login as usual or held
// back behind the first objects. From the second entry on every file comes
// from the disk cache and is read the moment its object arrives.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "objectpath/ObjectPath.h"
#include "objects/StandardObject.h"
#include "tests/objectpath/textures/TextureFixtures.h"
#include "tests/objectpath/textures/ZipFixture.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/world/SessionTestSupport.h"
#include "tools/testserver/DemoFiles.h"
#include "tools/testserver/DemoRwx.h"
#include "tools/testserver/Fixture.h"

namespace {

namespace demo = quelora::testserver::demo;
namespace ts = quelora::testserver;

constexpr const char* kWorld = "Vaults";
constexpr const char* kUser = "alice";
constexpr const char* kUserPassword = "wonderland";
constexpr const char* kPassword = "chest-key-7";
constexpr const char* kVaultPassword = "not-the-world's";
constexpr int kChestId = 1;
constexpr int kScreenId = 2;
constexpr int kVaultId = 3;
constexpr int kEntries = 40;
constexpr int kMaskSize = 16;

std::string bytes(const std::vector<std::uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

// A zip archive of one deflated entry, encrypted when a password is given.
std::string archive(const std::string& entryName, const std::string& content, const std::string& password)
{
    texfix::ZipEntry entry = texfix::makeZipEntry(std::vector<std::uint8_t>(content.begin(), content.end()), true,
                                                  password);
    entry.name = entryName;
    return bytes(texfix::zipArchive(entry));
}

std::string card(const std::string& texture, const std::string& mask = "")
{
    demo::Rwx model;
    model.material(texture, 1, 1, 1, mask);
    const double corners[4][3] = {{0, 0, 0}, {0.4, 0, 0}, {0.4, 0.4, 0}, {0, 0.4, 0}};
    model.quad(corners);
    return model.text();
}

// The object path: the chest and the vault locked, the screen's model
// plain, the lattice mask locked with the world's password.
void writeObjectPath(const std::string& folder)
{
    demo::makeFolder(folder + "/models");
    demo::makeFolder(folder + "/textures");
    demo::writeFile(folder + "/models/chest.zip", archive("chest.rwx", card("wood", "lattice"), kPassword));
    demo::writeFile(folder + "/models/screen.zip", archive("screen.rwx", card("wood"), ""));
    demo::writeFile(folder + "/models/vault.zip", archive("vault.rwx", card("wood"), kVaultPassword));
    std::vector<texfix::Bytes> rows;
    for (int y = 0; y < kMaskSize; ++y) {
        texfix::Bytes row;
        for (int x = 0; x < kMaskSize; ++x)
            row.push_back((x + y) % 4 == 0 ? 1 : 0);
        rows.push_back(row);
    }
    const texfix::Bytes bitmap = texfix::makeBmp(kMaskSize, kMaskSize, 8, rows, {0, 255}, 2);
    demo::writeFile(folder + "/textures/lattice.zip", archive("lattice.bmp", bytes(bitmap), kPassword));
}

// The world's fixture; `password` empty: no "objectpassword" setting.
std::string fixtureText(const std::string& objectPath, const std::string& password, bool lateSettings)
{
    std::ostringstream out;
    out << "default " << kWorld << "\n";
    out << "user 101 " << kUser << " " << kUserPassword << "\n";
    out << "world " << kWorld << " tls" << (lateSettings ? " late-settings" : "") << "\n";
    out << "setting " << kWorld << " objectpath " << objectPath << "\n";
    if (!password.empty())
        out << "setting " << kWorld << " objectpassword " << password << "\n";
    // One cell beside the entry point: the first answer brings all three.
    out << "object " << kWorld << " " << kChestId << " 0 0.5 0 0.5 chest\n";
    out << "object " << kWorld << " " << kScreenId
        << " 0 0.2 0 0.5 screen action=create%20texture%20wood%20mask=lattice\n";
    out << "object " << kWorld << " " << kVaultId << " 0 0.8 0 0.5 vault\n";
    return out.str();
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class LockedArchivesTest : public worldtest::LoopbackSessionTest {
protected:
    void SetUp() override
    {
        LoopbackSessionTest::SetUp();
        folder_ = worldtest::prepareEnvironment() + "/locked-archives";
        writeObjectPath(folder_);
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = folder_;
        http_ = std::make_unique<quelora::test::HttpTestServer>(options);
        ASSERT_TRUE(http_->running());
    }

    void TearDown() override
    {
        LoopbackSessionTest::TearDown();
        http_.reset();
    }

    void startWorld(const std::string& password, bool lateSettings)
    {
        ts::ServerOptions options = ts::test::defaultOptions();
        options.fixture = ts::parseFixture(fixtureText(http_->url("/files/"), password, lateSettings));
        server_ = ts::test::startServer(std::move(options));
    }

    // A logged-in session whose worlds fetch over their object path.
    Universe& fetchingSession()
    {
        Universe::Options options = worldtest::loopbackSessionOptions(device_, context_);
        options.worldFactory = [this](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            return std::make_unique<World>(gui, &device_);
        };
        sessions_.push_back(std::make_unique<Universe>(options));
        Universe& u = *sessions_.back();
        EXPECT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.login(kUser, kUserPassword, done); }), 0);
        return u;
    }

    // Enters the world and runs the client's loop (the network's events,
    // then a frame with the update timer's cell queries) until the settings
    // are in force, the three objects are filed and everything they asked
    // for has been handled.
    bool enterAndSettle(Universe& u, const std::string& password)
    {
        if (await([&](auto done) { u.enterWorld(kWorld, &device_, done); }) != 0)
            return false;
        const auto frame = [&u] {
            u.update();
            if (World* w = u.world()) {
                w->checkQueries(u.sdkInstance());
                w->render();
            }
        };
        return worldtest::pumpContextUntil(
            context_,
            [&] {
                World* w = u.world();
                return w && w->getObjectPath()->getObjectPassword() == password && w->findObject(kChestId) &&
                       w->findObject(kScreenId) && w->findObject(kVaultId) && w->contentSettled();
            },
            worldtest::kPumpTimeout, frame);
    }

    static bool built(World& w, int id)
    {
        const auto object = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(id));
        return object && object->hasMesh();
    }

    // Masks uploaded since the log was cleared: 8-bit alpha textures.
    size_t masksMade() const
    {
        const std::string alpha = std::to_string(static_cast<int>(zkdeviceinterface::Device::TF_A8)) + ", ";
        size_t count = 0;
        for (const zktest::RecordedCall& call : device_.log().calls())
            count += call.name == "createTexture" && call.args.rfind(alpha, 0) == 0 ? 1 : 0;
        return count;
    }

    std::string folder_;
    std::unique_ptr<quelora::test::HttpTestServer> http_;
};

class LockedArchivesEveryEntryTest : public LockedArchivesTest, public testing::WithParamInterface<bool> {};

// 40 entries, each reading the chest and the mask with the world's password
// and the vault failing with its own line, whether the settings came
// before the first objects or after them.
TEST_P(LockedArchivesEveryEntryTest, EveryEntryReadsTheLockedArchivesWithTheWorldsPassword)
{
    const bool lateSettings = GetParam();
    startWorld(kPassword, lateSettings);
    Universe& u = fetchingSession();
    int chests = 0;
    int masks = 0;
    int vaults = 0;
    testing::internal::CaptureStderr();
    for (int entry = 0; entry < kEntries; ++entry) {
        device_.log().clear();
        if (!enterAndSettle(u, kPassword)) {
            ADD_FAILURE() << "entry " << entry << " did not settle";
            break;
        }
        World& w = *u.world();
        chests += built(w, kChestId) ? 1 : 0;
        masks += masksMade() > 0 ? 1 : 0;
        vaults += built(w, kVaultId) ? 0 : 1;
        EXPECT_TRUE(built(w, kScreenId)) << "entry " << entry << ": the plain model";
    }
    const std::string log = testing::internal::GetCapturedStderr();
    std::printf("settings %s: the chest read in %d of %d entries, the mask in %d, the vault refused in %d\n",
                lateSettings ? "behind the first objects" : "before the objects", chests, kEntries, masks, vaults);
    EXPECT_EQ(chests, kEntries);
    EXPECT_EQ(masks, kEntries);
    EXPECT_EQ(vaults, kEntries);
    EXPECT_EQ(countOf(log, "no password given"), 0u) << log;
    EXPECT_EQ(countOf(log, "Archive entry \"vault.rwx\": wrong password"), static_cast<size_t>(kEntries)) << log;
}

INSTANTIATE_TEST_SUITE_P(Settings, LockedArchivesEveryEntryTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "BehindTheFirstObjects" : "BeforeTheObjects";
                         });

// Once the settings came, a wrong or missing world password still fails
// the chest's entry with its own line, and the chest keeps the placeholder:
// held-back objects wait for the settings, not for ever.
TEST_F(LockedArchivesTest, AWrongOrMissingWorldPasswordStillFailsWithItsLine)
{
    struct Case {
        const char* password; // empty: the world names none
        const char* line;
    };
    const Case cases[] = {
        {"guessed", "Archive entry \"chest.rwx\": wrong password"},
        {"", "Archive entry \"chest.rwx\": encrypted, no password given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        startWorld(c.password, true);
        Universe& u = fetchingSession();
        testing::internal::CaptureStderr();
        const bool settled = enterAndSettle(u, c.password);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settled);
        EXPECT_FALSE(built(*u.world(), kChestId));
        EXPECT_TRUE(built(*u.world(), kScreenId));
        EXPECT_EQ(countOf(log, c.line), 1u) << log;
        sessions_.clear();
    }
}

// The world's object path and password reach its object path as soon as
// the server has sent all its settings, without waiting for the next frame:
// the content asked for meanwhile waits for them alone. The loop turns
// here without a frame.
TEST_F(LockedArchivesTest, TheSettingsReachTheObjectPathWithoutAFrame)
{
    startWorld(kPassword, false);
    Universe& u = fetchingSession();
    ASSERT_EQ(await([&](auto done) { u.enterWorld(kWorld, &device_, done); }), 0);
    EXPECT_TRUE(pumpUntil([&] {
        const World* w = u.world();
        return w && w->getObjectPath()->getObjectPassword() == kPassword &&
               w->getObjectPath()->getObjectPath() == http_->url("/files/");
    }));
}

} // namespace
