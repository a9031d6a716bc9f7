/*
 * Fetches a named SEQ and plays it on an object's RWX model. setSeq starts the download, and its
 * callback passes the archive to applySeqArchive, which parses it, builds a player and swaps in an
 * animated copy of the mesh under the object's mutex.
 */
#include "objects/avatars/SeqPlayer.h"

#include <sstream>

#include "engine/formats/SeqLoader.h"
#include "engine/rwxanim/RwxAnimatedMesh.h"
#include "engine/rwxanim/RwxSeqAnimator.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"

namespace zkobjects {

namespace {

constexpr float kSeqMillisecondsPerSecond = 1000.0f;
constexpr float kSeqNoHold = -1.0f;

} // namespace

void setSeq(StandardObject& object, const std::string& name, bool loop, bool keepRootTranslation, float holdSeconds)
{
    const std::weak_ptr<StandardObject> self = object.sharedStandardObject();
    if (self.expired())
        return;
    StandardObjectServices* services = object.services();
    ObjectPath* objectPath = services ? services->getObjectPath() : nullptr;
    if (!objectPath)
        return;
    // The callback holds the object weakly, so a pending download does not keep it alive; if it
    // has gone by then, the arrival is dropped.
    objectPath->downloadSeq(name, [self, loop, keepRootTranslation, holdSeconds](bool ok, const std::string& path) {
        if (!ok)
            return;
        if (const std::shared_ptr<StandardObject> target = self.lock())
            applySeqArchive(*target, path, loop, keepRootTranslation, holdSeconds);
    });
}

bool applySeqArchive(StandardObject& object, const std::string& localPath, bool loop, bool keepRootTranslation,
                     float holdSeconds)
{
    std::stringstream stream;
    std::string extension;
    if (object.readCompressedFileToStream(localPath, &stream, &extension) || extension != "seq")
        return false;
    zkmodelio::SeqAnimation animation;
    if (zkmodelio::SeqLoader().load(stream, animation) != zkmodelio::SEQ_OK)
        return false;
    // Seconds become milliseconds: 2.5 gives 2500, and 0 stays a hold at 0. Any negative value,
    // such as -3, becomes -1.
    const float hold = holdSeconds < 0.0f ? kSeqNoHold : holdSeconds * kSeqMillisecondsPerSecond;
    auto player = std::make_unique<RwxSeqAnimator>(std::move(animation), loop, keepRootTranslation, hold);
    std::unique_ptr<CMesh> old;
    {
        ZKMutex::Lock lock(object.mutex());
        const auto* rwx = dynamic_cast<const CRWXMesh*>(object.meshLocked());
        if (!rwx)
            return false;
        // The copy is built from *rwx before the exchange takes that mesh out of the object, so
        // the source is still there while it is read.
        old = object.exchangeMeshLocked(std::make_unique<RwxAnimatedMesh>(*rwx, std::move(player)));
    }
    // Handed over after the lock is released, so the mutex covers just the swap.
    if (StandardObjectServices* services = object.services())
        services->deleteMeshOnRenderThread(std::move(old));
    return true;
}

} // namespace zkobjects
