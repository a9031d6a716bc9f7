// Model archives to meshes: which member is read, shared data between
// objects, the in-memory answer, the size cap and passwords (archives made
// in the test); then objects loading their models through the real object
// path from the loopback HTTP server, with their "create" triggers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <zlib.h>

#include "engine/md2/MD2Mesh.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/obj/OBJMesh.h"
#include "engine/obj/OBJRenderData.h"
#include "engine/rwx/RWXMesh.h"
#include "foundation/ConfigFile.h"
#include "objectpath/ObjectPath.h"
#include "objects/ActionInterpreter.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

namespace {

using namespace zkobjects;
using objects_test::FakeWorld;
using objects_test::kQuadRwx;
using objects_test::writeZip;

// Makes model archives in temporary folders and turns them into meshes, first by direct calls to
// createMeshFromFile(), then through objects that download from a local HTTP server. The direct
// tests fix which member is read, when data is shared and what is refused. The loading tests share
// one server and its files, while each test gets its own cache folder so that downloads can be
// counted. There a gate on the server holds the answers until the test has filed or destroyed its
// objects, and waitFor() runs the render tasks on the test's thread until the results are in.
std::string makeFolder(const std::string& tag)
{
    const char* base = std::getenv("QUELORA_TEST_TMP");
    // An unset variable and an empty one both fall back to /tmp. The result of the mkdir that
    // follows is ignored, because the folder usually exists already; a real failure shows up in
    // mkdtemp.
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0755);
    std::string pattern = root + "/objects-" + tag + "-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards. On
    // failure the caller gets an empty string.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// gzopen stores no file name in the header, so a reader of this file cannot learn the model's
// ending from it.
bool writeGzip(const std::string& path, const std::string& content)
{
    gzFile file = gzopen(path.c_str(), "wb");
    if (!file)
        return false;
    const int written = gzwrite(file, content.data(), static_cast<unsigned>(content.size()));
    // gzclose writes out what is still buffered, so its result counts as well as that of gzwrite.
    // It stands first in the condition so that the file is closed even after a short write.
    return gzclose(file) == Z_OK && written == static_cast<int>(content.size());
}

class ModelArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeFolder("archives"); }
    // The meshes local to a test are gone by now; whatever they left for the render thread is run
    // while the world still exists.
    void TearDown() override { world.runRenderTasks(); }

    // Returns the path even if writing failed: the failure is reported here and the test goes on.
    std::string archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(writeZip(path, entries)) << path;
        return path;
    }

    std::string folder;
    FakeWorld world;
};

// A one-joint MD5 model and a one-triangle OBJ model with its material.
const char* const kMd5Model = R"(MD5Version 10
numJoints 1
numMeshes 1
joints {
	"root"	-1 ( 0 0 0 ) ( 0 0 0 )
}
mesh {
	shader "skin"
	numverts 3
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 1
	vert 2 ( 0 1 ) 2 1
	numtris 1
	tri 0 0 1 2
	numweights 3
	weight 0 0 1 ( 0 0 0 )
	weight 1 0 1 ( 100 0 0 )
	weight 2 0 1 ( 0 100 0 )
}
)";
// Names two material libraries, the first as ./a.mtl although the archive member is called a.mtl,
// so finding it means dropping the "./". Face corners are vertex/texture pairs counted from 1.
const char* const kObjModel = "mtllib ./a.mtl\nmtllib b.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                              "usemtl bark\nf 1/1 2/2 3/3\n";

// A one-frame MD2 triangle.
std::string md2Triangle()
{
    modeltest::Md2File file;
    file.texCoords = {{0, 0}, {64, 0}, {0, 32}};
    // Both index lists run 0, 1, 2, so each corner pairs a vertex with the texture coordinate of
    // the same number.
    file.triangles = {{{0, 1, 2}, {0, 1, 2}}};
    modeltest::Md2Frame frame;
    frame.vertices = {{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}};
    file.frames = {frame};
    return file.bytes();
}

