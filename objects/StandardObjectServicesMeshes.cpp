// Building meshes from downloaded model archives (loader threads): the first
// member whose ending names a model format is read by that format's reader,
// and the device-side model data is shared through the world's caches.

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "engine/formats/MD5MeshLoader.h"
#include "engine/formats/MtlParser.h"
#include "engine/formats/ObjParser.h"
#include "engine/formats/RWXLoader.h"
#include "engine/md2/MD2Mesh.h"
#include "engine/md5/MD5Mesh.h"
#include "engine/obj/OBJMesh.h"
#include "engine/obj/OBJRenderData.h"
#include "engine/rwx/RWXData.h"
#include "engine/rwx/RWXMesh.h"
#include "foundation/ArchiveReader.h"
#include "foundation/Log.h"
#include "objectpath/ObjectPath.h"
#include "objects/ObjectTransform.h"
#include "objects/StandardObjectServices.h"
#include "render/device/MD5RenderData.h"

namespace zkobjects {

namespace {

// Model members inflate under this cap: archives come from any world
// server, and a few kilobytes of zip can claim gigabytes.
constexpr std::uint64_t kMaxModelMemberBytes = 64ull * 1024 * 1024;

enum class ModelFormat { None, Rwx, Md2, Md5Mesh, Obj };

// Matches exactly, so the ending comes without its dot and in lower case; anything else, such as
// "txt", gives None.
ModelFormat formatForEnding(const std::string& ending)
{
    if (ending == "rwx")
        return ModelFormat::Rwx;
    if (ending == "md2")
        return ModelFormat::Md2;
    if (ending == "md5mesh")
        return ModelFormat::Md5Mesh;
    if (ending == "obj")
        return ModelFormat::Obj;
    return ModelFormat::None;
}

bool isFolderEntry(const std::string& name)
{
    // The empty check comes first because back() on an empty string is undefined. Both separators
    // count, so "textures/" and "textures\" are folders while "textures/wood" is not.
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// What a model reader needs of the archive and the world.
struct ModelSource {
    // The members are references to objects that createMeshFromFile holds, so a ModelSource must
    // not be kept after the builder returns. The path is also the key of the shared data in the
    // world's caches.
    const std::string& path;
    zk::engine::ArchiveReader& archive;
    const std::string& password;
    std::istream& stream;
};

// Returns null when no vertices were read, before any device data is created or cached.
std::unique_ptr<CMesh> buildRwxMesh(StandardObjectServices& services, const ModelSource& source)
{
    const CRWXLoader loader(source.stream);
    if (loader.vertices.empty())
        return nullptr;
    IObjectWorld* world = services.world();
    auto data = std::make_shared<CRWXData>(&loader, world->getGraphicsDevice(), world->renderTaskQueue());
    // Two loader threads may both miss the cache and build data for one path. The first to get
    // here has its copy stored; the second is given that copy while it lives and drops its own.
    // The mesh must use shared, since data has been moved from.
    const std::shared_ptr<CRWXData> shared = world->modelDataCaches().rwx.putOrGet(source.path, std::move(data));
    return std::make_unique<CRWXMesh>(shared, services.textureLoader());
}

std::unique_ptr<CMesh> buildMd2Mesh(StandardObjectServices& services, const ModelSource& source)
{
    // MD2 models are small and not shared: every object reads its own.
    return std::make_unique<CMD2Mesh>(source.stream, services.getGraphicsDevice());
}

std::unique_ptr<CMesh> buildMd5Mesh(StandardObjectServices& services, const ModelSource& source)
{
    zk::engine::MD5MeshLoader loader;
    if (loader.load(source.stream))
        return nullptr;
    IObjectWorld* world = services.world();
    std::shared_ptr<zkdeviceinterface::IMD5RenderData> data = zkdeviceinterface::makeDeviceShared(
        zk::engine::MD5Mesh::createRenderData(world->getGraphicsDevice(), &loader));
    const std::shared_ptr<zkdeviceinterface::IMD5RenderData> shared = world->modelDataCaches().md5.putOrGet(
        source.path, std::move(data));
    return std::make_unique<zk::engine::MD5Mesh>(shared);
}

std::unique_ptr<CMesh> buildObjMesh(StandardObjectServices& services, const ModelSource& source)
{
    zk::engine::OBJParser parser;
    if (!parser.load(source.stream))
        return nullptr;
    // Each library name the parser found is looked up as another member of the same archive, with
    // the same password, so this has to happen while createMeshFromFile still holds the archive.
    const std::map<std::string, zk::engine::MTLMaterial> materials = zk::engine::collectMaterials(
        parser.materialLibraries(), [&source](const std::string& name) {
            // On the heap because the stream is handed to collectMaterials and outlives this call.
            auto text = std::make_unique<std::stringstream>();
            if (!source.archive.fileToStream(name, text.get(), source.password))
                return std::unique_ptr<std::istream>();
            return std::unique_ptr<std::istream>(std::move(text));
        });
    IObjectWorld* world = services.world();
    auto data = std::make_shared<zk::engine::OBJRenderData>(parser, materials, world->getGraphicsDevice(),
                                                            world->renderTaskQueue());
    const std::shared_ptr<zk::engine::OBJRenderData> shared = world->modelDataCaches().obj.putOrGet(source.path,
                                                                                                    std::move(data));
    return std::make_unique<zk::engine::OBJMesh>(shared, services.textureLoader());
}

} // namespace

bool StandardObjectServices::inMemoryCacheExistsForPath(const std::string& path) const
{
    // Only live data counts: an expired entry says nothing about whether the
    // archive is still on disk, and answering from it would keep the model
    // from being downloaded again after the cache file went away.
    ModelDataCaches& caches = world_->modelDataCaches();
    // MD2 data is not cached, so reading a path as MD2 does not make this true.
    return caches.rwx.containsLive(path) || caches.obj.containsLive(path) || caches.md5.containsLive(path);
}

// Tries the three caches first and opens the archive only when none holds live data for the path.
// Null means that the archive could not be opened or has no members, that no member has a known
// format, or that the chosen builder returned null.
std::unique_ptr<CMesh> StandardObjectServices::createMeshFromFile(const std::string& path,
                                                                  const std::string& modelEnding)
{
    ModelDataCaches& caches = world_->modelDataCaches();
    // get() hands back a strong reference, so the data cannot expire between the lookup and the
    // making of the mesh, as it could if containsLive() were asked first.
    if (std::shared_ptr<CRWXData> rwx = caches.rwx.get(path))
        return std::make_unique<CRWXMesh>(std::move(rwx), textureLoader_);
    if (std::shared_ptr<zk::engine::OBJRenderData> obj = caches.obj.get(path))
        return std::make_unique<zk::engine::OBJMesh>(std::move(obj), textureLoader_);
    if (std::shared_ptr<zkdeviceinterface::IMD5RenderData> md5 = caches.md5.get(path))
        return std::make_unique<zk::engine::MD5Mesh>(md5);

    zk::engine::ArchiveReader archive;
    if (!archive.open(path) || archive.files().empty())
        return nullptr;
    // Set before the first fileToStream call, so the limit of 67,108,864 bytes covers the model
    // and also the material libraries, which buildObjMesh reads through the same archive.
    archive.setMaxEntrySize(kMaxModelMemberBytes);
    ObjectPath* objectPath = world_->getObjectPath();
    const std::string password = objectPath ? objectPath->getObjectPassword() : std::string();

    for (const zk::engine::ArchiveReader::File& member : archive.files()) {
        // Zip tools write folder entries; they never hold the model.
        if (isFolderEntry(member.name))
            continue;
        std::string ending = afterLast(member.name, '.');
        // A name without a dot has no ending of its own, so the caller's modelEnding decides: with
        // "rwx", a member "chair" is read as RWX, while "chair.obj" remains OBJ.
        if (member.name.find('.') == std::string::npos)
            ending = modelEnding;
        const ModelFormat format = formatForEnding(ending);
        if (format == ModelFormat::None)
            continue;

        std::stringstream stream;
        if (!archive.fileToStream(member.name, &stream, password))
            LOG_WARNING("Model %s: member %s could not be read\n", path.c_str(), member.name.c_str());
        const ModelSource source{path, archive, password, stream};
        // Every known format returns from here, so the first such member settles the result: of
        // "readme.txt", "a.rwx" and "b.obj" only a.rwx is read, and b.obj is not tried even if
        // buildRwxMesh returns null.
        switch (format) {
        case ModelFormat::Rwx:
            return buildRwxMesh(*this, source);
        case ModelFormat::Md2:
            return buildMd2Mesh(*this, source);
        case ModelFormat::Md5Mesh:
            return buildMd5Mesh(*this, source);
        case ModelFormat::Obj:
            return buildObjMesh(*this, source);
        case ModelFormat::None:
            break;
        }
    }
    return nullptr;
}

} // namespace zkobjects
