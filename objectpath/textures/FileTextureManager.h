#pragma once

#include "foundation/Mutex.h"
#include "objectpath/textures/ObjectPathTexture.h"
#include "objectpath/textures/RenderTaskQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ObjectPath;

// Key of the manager's maps: by name byte-wise, then false before true.
struct TexDescription {
    std::string name;
    bool sRGB = false;

    bool operator<(const TexDescription& other) const;
    bool operator==(const TexDescription& other) const;
};

struct UpdatingTextureState {
    unsigned interval = 0;         // milliseconds; 0 until set
    std::uint64_t lastRefresh = 0; // whole-millisecond frame time
    std::weak_ptr<CObjectPathTexture> texture;
};

struct FileTextureInfo {
    std::string fileName;
    int width = 0;
    int height = 0;
    int format = 0;
    int references = 0;
};

// The world's cache of object-path textures: one shared texture per (name,
// sRGB) while somebody holds it (the cache keeps none alive), and the list
// of updating textures fetched again every few seconds.
class FileTextureManager {
public:
    // renderQueue: the world's render-task queue, where uploads (devices
    // without any-thread uploads) and releases of device textures go; null
    // runs them on the calling thread.
    FileTextureManager(zkdeviceinterface::Device* device, ObjectPath* objectPath,
                       std::shared_ptr<zk::engine::IRenderTaskQueue> renderQueue = nullptr);

    // Any thread. relative: a file under the object path's "textures/";
    // otherwise a full URL. Never null.
    std::shared_ptr<CObjectPathTexture> get(const std::string& name, bool relative, bool sRGB);
    std::shared_ptr<CObjectPathTexture> getUpdatingTexture(const std::string& name, unsigned intervalSeconds,
                                                           bool relative);
    // Frame thread, once per frame.
    void updateUpdatingTextures();
    void clean();
    void reset();
    std::vector<FileTextureInfo> getTextureInfos();

    size_t cacheSize();

private:
    std::shared_ptr<CObjectPathTexture> internalGet(const std::string& name, bool relative, bool sRGB, int maxAge);

    std::map<TexDescription, std::weak_ptr<CObjectPathTexture>> m_cache;
    std::map<TexDescription, UpdatingTextureState> m_updating;
    zkdeviceinterface::Device* m_device;
    ObjectPath* m_objectPath;
    std::shared_ptr<zk::engine::IRenderTaskQueue> m_renderQueue;
    ZKMutex m_mutex;
};