// Which mesh kind came back ("" for none).
std::string meshKind(const CMesh* mesh)
{
    // Needed before the casts: a null pointer would fail all of them and come out as "other"
    // instead of as no mesh.
    if (!mesh)
        return "";
    if (dynamic_cast<const CRWXMesh*>(mesh))
        return "rwx";
    if (dynamic_cast<const zk::engine::OBJMesh*>(mesh))
        return "obj";
    if (dynamic_cast<const zk::engine::MD5Mesh*>(mesh))
        return "md5";
    if (dynamic_cast<const CMD2Mesh*>(mesh))
        return "md2";
    return "other";
}

// An archive's members in their order, the ending handed to createMeshFromFile(), and the kind of
// mesh expected back.
struct MemberCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* modelEnding;
    const char* kind;
};

TEST_F(ModelArchiveTest, FirstModelMemberDecides)
{
    const std::string quad = kQuadRwx;
    const std::string mtl = "newmtl bark\nkd 1 0 0\n";
    // Members are tried in archive order, and folders, texts and textures are passed over. The
    // first one with a model ending decides, even if it gives nothing: an empty tree.rwx hides a
    // good other.rwx behind it. The ending is compared without regard to case, and the caller's
    // ending serves only a member that has none, so a.md2 gives an MD2 mesh although "rwx" was
    // asked for.
    const MemberCase cases[] = {
        {"readme, RWX in capitals, OBJ",
         {{"readme.txt", "hi"}, {"tree.RWX", quad}, {"tree.obj", kObjModel}},
         "rwx",
         "rwx"},
        {"empty RWX first decides", {{"tree.rwx", "modelbegin\nmodelend\n"}, {"other.rwx", quad}}, "rwx", ""},
        {"member without ending takes the model's", {{"tree", quad}}, "rwx", "rwx"},
        {"neither has an ending", {{"tree", quad}}, "", ""},
        {"folder entry does not hide the model", {{"models/", ""}, {"models/tree.rwx", quad}}, "rwx", "rwx"},
        {"only textures", {{"wood.jpg", "x"}, {"wood.png", "y"}}, "rwx", ""},
        {"OBJ with its libraries", {{"a.mtl", mtl}, {"tree.obj", kObjModel}}, "obj", "obj"},
        {"OBJ without triangles", {{"tree.obj", "v 0 0 0\n"}}, "obj", ""},
        {"MD5 mesh", {{"body.MD5MESH", kMd5Model}}, "md5mesh", "md5"},
        {"MD5 mesh that fails its checks", {{"body.md5mesh", "MD5Version 9\n"}}, "md5mesh", ""},
        {"MD2 before RWX decides", {{"a.md2", "IDP2"}, {"tree.rwx", quad}}, "rwx", "md2"},
    };
    int n = 0;
    for (const MemberCase& c : cases) {
        // A new archive name for each row, because loaded data is shared under the archive's path
        // and a reused name could be answered with an earlier row's model.
        const std::string path = archive("case" + std::to_string(n++) + ".zip", c.entries);
        const std::unique_ptr<CMesh> mesh = world.services()->createMeshFromFile(path, c.modelEnding);
        EXPECT_EQ(meshKind(mesh.get()), c.kind) << c.what;
    }
    EXPECT_EQ(world.services()->createMeshFromFile(folder + "/missing.zip", "rwx"), nullptr);
    const std::string junk = folder + "/junk.zip";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is read.
    std::ofstream(junk) << "not an archive at all";
    EXPECT_EQ(world.services()->createMeshFromFile(junk, "rwx"), nullptr);
}

TEST_F(ModelArchiveTest, ObjMaterialOfOneNameComesFromTheFirstLibrary)
{
    // Both libraries define bark, red in a.mtl and blue in b.mtl, so the diffuse colour tells
    // which one was used.
    const std::string path = archive(
        "tree.zip",
        {{"tree.obj", kObjModel}, {"a.mtl", "newmtl bark\nkd 1 0 0\n"}, {"b.mtl", "newmtl bark\nkd 0 0 1\n"}});
    std::unique_ptr<CMesh> mesh = world.services()->createMeshFromFile(path, "obj");
    auto* obj = dynamic_cast<zk::engine::OBJMesh*>(mesh.get());
    ASSERT_NE(obj, nullptr);
    // Stops the test before the first group is read from an empty list.
    ASSERT_FALSE(obj->data()->renderGroups().empty());
    EXPECT_EQ(obj->data()->renderGroups()[0].material.diffuse, glm::vec3(1, 0, 0)) << "./a.mtl is named first";
    // Shared under the archive for every object, whatever its model ending.
    std::unique_ptr<CMesh> second = world.services()->createMeshFromFile(path, "rwx");
    // The archive's data is already loaded, so the ending "rwx" given with the second call has no
    // say.
    EXPECT_EQ(meshKind(second.get()), "obj");
    EXPECT_TRUE(world.services()->inMemoryCacheExistsForPath(path));
}

