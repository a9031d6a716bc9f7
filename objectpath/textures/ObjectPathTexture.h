#pragma once

#include "objectpath/textures/FileTexture.h"
#include "objectpath/textures/RenderTaskQueue.h"

#include <memory>
#include <string>

class ObjectPath;

// A file texture whose file comes through the object path: a name under the
// world's "textures/" folder (relative) or a full URL. The download is
// decoded on a loader thread and uploaded there (devices that allow uploads
// from any thread) or through the world's render-task queue; replaced and
// final device textures are always released through that queue.
// Made only by FileTextureManager.
class CObjectPathTexture : public CFileTexture {
public:
    CObjectPathTexture(const std::string& name, bool relative, bool sRGB,
                       std::shared_ptr<zk::engine::IRenderTaskQueue> renderQueue = nullptr);
    ~CObjectPathTexture() override;

    // Makes the texture and requests its file (refresh with force false).
    static std::shared_ptr<CObjectPathTexture>
    create(zkdeviceinterface::Device* device, ObjectPath* objectPath, const std::string& name, bool relative, bool sRGB,
           int maxAge, std::shared_ptr<zk::engine::IRenderTaskQueue> renderQueue = nullptr);

    // Requests the file again while somebody holds the texture; the old
    // image stays until the new one is uploaded. Any thread; only enqueues.
    virtual void refresh(zkdeviceinterface::Device* device, ObjectPath* objectPath, bool force, int maxAge);

    const std::string& objectPathName() const { return m_name; }
    bool relative() const { return m_relative; }

protected:
    void retireFrames(Frames* frames) override;

private:
    // Loader thread.
    void completed(zkdeviceinterface::Device* device, bool ok, const std::string& localPath);

    bool m_relative;
    std::string m_name;
    std::weak_ptr<CObjectPathTexture> m_self;
    std::shared_ptr<zk::engine::IRenderTaskQueue> m_renderQueue;
};
