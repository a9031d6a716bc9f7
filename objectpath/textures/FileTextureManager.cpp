/*
 * Hands out shared textures by name and sRGB flag, and refreshes the ones registered as updating.
 * Both maps hold weak pointers, so callers alone decide how long a texture lives, and an expired
 * entry stays until it is requested again or cleaned out. An updating texture is created through
 * the same cache as an ordinary one, with a second map keeping its timing. One mutex guards both
 * maps, and each public method takes it for its whole run.
 */
#include "objectpath/textures/FileTextureManager.h"

#include "foundation/FrameClock.h"

#include <tuple>

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

bool TexDescription::operator<(const TexDescription& other) const
{
    return std::tie(name, sRGB) < std::tie(other.name, other.sRGB);
}

bool TexDescription::operator==(const TexDescription& other) const
{
    return name == other.name && sRGB == other.sRGB;
}

// The device and object path are kept as plain pointers and passed to later create and refresh
// calls, so they must stay valid for as long as those can happen.
FileTextureManager::FileTextureManager(zkdeviceinterface::Device* device, ObjectPath* objectPath,
                                       std::shared_ptr<zk::engine::IRenderTaskQueue> renderQueue)
    : m_device(device), m_objectPath(objectPath), m_renderQueue(std::move(renderQueue))
{
}

std::shared_ptr<CObjectPathTexture> FileTextureManager::get(const std::string& name, bool relative, bool sRGB)
{
    ZKMutex::Lock lock(m_mutex);
    return internalGet(name, relative, sRGB, -1);
}

// The caller must hold m_mutex. The key leaves out relative and maxAge, so a live texture is
// returned whatever these say; they matter only when one is created.
std::shared_ptr<CObjectPathTexture> FileTextureManager::internalGet(const std::string& name, bool relative, bool sRGB,
                                                                    int maxAge)
{
    // Unless the device supports both sRGB formats, the request becomes a plain one before the
    // lookup and shares the plain texture's entry.
    if (sRGB && m_device) {
        const DeviceCaps& caps = m_device->getDeviceCaps();
        if (!caps.has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8)) ||
            !caps.has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8)))
            sRGB = false;
    }
    std::weak_ptr<CObjectPathTexture>& entry = m_cache[TexDescription{name, sRGB}];
    if (std::shared_ptr<CObjectPathTexture> texture = entry.lock())
        return texture;
    std::shared_ptr<CObjectPathTexture> texture = CObjectPathTexture::create(m_device, m_objectPath, name, relative,
                                                                             sRGB, maxAge, m_renderQueue);
    entry = texture;
    return texture;
}

std::shared_ptr<CObjectPathTexture> FileTextureManager::getUpdatingTexture(const std::string& name,
                                                                           unsigned intervalSeconds, bool relative)
{
    ZKMutex::Lock lock(m_mutex);
    auto [it, inserted] = m_updating.try_emplace(TexDescription{name, true});
    UpdatingTextureState& state = it->second;
    // A new entry counts as just refreshed, so its first refresh waits a full interval.
    if (inserted)
        state.lastRefresh = CTiming::getTimeMilliseconds();
    std::shared_ptr<CObjectPathTexture> texture = state.texture.lock();
    if (!texture) {
        texture = internalGet(name, relative, true, static_cast<int>(intervalSeconds));
        state.texture = texture;
    }
    // Multiplied in 64 bits and capped: 4294968 seconds would be 4294968000 ms, more than 32 bits
    // hold, and becomes 4294967295.
    const std::uint64_t wanted = std::uint64_t(intervalSeconds) * 1000;
    const unsigned interval = wanted > 0xffffffffu ? 0xffffffffu : static_cast<unsigned>(wanted);
    // The shortest interval asked for wins: requests for 10, 5 and 30 seconds leave 5000 ms.
    state.interval = state.interval == 0 ? interval : std::min(state.interval, interval);
    return texture;
}

void FileTextureManager::updateUpdatingTextures()
{
    ZKMutex::Lock lock(m_mutex);
    const std::uint64_t now = CTiming::getTimeMilliseconds();
    for (auto& [key, state] : m_updating) {
        std::shared_ptr<CObjectPathTexture> texture = state.texture.lock();
        if (!texture || state.interval == 0)
            continue;
        // Strictly greater: with an interval of 5000 and a last refresh at 1000, time 6000 is too
        // early and 6001 refreshes. Storing now means a long pause causes one refresh, not a
        // burst.
        if (now - state.lastRefresh > state.interval) {
            state.lastRefresh = now;
            texture->refresh(m_device, m_objectPath, true, -1);
        }
    }
}

void FileTextureManager::clean()
{
    ZKMutex::Lock lock(m_mutex);
    std::erase_if(m_cache, [](const auto& entry) { return entry.second.expired(); });
    // This also forgets the interval and refresh time, so a later request for that name starts
    // afresh.
    std::erase_if(m_updating, [](const auto& entry) { return entry.second.texture.expired(); });
}

void FileTextureManager::reset()
{
    ZKMutex::Lock lock(m_mutex);
    // Held textures live on, but the next get creates new ones. The updating list is kept, so its
    // live textures are still returned and refreshed.
    m_cache.clear();
}

std::vector<FileTextureInfo> FileTextureManager::getTextureInfos()
{
    ZKMutex::Lock lock(m_mutex);
    std::vector<FileTextureInfo> infos;
    for (const auto& [key, weak] : m_cache) {
        std::shared_ptr<CObjectPathTexture> texture = weak.lock();
        if (!texture)
            continue;
        // The local pointer is itself a holder, hence the minus one.
        infos.push_back({texture->fileName(), texture->width(), texture->height(), texture->format(),
                         static_cast<int>(texture.use_count()) - 1});
    }
    return infos;
}

size_t FileTextureManager::cacheSize()
{
    ZKMutex::Lock lock(m_mutex);
    // Expired entries count too until clean removes them.
    return m_cache.size();
}