TEST_F(ModelArchiveTest, Md5DataIsShared)
{
    const std::string path = archive("body.zip", {{"body.md5mesh", kMd5Model}});
    std::unique_ptr<CMesh> first = world.services()->createMeshFromFile(path, "md5mesh");
    // Made while the first mesh is still alive, since shared data lasts only as long as some mesh
    // holds it.
    std::unique_ptr<CMesh> second = world.services()->createMeshFromFile(path, "md5mesh");
    auto* a = dynamic_cast<zk::engine::MD5Mesh*>(first.get());
    auto* b = dynamic_cast<zk::engine::MD5Mesh*>(second.get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data(), b->data());
}

TEST_F(ModelArchiveTest, GzipWithoutStoredNameUsesTheModelEnding)
{
    const std::string path = folder + "/tree.zip";
    // The content is plain gzip despite the zip name, so the kind of archive is told from its
    // bytes. With no name stored inside, the caller's ending picks the reader: rwx finds one, png
    // does not.
    ASSERT_TRUE(writeGzip(path, kQuadRwx));
    EXPECT_NE(world.services()->createMeshFromFile(path, "rwx"), nullptr);
    EXPECT_EQ(world.services()->createMeshFromFile(path, "png"), nullptr);
}

TEST_F(ModelArchiveTest, SharedDataAndTheInMemoryAnswer)
{
    const std::string path = archive("tree.zip", {{"tree.rwx", kQuadRwx}});
    EXPECT_FALSE(world.services()->inMemoryCacheExistsForPath(path));
    std::unique_ptr<CMesh> first = world.services()->createMeshFromFile(path, "rwx");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(world.services()->inMemoryCacheExistsForPath(path));
    // The archive is no longer read: the second mesh comes from the cache,
    // also for another model ending (the key is the archive).
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::unique_ptr<CMesh> second = world.services()->createMeshFromFile(path, "obj");
    ASSERT_NE(second, nullptr);
    // get() hands out a shared pointer of its own, which is the third reference besides those of
    // the two meshes.
    EXPECT_EQ(world.modelDataCaches().rwx.get(path).use_count(), 3) << "two meshes and this look-up";

    // The texture "wood" is asked for as wood.jpg under the object path.
    const std::vector<std::string> textures = world.textureRequests();
    EXPECT_NE(std::find(textures.begin(), textures.end(), "wood.jpg path srgb"), textures.end());

    // Once every mesh is gone the entry is expired: the answer is no, so
    // the object path looks at the disk (and downloads when it is gone).
    first.reset();
    second.reset();
    // Has to come before the expiry checks, since what a destroyed mesh held may be released only
    // when the render tasks run.
    world.runRenderTasks();
    // The key stays in the cache after its data is gone, so the presence of a key does not mean
    // that the model is in memory.
    EXPECT_TRUE(world.modelDataCaches().rwx.contains(path));
    EXPECT_FALSE(world.services()->inMemoryCacheExistsForPath(path));
}

