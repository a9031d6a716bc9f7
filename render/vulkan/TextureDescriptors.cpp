/*
 * Hands out descriptor sets naming four images and four samplers, from pools that are recycled
 * instead of destroyed. A request looks in its lifetime's cache first; a miss allocates a set from
 * the current pool, writes it and caches it. A lifetime that runs out borrows another pool from
 * the manager, and its reset returns what it borrowed. The manager keeps plain pointers to the
 * live lifetimes, so that a dying view can be dropped from their caches, and must outlive them.
 */
#include "render/vulkan/TextureDescriptors.h"

#include <algorithm>
#include <functional>

#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

// --- lifetime -------------------------------------------------------------------------------

size_t TextureDescriptorLifetime::KeyHasher::operator()(const Key& key) const
{
    // The shift makes the hash depend on position: with a bare XOR, four equal samplers would
    // cancel to zero and swapped views would collide.
    size_t h = 0;
    for (VkImageView view : key.views)
        h = (h << 1) ^ std::hash<const void*>()(reinterpret_cast<const void*>(view));
    for (VkSampler sampler : key.samplers)
        h = (h << 1) ^ std::hash<const void*>()(reinterpret_cast<const void*>(sampler));
    return h;
}

TextureDescriptorLifetime::TextureDescriptorLifetime(TextureDescriptorManager& manager) : manager_(manager)
{
    cache_.max_load_factor(1.0f);
    // Registration lets the manager's forgetImageView() reach this cache. The pointer stays
    // registered until the destructor takes it out.
    manager_.addLifetime(this);
}

TextureDescriptorLifetime::~TextureDescriptorLifetime()
{
    reset();
    manager_.removeLifetime(this);
}

VkDescriptorSet TextureDescriptorLifetime::getDescriptorSetForImages(const VkImageView* views, VkSampler sampler)
{
    return getDescriptorSetForImages(views, Samplers{sampler, sampler, sampler, sampler});
}

VkDescriptorSet TextureDescriptorLifetime::getDescriptorSetForImages(const VkImageView* views, const Samplers& samplers)
{
    // Counted before the null checks, so a refused request also shows in the statistics, as a
    // request without a hit.
    ++requestCount_;
    Key key;
    for (int unit = 0; unit < kUnits; ++unit) {
        // A null array counts as four null views, so the call returns null at unit 0.
        key.views[size_t(unit)] = views ? views[unit] : VK_NULL_HANDLE;
        key.samplers[size_t(unit)] = samplers[size_t(unit)];
        // A set naming no view or no sampler is invalid to bind.
        if (!key.views[size_t(unit)] || !key.samplers[size_t(unit)])
            return VK_NULL_HANDLE;
    }
    if (auto found = cache_.find(key); found != cache_.end()) {
        ++hitCount_;
        return found->second;
    }

    const VkDescriptorSetLayout layout = manager_.setLayout();
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // Starts as a failure so that the loop runs at least once.
    VkResult result = VK_ERROR_OUT_OF_POOL_MEMORY;
    // A pool that is out of sets (or, on some drivers, fragmented) gives
    // way to a fresh one; a fresh pool that fails too is an error.
    for (int attempt = 0; attempt < 2 && result != VK_SUCCESS; ++attempt) {
        // A new or reset lifetime has no sets left and takes a pool here. That pool serves 2048
        // misses and the next one takes a second pool. On the second attempt a pool is taken
        // whatever the count says.
        if (setsLeft_ == 0 || attempt > 0) {
            currentPool_ = manager_.acquireEmptyPool();
            // Remembered so that reset() can give it back; the manager has no record of who holds
            // a pool.
            pools_.push_back(currentPool_);
            setsLeft_ = TextureDescriptorManager::kSetsPerPool;
        }
        allocate.descriptorPool = currentPool_;
        result = vkAllocateDescriptorSets(manager_.device(), &allocate, &set);
        if (result == VK_SUCCESS)
            --setsLeft_;
        else
            setsLeft_ = 0;
    }
    check(result, "vk::Device::allocateDescriptorSets");

    VkDescriptorImageInfo images[kUnits]{};
    VkDescriptorImageInfo samplerInfos[kUnits]{};
    for (int unit = 0; unit < kUnits; ++unit) {
        images[unit].imageView = key.views[size_t(unit)];
        images[unit].imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        samplerInfos[unit].sampler = key.samplers[size_t(unit)];
    }
    VkWriteDescriptorSet writes[2]{};
    // Bindings 0-3 hold one image each and bindings 4-7 one sampler each:
    // the four descriptors of a write run on through consecutive bindings.
    writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = set;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = kUnits;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[0].pImageInfo = images;
    writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[1].dstSet = set;
    writes[1].dstBinding = kUnits;
    writes[1].descriptorCount = kUnits;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[1].pImageInfo = samplerInfos;
    // Sets are written only here, straight after allocation and before any caller has seen them,
    // so no set the GPU may be reading is changed.
    vkUpdateDescriptorSets(manager_.device(), 2, writes, 0, nullptr);

    cache_.emplace(key, set);
    return set;
}

