#include "objectpath/textures/ObjectPathTexture.h"

#include "foundation/StringUtil.h"
#include "objectpath/ObjectPath.h"

CObjectPathTexture::CObjectPathTexture(const std::string& name, bool relative, bool sRGB,
                                       std::shared_ptr<zk::engine::IRenderTaskQueue> renderQueue)
    : CFileTexture(zk::engine::pathFromUtf8(name)), m_relative(relative), m_name(name),
      m_renderQueue(std::move(renderQueue))
{
    setSRGB(sRGB);
}

CObjectPathTexture::~CObjectPathTexture()
{
    // The frames may be bound by the frame being drawn: released on the
    // render thread, never here (this may be a loader thread).
    if (Frames* frames = takeFrames())
        retireFrames(frames);
}

std::shared_ptr<CObjectPathTexture>
CObjectPathTexture::create(zkdeviceinterface::Device* device, ObjectPath* objectPath, const std::string& name,
                           bool relative, bool sRGB, int maxAge,
                           std::shared_ptr<zk::engine::IRenderTaskQueue> renderQueue)
{
    auto texture = std::make_shared<CObjectPathTexture>(name, relative, sRGB, std::move(renderQueue));
    texture->m_self = texture;
    texture->refresh(device, objectPath, false, maxAge);
    return texture;
}

void CObjectPathTexture::refresh(zkdeviceinterface::Device* device, ObjectPath* objectPath, bool force, int maxAge)
{
    std::shared_ptr<CObjectPathTexture> self = m_self.lock();
    if (!self || !objectPath)
        return;
    // The completion keeps the texture alive while the download runs.
    objectPath->downloadTexture(
        m_name, [device, self](bool ok, const std::string& localPath) { self->completed(device, ok, localPath); },
        m_relative, force, maxAge);
}

void CObjectPathTexture::completed(zkdeviceinterface::Device* device, bool ok, const std::string& localPath)
{
    if (!ok)
        return; // a new texture stays empty, a refreshed one keeps its image
    loadFile(localPath);
    if (device && device->getDeviceCaps().has(zkdeviceinterface::DeviceCaps::ANY_THREAD_TEXTURES)) {
        uploadTexture(device);
        return;
    }
    std::shared_ptr<CObjectPathTexture> self = m_self.lock();
    if (!self)
        return;
    zk::engine::runOnRenderThread(m_renderQueue, [device, self] { self->uploadTexture(device); });
}

void CObjectPathTexture::retireFrames(Frames* frames)
{
    // Owned by the task: a queue dropped without running it still frees them.
    std::shared_ptr<Frames> owned(frames, &CFileTexture::deleteFrames);
    zk::engine::runOnRenderThread(m_renderQueue, [owned]() mutable { owned.reset(); });
}