TEST_F(ModelArchiveTest, PasswordsAndTheSizeCap)
{
    // Encrypted with the zip tool, as world builders do.
    const std::string plain = folder + "/tree.rwx";
    std::ofstream(plain) << kQuadRwx;
    const std::string secret = folder + "/secret.zip";
    // Needs the zip tool on the machine running the test. The -j option drops the folder, so the
    // member is named tree.rwx.
    ASSERT_EQ(std::system(("zip -q -j -P s3cret '" + secret + "' '" + plain + "'").c_str()), 0);
    EXPECT_EQ(world.services()->createMeshFromFile(secret, "rwx"), nullptr) << "no password";
    ObjectPath objectPath;
    objectPath.setObjectPassword("s3cret");
    world.setObjectPath(&objectPath);
    // The same path failed just before without a password, so this also shows that a failed load
    // is not remembered.
    EXPECT_NE(world.services()->createMeshFromFile(secret, "rwx"), nullptr);
    // The world outlives this local ObjectPath, so the pointer must be taken back before the
    // function ends.
    world.setObjectPath(nullptr);

    // About 65 MiB of blanks compress to little; the member is refused.
    std::string huge(65u * 1024 * 1024, ' ');
    // Overwrites the first blanks with a complete model and leaves the length at 65 MiB. The
    // member would be readable, so its size is what gets it refused.
    huge.replace(0, std::strlen(kQuadRwx), kQuadRwx);
    const std::string bomb = archive("bomb.zip", {{"tree.rwx", huge}});
    huge.clear();
    // clear() alone keeps the 65 MiB allocated; this asks for the memory back before the archive
    // is loaded.
    huge.shrink_to_fit();
    EXPECT_EQ(world.services()->createMeshFromFile(bomb, "rwx"), nullptr);
}

TEST_F(ModelArchiveTest, AnimationArchivesPlayOnMd5Models)
{
    auto object = world.makeStandardObject();
    object->setMesh(world.services()->createMeshFromFile(
        archive("body.zip", {{"body.md5mesh", modeltest::kTwoJointModel}}), "md5mesh"));
    // Reads the mesh under the object's mutex. The cast is to a reference, so a mesh that is not
    // MD5 would throw and fail the test.
    auto animatorOf = [&] {
        ZKMutex::Lock lock(object->mutex());
        return dynamic_cast<zk::engine::MD5Mesh&>(*object->meshLocked()).animator() != nullptr;
    };
    ASSERT_FALSE(animatorOf());
    // The content is the same animation that succeeds further down; the seq ending alone gets it
    // refused. The next two fail on a bad version and on a missing file.
    EXPECT_FALSE(object->applyAnimationArchive(archive("seq.zip", {{"walk.seq", modeltest::kArmAnimation}})));
    EXPECT_FALSE(object->applyAnimationArchive(archive("bad.zip", {{"walk.md5anim", "MD5Version 3\n"}})));
    EXPECT_FALSE(object->applyAnimationArchive(folder + "/none.zip"));
    // None of the three refusals may leave an animator behind.
    EXPECT_FALSE(animatorOf());
    EXPECT_TRUE(object->applyAnimationArchive(archive("walk.zip", {{"Walk.MD5ANIM", modeltest::kArmAnimation}})));
    EXPECT_TRUE(animatorOf());

    std::stringstream stream;
    std::string extension = "kept";
    // The call answers false and yet the member's text is in the stream, so false does not mean
    // that nothing was written.
    EXPECT_FALSE(object->readCompressedFileToStream(archive("plain.zip", {{"README", "text"}}), &stream, &extension));
    EXPECT_EQ(extension, "kept") << "an entry without ending leaves the extension";
    EXPECT_EQ(stream.str(), "text");

    auto rwx = world.makeStandardObject();
    rwx->setMesh(world.services()->createMeshFromFile(archive("tree.zip", {{"tree.rwx", kQuadRwx}}), "rwx"));
    // The archive is the one accepted above for the MD5 object, so only the kind of mesh can be
    // the reason for the refusal.
    EXPECT_FALSE(rwx->applyAnimationArchive(folder + "/walk.zip")) << "not an MD5 model";
}

// --- objects loading through the object path ----------------------------

class ObjectLoadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // libcurl honours these variables; with a proxy set, requests for the local server could
        // be sent elsewhere.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        static const std::string configHome = makeFolder("config");
        // Points the preferences at an empty folder, so the tests neither read nor change the
        // user's own settings.
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        files = makeFolder("files");
        ::mkdir((files + "/world").c_str(), 0755);
        ::mkdir((files + "/world/models").c_str(), 0755);
        ASSERT_TRUE(writeZip(files + "/world/models/tree.zip", {{"tree.rwx", kQuadRwx}}));
        ASSERT_TRUE(writeZip(files + "/world/models/rock.zip", {{"models/", ""}, {"models/rock.rwx", kQuadRwx}}));
        // An archive that downloads well but holds no model, as opposed to missing.rwx, for which
        // there is no file at all.
        ASSERT_TRUE(writeZip(files + "/world/models/text.zip", {{"notes.txt", "nothing here"}}));
        ASSERT_TRUE(writeZip(files + "/world/models/crate.zip",
                             {{"crate.obj", kObjModel}, {"a.mtl", "newmtl bark\nkd 1 0 0\n"}}));
        ASSERT_TRUE(writeZip(files + "/world/models/body.zip", {{"body.md5mesh", kMd5Model}}));
        ASSERT_TRUE(writeZip(files + "/world/models/blob.zip", {{"blob.md2", md2Triangle()}}));
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = files;
        // Started last, once the files it serves are in place, and kept for the whole suite.
        server = std::make_unique<quelora::test::HttpTestServer>(options);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        server->reset();
        const std::string cacheHome = makeFolder("cache");
        // A new cache folder for each test: an archive left by an earlier test would be taken from
        // disk and the request counts would be wrong.
        setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        ConfigFile* preferences = ConfigFile::standardConfig();
        preferences->setString("downloader", "curl");
        preferences->setInteger("loaders", 3);
        // With a custom location switched on, the cache folder chosen above might not be used.
        preferences->setBool("custom_cache_location_enabled", false);
        objectPath.setObjectPath(server->url("/files/world/"));
        // Started only after the cache folder, the preferences and the address are set.
        objectPath.start();
        world.setObjectPath(&objectPath);
        // "create color <tag>" tells which objects ran their create trigger.
        world.services()->actionInterpreter().setHandler(ActionCommand::Color,
                                                         [this](ActionInterpreter&, const ActionCommandCall& call) {
                                                             // The create trigger may run on a thread other than
                                                             // the test's, so the tags are added under a mutex.
                                                             std::lock_guard lock(createdMutex);
                                                             created.push_back(call.arguments);
                                                             return int(ACTION_DONE);
                                                         });
    }

    void TearDown() override
    {
        // Stopped while the world, the tag list and its mutex still exist, because a late result
        // could still reach them. Render tasks queued up to then are run afterwards.
        objectPath.stop();
        world.runRenderTasks();
    }

    // Makes an object, files it in the scene and starts its load. The object's own data is read
    // first and only model, action and id are replaced, so the other fields stay valid. It is in
    // the world and in the scene before load(), so a quick result finds it registered.
    std::shared_ptr<StandardObject> file(const std::string& model, const std::string& action, zk::Scene* scene)
    {
        auto object = world.makeStandardObject();
        BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.model = model;
        data.action = action;
        data.id = ++lastId;
        object->setObjectData(data);
        object->setInWorld(true);
        object->addToScene(scene);
        object->load(false);
        return object;
    }

    std::vector<std::string> createdTags()
    {
        // Returns a copy made under the lock, so the caller can go through it while more tags
        // arrive.
        std::lock_guard lock(createdMutex);
        return created;
    }

    // Polls for up to 30 seconds and runs the render tasks before each check, since no other
    // thread does that here and loading may depend on them. A timeout is reported as false, not as
    // a failure, so callers wrap it in an assertion.
    bool waitFor(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            world.runRenderTasks();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One last check, in case the condition became true during the final sleep.
        return condition();
    }

    static inline std::string files;
    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
    FakeWorld world;
    // Declared after the world, so it is destroyed first.
    ObjectPath objectPath;
    std::mutex createdMutex;
    std::vector<std::string> created;
    int lastId = 0;
};