// The GPU must have finished with the sets of this lifetime: resetting a pool frees them all at
// once. The pools are reset before they go back because acquireEmptyPool() hands them out as they
// are, and the cache is emptied because its sets no longer exist.
void TextureDescriptorLifetime::reset()
{
    for (VkDescriptorPool pool : pools_)
        vkResetDescriptorPool(manager_.device(), pool, 0);
    manager_.returnPools(pools_);
    pools_.clear();
    cache_.clear();
    currentPool_ = VK_NULL_HANDLE;
    // Makes the next miss take a pool before it allocates.
    setsLeft_ = 0;
    requestCount_ = 0;
    hitCount_ = 0;
}

// Only the cache entry goes. The set stays allocated in its pool until reset(), so setsLeft_ does
// not rise again. An entry naming the view in several units counts once.
size_t TextureDescriptorLifetime::forgetImageView(VkImageView view)
{
    return std::erase_if(cache_, [view](const auto& entry) {
        const auto& views = entry.first.views;
        return std::find(views.begin(), views.end(), view) != views.end();
    });
}

// --- manager --------------------------------------------------------------------------------

TextureDescriptorManager::TextureDescriptorManager(VkDevice device, VkDescriptorSetLayout setLayout)
    : device_(device), setLayout_(setLayout)
{
}

TextureDescriptorManager::~TextureDescriptorManager() = default;

std::unique_ptr<TextureDescriptorLifetime> TextureDescriptorManager::newLifetime()
{
    return std::make_unique<TextureDescriptorLifetime>(*this);
}

// Takes the pool returned last. A lent pool is missing from freePools_ but stays owned by pools_.
VkDescriptorPool TextureDescriptorManager::acquireEmptyPool()
{
    if (freePools_.empty())
        return createNewPool();
    const VkDescriptorPool pool = freePools_.back();
    freePools_.pop_back();
    return pool;
}

VkDescriptorPool TextureDescriptorManager::createNewPool()
{
    // Room for 2048 * 4 = 8192 descriptors of each type, exactly what 2048 sets use, so sets and
    // descriptors run out together.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kSampledImagesPerPool},
        {VK_DESCRIPTOR_TYPE_SAMPLER, kSamplersPerPool},
    };
    // The flags stay zero, so sets cannot be freed one by one, only by resetting the pool.
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.maxSets = kSetsPerPool;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    UniqueDescriptorPool pool;
    check(vkCreateDescriptorPool(device_, &info, nullptr, pool.replace(device_)), "vk::Device::createDescriptorPool");
    // Reached only once creation has succeeded, so pools_ never holds an empty entry. Growth of
    // the vector moves the owners but leaves the handles already lent unchanged.
    pools_.push_back(std::move(pool));
    return pools_.back().get();
}

void TextureDescriptorManager::returnPools(const std::vector<VkDescriptorPool>& pools)
{
    freePools_.insert(freePools_.end(), pools.begin(), pools.end());
}

void TextureDescriptorManager::forgetImageView(VkImageView view)
{
    // Null views are never cached, so there is nothing to look for.
    if (!view)
        return;
    for (TextureDescriptorLifetime* lifetime : lifetimes_)
        lifetime->forgetImageView(view);
}

void TextureDescriptorManager::addLifetime(TextureDescriptorLifetime* lifetime)
{
    lifetimes_.push_back(lifetime);
}

void TextureDescriptorManager::removeLifetime(TextureDescriptorLifetime* lifetime)
{
    std::erase(lifetimes_, lifetime);
}

} // namespace zkvulkan