TEST_F(ObjectLoadingTest, ModelsArriveSharedAndFireCreate)
{
    // The server holds the models until every object is filed: however late
    // this thread runs, they are all placeholders first.
    objectPath.setObjectPath(server->url("/gate-files/world/"));
    zk::Scene scene;
    // The position matters below: 0 to 3 are the trees, 4 is the rock, 5 the missing model, 6 the
    // archive without a model, and 7 to 9 the crate, the body and the blob.
    std::vector<std::shared_ptr<StandardObject>> objects;
    for (int i = 0; i < 4; ++i)
        objects.push_back(file("tree.rwx", "create color tree" + std::to_string(i), &scene));
    objects.push_back(file("rock.rwx", "create color rock", &scene));
    objects.push_back(file("missing.rwx", "create color missing", &scene));
    objects.push_back(file("text.rwx", "create color text", &scene));
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 7u) << "filed as placeholders";

    // Every outcome (model, failed download, archive without a model) moves
    // the entry out of the placeholder's layer.
    objects.push_back(file("crate.obj", "create color crate", &scene));
    objects.push_back(file("body.md5mesh", "create color body", &scene));
    objects.push_back(file("blob.md2", "create color blob", &scene));
    server->releaseGate();
    // Both conditions are needed. Eight tags mean that the good models ran their triggers, but the
    // two objects without a model never give a tag, so only the ten entries in the final layer
    // show that they are finished too.
    ASSERT_TRUE(waitFor(
        [&] { return createdTags().size() >= 8 && scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, false) == 10u; }));
    const std::vector<std::string> tags = createdTags();
    // Compared as a set, because the order in which the models arrive is not fixed.
    const std::set<std::string> tagSet(tags.begin(), tags.end());
    EXPECT_EQ(tagSet, (std::set<std::string>{"tree0", "tree1", "tree2", "tree3", "rock", "crate", "body", "blob"}))
        << "no create without a model (missing download, archive without a model)";
    for (int i : {0, 1, 2, 3, 4, 7, 8, 9})
        EXPECT_TRUE(objects[i]->hasMesh()) << i;
    EXPECT_FALSE(objects[5]->hasMesh());
    EXPECT_FALSE(objects[6]->hasMesh());
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, false), 10u) << "every entry moved to its layer";
    EXPECT_EQ(server->requestCount("/gate-files/world/models/tree.zip"), 1) << "one download for four objects";
    // The two are tree and rock; the four trees share one entry.
    EXPECT_EQ(world.modelDataCaches().rwx.size(), 2u) << "one shared model per archive";
    EXPECT_EQ(world.modelDataCaches().obj.size(), 1u);
    EXPECT_EQ(world.modelDataCaches().md5.size(), 1u);

    // Every object goes; the models are freed on the frame thread. The cache
    // file is evicted meanwhile: a new object downloads the model again.
    objects.clear();
    // Lets the shared tree data expire, so that the new object cannot be answered from memory.
    world.runRenderTasks();
    const std::string root = ObjectPath::getCachePath();
    // Deletes by name anywhere under the cache root, so the test need not know how the cache lays
    // out its folders. With memory and disk both empty, a second request is the only way left.
    const std::string command = "find '" + root + "' -name 'tree.zip' -delete";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto again = file("tree.rwx", "create color again", &scene);
    ASSERT_TRUE(waitFor([&] { return createdTags().size() >= 9; }));
    // The first eight tags were in before this object was made, so its tag must be the last.
    EXPECT_EQ(createdTags().back(), "again");
    EXPECT_EQ(server->requestCount("/gate-files/world/models/tree.zip"), 2);
}

TEST_F(ObjectLoadingTest, ObjectsDestroyedWhileLoadingAreLeftAlone)
{
    // The server holds the models until the first object is gone: however
    // late this thread runs, that object is destroyed while it loads.
    objectPath.setObjectPath(server->url("/gate-files/world/"));
    zk::Scene scene;
    std::weak_ptr<StandardObject> weak;
    {
        // The only strong reference ends with this block. Neither the scene nor the request still
        // held at the gate may keep the object alive, which the expired weak pointer confirms.
        auto object = file("tree.rwx", "create color gone", &scene);
        weak = object;
    }
    EXPECT_TRUE(weak.expired());
    // Wants the same archive while the destroyed object's request is still out, so one must load
    // although the other is gone.
    auto kept = file("tree.rwx", "create color kept", &scene);
    server->releaseGate();
    // Every handler has run once no request is under way.
    ASSERT_TRUE(waitFor([&] { return objectPath.requestsInProgress() == 0; }));
    // Compared as a whole list: exactly one trigger ran, and it was not that of the destroyed
    // object.
    EXPECT_EQ(createdTags(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(kept->hasMesh());
}

} // namespace
