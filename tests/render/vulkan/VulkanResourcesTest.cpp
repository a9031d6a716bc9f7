// Per-frame resources of the Vulkan renderer on lavapipe with the
// validation layer on: uniform slices and their rotation through frames in
// flight, the per-frame texture descriptor cache and its invalidation when
// a texture goes, dynamic textures updated between frames and read back,
// and the cluster region each frame writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "render/vulkan/ClusteredShading.h"
#include "render/vulkan/DynamicTexture.h"
#include "render/vulkan/Texture.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/UniformBuffers.h"
#include "tests/render/vulkan/ClusterLightProbe.h"
#include "tests/render/vulkan/ProbedRendererTest.h"
#include "tests/render/vulkan/TextureProbe.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace {

using namespace vktest;
using zkvulkan::DynamicTexture;
using zkvulkan::TextureDescriptorLifetime;
using zkvulkan::TextureDescriptorManager;
using zkvulkan::UniformBufferLifetime;
using zkvulkan::UniformBufferManager;
using zkvulkan::UniformSlice;
using zkvulkan::VulkanRenderer;
using Rgba = std::array<uint8_t, 4>;

// Texels that no update has touched must read back as exactly this, alpha included; the
// comparisons against it allow no tolerance.
constexpr Rgba kWhite{255, 255, 255, 255};

// Makes textures through the device interface and casts them to the Vulkan classes, so that tests
// can reach views, images and staging memory. The fixture does not own the returned pointers: each
// test calls release() itself and then runs a few frames, because the renderer destroys the
// objects only after the frames that may use them.
class ResourcesTest : public ProbedRendererTest {
protected:
    // Gives one level of 4 x 4 texels, 64 bytes in all. Every byte has the same value, so channel
    // order cannot matter. The dynamic_cast passes a null result on, which is why callers assert
    // before using the pointer.
    zkvulkan::Texture* solidTexture(uint8_t value)
    {
        std::vector<uint8_t> texels(4 * 4 * 4, value);
        Device::TextureLevel level{4, 4, texels.data()};
        return dynamic_cast<zkvulkan::Texture*>(renderer->createTexture(Device::TF_RGBA8, 1, &level, "test"));
    }

    // The format is BGRA, so pixel data handed to copySubImage has blue first, while sampleAt
    // returns red first. A refused creation stays null through the cast, and the resize test
    // relies on that for sizes such as 0 x 10.
    DynamicTexture* dynamicTexture(int width, int height)
    {
        return dynamic_cast<DynamicTexture*>(renderer->createDynamicTexture(Device::TF_BGRA8, width, height));
    }

    // Half a texel is added to aim at the texel's centre: x = 99 in a width of 100 gives 0.995.
    // With the nearest sampler the result is then the texel itself and no blend with its
    // neighbours.
    Rgba sampleAt(VkImageView view, int x, int y, int width, int height)
    {
        return probe->sample(view, probe->nearestSampler(), 0.0f, (float(x) + 0.5f) / float(width),
                             (float(y) + 0.5f) / float(height));
    }
};

// --- uniform slices ---------------------------------------------------------------------------

class UniformSliceTest : public ResourcesTest {
protected:
    // The base class comes first, since the device and allocator used here belong to its renderer.
    // The manager is the test's own and not the renderer's, so its buffer count starts at zero and
    // rendering cannot disturb it.
    void SetUp() override
    {
        ResourcesTest::SetUp();
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = 0;
        // With a dynamic uniform buffer one descriptor set serves a whole buffer, and each slice
        // differs only by the offset given at bind time. That is also what lets bufferOf recognise
        // a buffer by its set.
        binding.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = 1;
        info.pBindings = &binding;
        ASSERT_EQ(vkCreateDescriptorSetLayout(renderer->device(), &info, nullptr, layout.replace(renderer->device())),
                  VK_SUCCESS);
        manager = std::make_unique<UniformBufferManager>(renderer->device(), renderer->allocator(), layout.get(),
                                                         UniformBufferManager::kSliceBytes);
    }

    // Runs against the order of SetUp: the manager uses the layout, and both were made from the
    // renderer's device, so they must be gone before the base class tears down.
    void TearDown() override
    {
        manager.reset();
        layout.reset();
        ResourcesTest::TearDown();
    }

    // Which buffer record a slice came from.
    size_t bufferOf(const UniformSlice& slice) const
    {
        // Slices of one buffer carry that buffer's descriptor set, so comparing sets finds the
        // record. A set that matches no record gives SIZE_MAX, which equals no expected index and
        // so fails the caller's check.
        for (size_t i = 0; i < manager->createdBufferCount(); ++i)
            if (manager->buffer(i).descriptorSet == slice.descriptorSet)
                return i;
        return SIZE_MAX;
    }

    // Declared before the manager, so that destruction of the members also drops the manager
    // before the layout it uses.
    zkvulkan::UniqueDescriptorSetLayout layout;
    std::unique_ptr<UniformBufferManager> manager;
};

// A buffer holds 4096 slices of 256 bytes, 1 MiB in all. Slice n, counted from 1, must lie in
// buffer (n - 1) / 4096 at offset (n - 1) % 4096 * 256. Slice 4096 gives 4095 * 256 = 1048320, the
// last place in buffer 0, and slice 4097 starts buffer 1 at offset 0.
TEST_F(UniformSliceTest, SlicesRunThroughABufferAndWrapIntoTheNext)
{
    auto lifetime = manager->newLifetime();
    EXPECT_EQ(manager->createdBufferCount(), 0u) << "no slice, no buffer";
    struct Step {
        int slice;       // 1-based number of the slice in the frame
        size_t buffer;   // record it comes from
        uint32_t offset; // its dynamic offset
    };
    const Step steps[] = {
        {1, 0, 0}, {2, 0, 256}, {4095, 0, 1048064}, {4096, 0, 1048320}, {4097, 1, 0}, {4098, 1, 256}, {8193, 2, 0},
    };
    std::vector<UniformSlice> slices;
    // 8193 is two full buffers plus one slice, so the last slice is the first of a third buffer.
    // All slices are kept, because the steps below look them up by number.
    for (int i = 1; i <= 8193; ++i)
        slices.push_back(lifetime->allocate(VK_NULL_HANDLE));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.slice);
        const UniformSlice& slice = slices[size_t(step.slice - 1)];
        EXPECT_EQ(bufferOf(slice), step.buffer);
        EXPECT_EQ(slice.offset, step.offset);
        // The CPU pointer and the dynamic offset must name the same bytes; otherwise a draw would
        // read a different slice from the one that was filled.
        EXPECT_EQ(slice.data, static_cast<uint8_t*>(manager->buffer(step.buffer).mapped) + step.offset);
    }
    // Host-visible and coherent: what the CPU writes needs no upload.
    for (size_t i = 0; i < manager->createdBufferCount(); ++i) {
        // The allocator is queried under its own mutex, taken anew for each buffer and let go at
        // the end of the loop body.
        std::lock_guard<std::mutex> lock(renderer->allocator().mutex());
        const VkMemoryPropertyFlags flags = renderer->allocator().handle()->getAllocationMemoryProperties(
            manager->buffer(i).allocation);
        EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
        EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    }
    std::memset(slices.back().data, 0x5A, UniformBufferManager::kSliceBytes); // the last slice is inside its buffer
}

TEST_F(UniformSliceTest, FramesInFlightNeverShareABufferAndBuffersComeBackLastTakenFirst)
{
    // Three frames in flight (one lifetime each), then the first image's
    // next frame: the rotation the renderer makes.
    struct Frame {
        int lifetime; // which of the three lifetimes records it
        int slices;   // slices it takes
        std::vector<size_t> expectBuffers;
    };
    // The free buffers act as a stack. Frame 4 replaces lifetime 0, which returns 0 and 1, and
    // takes 1, leaving 0. Frame 5 replaces lifetime 1, which puts 2 on top, so it takes 2 and then
    // 0. Frame 6 finds the stack empty and gets the new buffer 3.
    const Frame frames[] = {
        {0, 4097, {0, 1}}, // two buffers
        {1, 1, {2}},       // frame 0 still in flight: a new buffer
        {2, 0, {}},        // no draw, no buffer
        {0, 3, {1}},       // frame 0 finished: its buffers are back, the last taken first
        {1, 4097, {2, 0}}, // frame 1 finished: its own buffer, then the other free one
        {2, 1, {3}},       // nothing free: a new one
    };
    std::unique_ptr<UniformBufferLifetime> lifetimes[3];
    for (const Frame& frame : frames) {
        SCOPED_TRACE(testing::Message() << "frame on lifetime " << frame.lifetime);
        auto& lifetime = lifetimes[frame.lifetime];
        // The new lifetime exists before the assignment destroys the old one. This still lets the
        // new one reuse the old buffers, because a lifetime takes no buffer until its first slice,
        // and that comes in the loop below.
        lifetime = manager->newLifetime(); // the old one gives its buffers back
        std::vector<size_t> used;
        for (int i = 0; i < frame.slices; ++i) {
            const size_t buffer = bufferOf(lifetime->allocate(VK_NULL_HANDLE));
            // Only a change of buffer is recorded, so 4097 slices shrink to a list of two. Going
            // back to an earlier buffer would add a further entry and fail the comparison.
            if (used.empty() || used.back() != buffer)
                used.push_back(buffer);
        }
        EXPECT_EQ(used, frame.expectBuffers);
        EXPECT_EQ(lifetime->bufferCount(), frame.expectBuffers.size());
        // No buffer is in two live lifetimes, nor both live and free.
        std::multiset<size_t> held(manager->freeBuffers().begin(), manager->freeBuffers().end());
        // Live buffers join the free ones in a multiset, because a plain set would silently merge
        // a buffer that is held twice.
        for (auto& live : lifetimes)
            if (live)
                held.insert(live->buffers().begin(), live->buffers().end());
        // The two checks work together: this total shows that no created buffer has been lost, and
        // the count of distinct indices below shows that none makes up the number by appearing
        // twice.
        EXPECT_EQ(held.size(), manager->createdBufferCount());
        EXPECT_EQ(std::set<size_t>(held.begin(), held.end()).size(), held.size()) << "a buffer held twice";
    }
    // With no lifetime left, each created buffer must be in the free list exactly once. The count
    // alone would miss one buffer returned twice while another is lost, hence the set of distinct
    // indices.
    for (auto& lifetime : lifetimes)
        lifetime.reset();
    EXPECT_EQ(manager->freeBufferCount(), manager->createdBufferCount());
    std::set<size_t> distinct(manager->freeBuffers().begin(), manager->freeBuffers().end());
    EXPECT_EQ(distinct.size(), manager->createdBufferCount()) << "a buffer given back twice";
}

TEST_F(ResourcesTest, EachSwapchainImageHasItsOwnLifetimesReplacedWhenItsFrameComesRound)
{
    ASSERT_GE(renderer->swapchainImageCount(), 2u);
    // One frame more than there are images, so that the records have been given their lifetimes;
    // the asserts in the loop check that this holds for each image.
    frames(int(renderer->swapchainImageCount()) + 1);
    std::set<const void*> uniform;
    std::set<const void*> textures;
    for (size_t i = 0; i < renderer->swapchainImageCount(); ++i) {
        const auto& record = renderer->swapchainBuffer(i);
        ASSERT_TRUE(record.uniformLifetime);
        ASSERT_TRUE(record.textureLifetime);
        uniform.insert(record.uniformLifetime.get());
        textures.insert(record.textureLifetime.get());
        EXPECT_EQ(record.uniformLifetime->bufferCount(), 0u) << "a frame without draws takes no buffer";
    }
    // The lifetimes are all alive at this moment, so their addresses differ exactly when they are
    // separate objects. Two images sharing one would make the set smaller than the image count.
    EXPECT_EQ(uniform.size(), renderer->swapchainImageCount());
    EXPECT_EQ(textures.size(), renderer->swapchainImageCount());
    // No draw has asked for a set, so the hit rate has zero requests behind it and must still be
    // printed as 0.0%.
    EXPECT_NE(
        std::string(renderer->getFrameDiagnosticsText()).find("Texture descriptor sets: 0 total, cache hits 0 (0.0%)"),
        std::string::npos)
        << renderer->getFrameDiagnosticsText();
}

// --- texture descriptor sets --------------------------------------------------------------------

TEST_F(ResourcesTest, DescriptorSetsAreCachedByTheFourViewsAndTheSampler)
{
    zkvulkan::Texture* a = solidTexture(10);
    zkvulkan::Texture* b = solidTexture(20);
    ASSERT_TRUE(a && b);
    TextureDescriptorManager* manager = renderer->textureDescriptors();
    ASSERT_NE(manager, nullptr);
    // The test uses a lifetime of its own, so the statistics below count its requests alone and
    // none made by the renderer's frames.
    auto lifetime = manager->newLifetime();
    const VkImageView A = a->imageView();
    const VkImageView B = b->imageView();
    const VkSampler repeat = renderer->repeatSampler();
    const VkSampler clamp = renderer->clampSampler();
    struct Request {
        std::array<VkImageView, 4> views;
        VkSampler sampler;
        int sameAs; // index of an earlier request whose set it gets, or -1 for a new set
    };
    // Requests 0, 2, 3 and 4 are new combinations, while 1, 5 and 6 repeat earlier ones. That
    // makes seven requests, three hits and four cached sets, the numbers checked after the loop.
    const std::vector<Request> requests = {
        {{A, A, A, A}, repeat, -1}, {{A, A, A, A}, repeat, 0}, // hit
        {{A, A, A, B}, repeat, -1},                            // another view on one unit
        {{B, A, A, A}, repeat, -1},                            // unit order matters
        {{A, A, A, A}, clamp, -1},                             // the sampler is part of the key
        {{A, A, A, B}, repeat, 2},                             // hit
        {{A, A, A, A}, clamp, 4},                              // hit
    };
    std::vector<VkDescriptorSet> sets;
    std::set<VkDescriptorSet> distinct;
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        const VkDescriptorSet set = lifetime->getDescriptorSetForImages(requests[i].views.data(), requests[i].sampler);
        ASSERT_NE(set, VK_NULL_HANDLE);
        if (requests[i].sameAs >= 0)
            EXPECT_EQ(set, sets[size_t(requests[i].sameAs)]);
        else
            EXPECT_TRUE(distinct.insert(set).second) << "a new combination got an old set";
        // Hits are stored as well, so that an index in this list is the number of the request and
        // sameAs can point straight into it.
        sets.push_back(set);
    }
    EXPECT_EQ(lifetime->getStatistics(), std::make_pair(7, 3));
    EXPECT_EQ(lifetime->cachedSetCount(), 4u);
    // Empty units and no sampler give no set (the draw is skipped).
    const VkImageView withEmpty[4] = {A, VK_NULL_HANDLE, A, A};
    // The refused requests come after the statistics check, so the test does not settle whether
    // they count as requests.
    EXPECT_EQ(lifetime->getDescriptorSetForImages(withEmpty, repeat), VK_NULL_HANDLE);
    const VkImageView full[4] = {A, A, A, A};
    EXPECT_EQ(lifetime->getDescriptorSetForImages(full, VK_NULL_HANDLE), VK_NULL_HANDLE);

    // The cache goes before the textures whose views its sets name. The frames at the end give the
    // renderer time to carry out the delayed destruction of the released textures.
    lifetime.reset();
    a->release();
    b->release();
    frames(4);
}

TEST_F(ResourcesTest, ASecondPoolAfter2048SetsAndBothComeBackResetWithTheNextFrameOfTheImage)
{
    zkvulkan::Texture* texture = solidTexture(30);
    ASSERT_NE(texture, nullptr);
    // Seven views of one image give 7^4 = 2401 combinations.
    std::vector<zkvulkan::UniqueImageView> views(7);
    // The views show the same level and layer of one image and differ only in their handles. That
    // is enough for the cache to treat them as different, which the zero hits below confirm.
    for (auto& view : views) {
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = texture->image();
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = texture->vulkanFormat();
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        ASSERT_EQ(vkCreateImageView(renderer->device(), &info, nullptr, view.replace(renderer->device())), VK_SUCCESS);
    }
    TextureDescriptorManager* manager = renderer->textureDescriptors();
    const size_t freeBefore = manager->freePoolCount();
    auto lifetime = manager->newLifetime();
    int made = 0;
    for (int i = 0; i < 2049; ++i, ++made) {
        // The four views are the digits of i in base 7, so no two values below 2401 give the same
        // key and each request is a miss. For i = 2048 the digits are 4, 5, 6 and 5.
        const VkImageView key[4] = {views[size_t(i % 7)].get(), views[size_t(i / 7 % 7)].get(),
                                    views[size_t(i / 49 % 7)].get(), views[size_t(i / 343 % 7)].get()};
        ASSERT_NE(lifetime->getDescriptorSetForImages(key, renderer->repeatSampler()), VK_NULL_HANDLE) << i;
        // Indices 0 to 2047 fill the first pool, so the second must appear exactly at i = 2048,
        // neither earlier nor later.
        EXPECT_EQ(lifetime->poolCount(), i < 2048 ? 1u : 2u) << i;
    }
    EXPECT_EQ(lifetime->getStatistics(), std::make_pair(2049, 0));
    lifetime.reset();
    EXPECT_EQ(manager->freePoolCount(), std::max<size_t>(freeBefore, 0) + 2u);
    // A reset pool gives all its sets again.
    auto again = manager->newLifetime();
    for (int i = 0; i < 2048; ++i) {
        const VkImageView key[4] = {views[size_t(i % 7)].get(), views[size_t(i / 7 % 7)].get(),
                                    views[size_t(i / 49 % 7)].get(), views[size_t(i / 343 % 7)].get()};
        ASSERT_NE(again->getDescriptorSetForImages(key, renderer->clampSampler()), VK_NULL_HANDLE) << i;
    }
    // 2048 sets fit into one pool only if the reset gave back its full capacity. Sets left over
    // from the first lifetime would have forced a second pool here.
    EXPECT_EQ(again->poolCount(), 1u);
    again.reset();
    // The views go after the cache whose sets name them and before the image they were made from.
    views.clear();
    texture->release();
    frames(4);
}

TEST_F(ResourcesTest, ATextureThatGoesLeavesNoCachedSetNamingItsView)
{
    zkvulkan::Texture* kept = solidTexture(40);
    zkvulkan::Texture* going = solidTexture(50);
    DynamicTexture* web = dynamicTexture(16, 8);
    ASSERT_TRUE(kept && going && web);
    TextureDescriptorManager* manager = renderer->textureDescriptors();
    auto lifetime = manager->newLifetime(); // a frame's cache that outlives the textures
    // The handles are copied now, because after a resize the texture returns a different view and
    // the old value is needed for the keys and the comparison.
    const VkImageView K = kept->imageView();
    const VkImageView G = going->imageView();
    const VkImageView W = web->imageView();
    const VkImageView withGoing[4] = {K, G, K, K};
    const VkImageView withWeb[4] = {W, K, K, K};
    const VkImageView onlyKept[4] = {K, K, K, K};
    ASSERT_NE(lifetime->getDescriptorSetForImages(withGoing, renderer->repeatSampler()), VK_NULL_HANDLE);
    ASSERT_NE(lifetime->getDescriptorSetForImages(withWeb, renderer->repeatSampler()), VK_NULL_HANDLE);
    ASSERT_NE(lifetime->getDescriptorSetForImages(onlyKept, renderer->repeatSampler()), VK_NULL_HANDLE);
    EXPECT_EQ(lifetime->cachedSetCount(), 3u);

    going->release();
    EXPECT_EQ(lifetime->cachedSetCount(), 3u) << "the view lives until the frames that may use it are done";
    frames(4);
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), 0u);
    // A driver may give a later view the same handle value as a destroyed one. An entry left in
    // the cache would then match a new key and hand out a set that names the dead view.
    EXPECT_EQ(lifetime->cachedSetCount(), 2u) << "the set naming the destroyed view is forgotten";

    // A resize retires the old view the same way.
    web->resize(32, 8);
    // The old view is still alive here, since its destruction waits for the frames, so the new
    // view cannot have been given the same handle.
    EXPECT_NE(web->imageView(), W);
    frames(5);
    EXPECT_EQ(lifetime->cachedSetCount(), 1u);
    // The second number of the statistics counts hits. Asking for the set would also succeed by
    // making a new one, so only a growing hit count tells that the old set survived.
    const auto before = lifetime->getStatistics();
    ASSERT_NE(lifetime->getDescriptorSetForImages(onlyKept, renderer->repeatSampler()), VK_NULL_HANDLE);
    EXPECT_EQ(lifetime->getStatistics().second, before.second + 1) << "the set of live views is still cached";

    lifetime.reset();
    kept->release();
    web->release();
    frames(4);
}

// --- dynamic textures -----------------------------------------------------------------------

TEST_F(ResourcesTest, ADynamicTextureStartsOpaqueWhite)
{
    DynamicTexture* texture = dynamicTexture(100, 60);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 100);
    EXPECT_EQ(texture->height(), 60);
    // The first texel, the last one and one in the middle, to catch a fill that stops short or
    // misses the end of a row.
    for (auto [x, y] : {std::pair{0, 0}, {99, 59}, {50, 30}})
        EXPECT_EQ(sampleAt(texture->imageView(), x, y, 100, 60), kWhite);
    // The staging copy has to agree with the image, or a later upload from it could bring other
    // bytes into texels that nobody wrote. Rows are packed without padding: 100 * 60 * 4 = 24000
    // bytes.
    const uint8_t* pixels = texture->stagingPixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(std::all_of(pixels, pixels + 100 * 60 * 4, [](uint8_t b) { return b == 255; }));
    texture->release();
    frames(4);
}

TEST_F(ResourcesTest, CopySubImageWritesTheClippedRectangleOrIgnoresTheCall)
{
    constexpr int kSize = 100;
    // When upload is false the call must be refused with a message. Otherwise writtenColumns and
    // writtenRows give the size left after clipping, which may be zero although an upload still
    // happens.
    struct Case {
        const char* name;
        int x, y, w, h, bytesPerRow;
        bool upload;
        int writtenColumns, writtenRows;
    };
    // Clipping applies at the right and bottom only: 95 + 10 passes 100, so 5 columns and 5 rows
    // remain, while a negative x or y refuses the whole call. bytesPerRow describes the rectangle
    // before clipping, so 4 columns need 16 bytes and 15 is refused.
    const Case cases[] = {
        {"inside", 10, 20, 3, 2, 12, true, 3, 2},
        {"clipped at the corner", 95, 95, 10, 10, 40, true, 5, 5},
        {"padded rows", 0, 0, 2, 2, 64, true, 2, 2},
        {"no rows: upload only", 5, 5, 4, 0, 16, true, 0, 0},
        {"no columns: upload only", 5, 5, 0, 3, 16, true, 0, 0},
        {"x at the width", kSize, 0, 1, 1, 4, false, 0, 0},
        {"negative y", 0, -1, 1, 1, 4, false, 0, 0},
        {"negative x", -1, 0, 1, 1, 4, false, 0, 0},
        {"rows shorter than the rectangle", 0, 0, 4, 1, 15, false, 0, 0},
        {"negative height", 0, 0, 1, -1, 4, false, 0, 0},
    };
    // B, G, R, A: red.
    std::vector<uint8_t> red(64 * 10);
    // The largest source rectangle takes 10 rows of 40 bytes, 400 of the 640 bytes filled here.
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 0;
        red[i + 1] = 0;
        red[i + 2] = 255;
        red[i + 3] = 255;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new texture, so that the texels outside its rectangle are known to be
        // white.
        DynamicTexture* texture = dynamicTexture(kSize, kSize);
        ASSERT_NE(texture, nullptr);
        // Taken after creation, so that only the difference made by copySubImage is compared,
        // whatever the creation itself counted.
        const uint64_t uploads = texture->uploadCount();
        testing::internal::CaptureStderr();
        texture->copySubImage(red.data(), c.x, c.y, c.w, c.h, c.bytesPerRow);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(texture->uploadCount(), uploads + (c.upload ? 1 : 0));
        EXPECT_EQ(errors.find("dynamic texture update") != std::string::npos, !c.upload) << errors;
        int written = 0;
        const uint8_t* pixels = texture->stagingPixels();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const uint8_t* texel = pixels + (y * kSize + x) * 4;
                // The staging bytes are in BGRA order. White also has 255 in the red byte, so it
                // is the zero in the blue byte that tells the two colours apart.
                const bool isRed = texel[0] == 0 && texel[2] == 255;
                // For refused and empty cases the written size is zero, so no texel is in the
                // rectangle and the whole texture must still be white.
                const bool inRect = x >= c.x && x < c.x + c.writtenColumns && y >= c.y && y < c.y + c.writtenRows;
                EXPECT_EQ(isRed, inRect) << x << ", " << y;
                written += isRed;
            }
        EXPECT_EQ(written, c.writtenColumns * c.writtenRows);
        if (c.writtenColumns > 0 && c.writtenRows > 0) {
            // The staging memory was checked above; this reads the image on the GPU, so it also
            // shows that the upload took place. The first and last written texels are sampled.
            EXPECT_EQ(sampleAt(texture->imageView(), c.x, c.y, kSize, kSize), (Rgba{255, 0, 0, 255}));
            EXPECT_EQ(sampleAt(texture->imageView(), c.x + c.writtenColumns - 1, c.y + c.writtenRows - 1, kSize, kSize),
                      (Rgba{255, 0, 0, 255}));
        }
        // A texel outside the rectangle, brought back into the texture by the modulo. The case at
        // the corner gives x = (95 + 5) % 100 = 0 and y = (95 + 5 + 1) % 100 = 1.
        EXPECT_EQ(sampleAt(texture->imageView(), (c.x + c.writtenColumns) % kSize, (c.y + c.writtenRows + 1) % kSize,
                           kSize, kSize),
                  kWhite);
        texture->release();
    }
    {
        DynamicTexture* texture = dynamicTexture(8, 8);
        ASSERT_NE(texture, nullptr);
        const uint64_t uploads = texture->uploadCount();
        testing::internal::CaptureStderr();
        texture->copySubImage(nullptr, 0, 0, 1, 1, 4);
        // The text is thrown away unchecked; the capture only keeps the message out of the test's
        // output.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(texture->uploadCount(), uploads) << "no pixels, no upload";
        texture->release();
    }
    frames(4);
}

TEST_F(ResourcesTest, ADynamicTextureUpdatedBetweenFramesShowsEachPictureInTurn)
{
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    DynamicTexture* texture = dynamicTexture(kWidth, kHeight);
    ASSERT_NE(texture, nullptr);
    RecordingHandler handler(*renderer);
    // Binding the texture in the callback makes the frames refer to its current view, without any
    // draw call.
    handler.during = [&](VulkanRenderer& device) { device.setTexture(texture, 0); };
    // The last colour is half transparent, so that the alpha byte is shown to pass through the
    // update unchanged as well.
    const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 128}};
    for (const Rgba& colour : colours) {
        SCOPED_TRACE(testing::Message() << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]));
        // Frames on every image are in flight when the picture changes.
        for (size_t i = 0; i < renderer->swapchainImageCount(); ++i)
            renderer->renderFrame(basicScene(), &handler);
        std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < picture.size(); i += 4) {
            // The colours are written red first, but the texture takes blue first, so red and blue
            // change places here.
            picture[i] = colour[2];
            picture[i + 1] = colour[1];
            picture[i + 2] = colour[0];
            picture[i + 3] = colour[3];
        }
        texture->copySubImage(picture.data(), 0, 0, kWidth, kHeight, kWidth * 4);
        renderer->renderFrame(basicScene(), &handler);
        EXPECT_EQ(sampleAt(texture->imageView(), 0, 0, kWidth, kHeight), colour);
        EXPECT_EQ(sampleAt(texture->imageView(), kWidth - 1, kHeight - 1, kWidth, kHeight), colour);
    }
    texture->release();
    frames(4);
}

TEST_F(ResourcesTest, ADynamicTextureDrawnEveryFrameShowsEachUpdateOnScreen)
{
    // An 8 x 8 picture stretched over the whole view, one colour per
    // quarter (filtering at the quarters' centres stays inside one colour);
    // the picture changes while frames that drew it are in flight.
    constexpr int kEdge = 8;
    DynamicTexture* texture = dynamicTexture(kEdge, kEdge);
    ASSERT_NE(texture, nullptr);
    const VkExtent2D size = renderer->swapchainExtent();
    // Exactly the view of a 90-degree camera at z = -5 (VF_V3F_N3F_T2F
    // strip); texture row 0 at the top.
    const float w = 5.0f * float(size.width) / float(size.height);
    // Each vertex has eight floats: position, normal, texture coordinate. At 90 degrees the view
    // reaches 5 * tan(45) = 5 units up and down at a distance of 5, and w widens this by the
    // aspect ratio. An 800 x 600 view would give w = 6.67.
    const float vertices[] = {-w, -5, -5, 0, 0, 1, 0, 1, w, -5, -5, 0, 0, 1, 1, 1,
                              -w, 5,  -5, 0, 0, 1, 0, 0, w, 5,  -5, 0, 0, 1, 1, 0};
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> quad(
        renderer->createVertexBuffer(sizeof vertices, Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, vertices));
    ASSERT_TRUE(quad);
    zkdeviceinterface::SceneDescription scene;
    scene.camera.projection.kind = zkdeviceinterface::PROJECTION_PERSPECTIVE;
    // The four parameters are the aspect ratio, the vertical angle in radians, the near plane and
    // the far plane. The quad at a distance of 5 lies well between 0.1 and 100.
    scene.camera.projection.params[0] = float(size.width) / float(size.height);
    scene.camera.projection.params[1] = 3.14159265f / 2.0f;
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 100.0f;
    scene.ambient = glm::vec3(1.0f);
    RecordingHandler handler(*renderer);
    handler.during = [&](VulkanRenderer& d) {
        // The callback runs for more than one pass, and only the opaque forward pass may draw the
        // quad.
        if (handler.passes.back().name != "renderOpaqueForward")
            return;
        d.setRenderMode(Device::RM_DEFAULT);
        d.setBlending(Device::BM_OPAQUE);
        d.setColorMaterial(1, 0, 0, 0, 1, glm::vec4(1.0f)); // the texel, unlit
        d.setTexture(texture, 0);
        // Clamping keeps filtering at the edge of the picture from blending in the colour of the
        // opposite side.
        d.setTextureClamp(true);
        d.bindVertexBuffer(quad.get(), Device::VF_V3F_N3F_T2F);
        d.drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, 4);
    };
    // Reads back the last frame and returns the pixel at the centre of one quarter. At a width of
    // 800 the columns are 200 and 600. Alpha is set to 255, since only the colour channels are of
    // interest.
    auto quarter = [&](int column, int row) {
        std::vector<uint8_t> frame(size_t(size.width) * size.height * 4);
        // This must be an EXPECT: a fatal assertion returns without a value and cannot be used in
        // a lambda that returns a colour.
        EXPECT_TRUE(renderer->copyPixels(frame.data(), size.width, size.height));
        const size_t x = size.width / 4 + size_t(column) * size.width / 2;
        const size_t y = size.height / 4 + size_t(row) * size.height / 2;
        Rgba out{};
        std::memcpy(out.data(), frame.data() + (y * size.width + x) * 4, 4);
        out[3] = 255;
        return out;
    };
    // Each colour channel may differ by up to 2, to allow for rounding on the way through shading
    // and the render target. A channel of 128 passes as 126 but not as 125.
    auto near = [](const Rgba& a, const Rgba& b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(a[size_t(i)]) - int(b[size_t(i)])) > 2)
                return false;
        return true;
    };
    const std::array<Rgba, 4> pictures[] = {
        {Rgba{255, 0, 0, 255}, Rgba{0, 255, 0, 255}, Rgba{0, 0, 255, 255}, Rgba{255, 255, 255, 255}},
        {Rgba{0, 0, 255, 255}, Rgba{255, 255, 0, 255}, Rgba{0, 255, 255, 255}, Rgba{128, 64, 32, 255}},
        {Rgba{10, 200, 30, 255}, Rgba{0, 0, 0, 255}, Rgba{255, 0, 255, 255}, Rgba{90, 90, 90, 255}},
    };
    for (const auto& picture : pictures) {
        uint8_t bgra[kEdge * kEdge * 4];
        for (int y = 0; y < kEdge; ++y)
            for (int x = 0; x < kEdge; ++x) {
                // Picks the quarter by integer division: x = 5, y = 6 gives 6 / 4 * 2 + 5 / 4 = 3,
                // the bottom right. The check below numbers the quarters in the same way, with
                // column i % 2 and row i / 2.
                const Rgba& colour = picture[size_t(y / (kEdge / 2) * 2 + x / (kEdge / 2))];
                uint8_t* texel = bgra + (y * kEdge + x) * 4;
                texel[0] = colour[2];
                texel[1] = colour[1];
                texel[2] = colour[0];
                texel[3] = 255;
            }
        texture->copySubImage(bgra, 0, 0, kEdge, kEdge, kEdge * 4);
        renderer->renderFrame(scene, &handler);
        for (int i = 0; i < 4; ++i) {
            const Rgba seen = quarter(i % 2, i / 2);
            EXPECT_TRUE(near(seen, picture[size_t(i)]))
                << "quarter " << i << ": " << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]);
        }
        // More frames in flight that draw this picture before the next change.
        for (size_t i = 0; i < renderer->swapchainImageCount(); ++i)
            renderer->renderFrame(scene, &handler);
    }
    // The callback holds references to both the quad and the texture, so no frame may be rendered
    // with this handler from here on.
    quad.reset();
    texture->release();
    frames(4);
}

TEST_F(ResourcesTest, ResizeMakesAWhiteTextureAnewOrLeavesItExactlyAsItWas)
{
    DynamicTexture* texture = dynamicTexture(64, 64);
    ASSERT_NE(texture, nullptr);
    std::vector<uint8_t> blue(4 * 4, 0);
    // Four texels in BGRA order: the first byte is blue, the fourth alpha.
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i] = 255;
        blue[i + 3] = 255;
    }
    texture->copySubImage(blue.data(), 0, 0, 2, 2, 8);
    frames(3);

    // Too large for the device: nothing changes.
    const VkImageView view = texture->imageView();
    // The number of waiting tasks is compared before and after, because a resize that goes through
    // leaves its old objects there. An unchanged count shows that the refused calls retired
    // nothing.
    const size_t tasks = renderer->pendingAfterFrameTasks();
    testing::internal::CaptureStderr();
    texture->resize(int(renderer->maxImageDimension()) + 1, 4);
    texture->resize(0, 4);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("dynamic texture"), std::string::npos) << errors;
    EXPECT_EQ(texture->width(), 64);
    EXPECT_EQ(texture->height(), 64);
    EXPECT_EQ(texture->imageView(), view);
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), tasks);
    // The refused calls must leave the contents alone too, not just the size and the view.
    EXPECT_EQ(sampleAt(texture->imageView(), 1, 1, 64, 64), (Rgba{0, 0, 255, 255}));

    // The same size still makes it anew, white; the old objects go after the frames.
    texture->resize(64, 64);
    EXPECT_NE(texture->imageView(), view);
    // All the old objects are retired in a single task. They stay alive until it runs, which is
    // why the new view is sure to have a different handle.
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), tasks + 1);
    EXPECT_EQ(sampleAt(texture->imageView(), 1, 1, 64, 64), kWhite);
    texture->resize(20, 10);
    EXPECT_EQ(texture->width(), 20);
    EXPECT_EQ(texture->height(), 10);
    // The 2 x 2 update starts at the last texel of the new 20 x 10 size, so it is clipped to one
    // texel. Clipping against the old 64 x 64 size would write outside the new image.
    texture->copySubImage(blue.data(), 19, 9, 2, 2, 8);
    EXPECT_EQ(sampleAt(texture->imageView(), 19, 9, 20, 10), (Rgba{0, 0, 255, 255}));
    frames(4);
    EXPECT_EQ(renderer->pendingAfterFrameTasks(), 0u);

    // A texture of no size is refused at creation.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dynamicTexture(0, 10), nullptr);
    EXPECT_EQ(dynamicTexture(10, -1), nullptr);
    testing::internal::GetCapturedStderr();
    texture->release();
    frames(4);
}

TEST_F(ResourcesTest, DynamicTexturesMovedByTheDefragmentationKeepTheirPictures)
{
    // Six 16 MiB images over two or more 64 MiB blocks; with half of them
    // gone the survivors can be packed into fewer blocks.
    constexpr int kSize = 2048;
    // One image takes 2048 * 2048 * 4 bytes, which is 16 MiB, so the six need 96 MiB and cannot
    // fit in a single block of 64 MiB.
    std::vector<DynamicTexture*> textures;
    for (int i = 0; i < 6; ++i) {
        textures.push_back(dynamicTexture(kSize, kSize));
        ASSERT_NE(textures.back(), nullptr);
    }
    std::vector<uint8_t> green(4 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4) {
        green[i + 1] = 255;
        green[i + 3] = 255;
    }
    const int survivors[] = {0, 3, 5};
    std::vector<VkImage> before;
    for (int i : survivors) {
        // The patch starts at x = 7 + i, a different column for each survivor: 7, 10 and 12. If
        // the move mixed up two textures, the samples below would not find their own patch.
        textures[size_t(i)]->copySubImage(green.data(), 7 + i, 9, 2, 2, 8);
        // A moved texture gets a new VkImage, so comparing handles afterwards shows which ones
        // were moved.
        before.push_back(textures[size_t(i)]->image());
    }
    for (int i : {1, 2, 4})
        textures[size_t(i)]->release();
    frames(4); // each frame defragments too
    renderer->defragment();
    int moved = 0;
    for (size_t k = 0; k < std::size(survivors); ++k) {
        const int i = survivors[k];
        SCOPED_TRACE(i);
        DynamicTexture* texture = textures[size_t(i)];
        moved += texture->image() != before[k];
        EXPECT_EQ(sampleAt(texture->imageView(), 7 + i, 9, kSize, kSize), (Rgba{0, 255, 0, 255}));
        // The texel just left of the patch must still be white, which would catch a copy that is
        // shifted or has the wrong row length.
        EXPECT_EQ(sampleAt(texture->imageView(), 6 + i, 9, kSize, kSize), kWhite);
        // Updates after a move reach the new image.
        texture->copySubImage(green.data(), 0, 0, 1, 1, 4);
        EXPECT_EQ(sampleAt(texture->imageView(), 0, 0, kSize, kSize), (Rgba{0, 255, 0, 255}));
    }
    // Which survivors move depends on where the allocator placed them, so the test asks for one at
    // least. Without any move the checks above would say nothing about defragmentation.
    EXPECT_GT(moved, 0) << "nothing moved";
    for (int i : survivors)
        textures[size_t(i)]->release();
    frames(4);
}

// --- clusters -------------------------------------------------------------------------------

TEST_F(ResourcesTest, EachFrameWritesTheClustersOfItsOwnImage)
{
    const zkvulkan::ClusteredShading& clusters = renderer->clusteredShading();
    ASSERT_EQ(clusters.regionCount(), renderer->swapchainImageCount());
    // The regions follow each other at a fixed distance in one buffer, so region 2 starts at 2 *
    // 8540160 = 17080320.
    for (uint32_t i = 0; i < clusters.regionCount(); ++i)
        EXPECT_EQ(clusters.getDescriptorBufferInfo(i).offset, VkDeviceSize(i) * 8540160u);

    std::vector<zkdeviceinterface::PositionalLight> lights(3);
    for (size_t i = 0; i < lights.size(); ++i) {
        lights[i].position = glm::vec3(-1.0f + float(i), -2.0f, -8.0f); // the camera sits at (1, 2, 3)
        lights[i].color = glm::vec3(1.0f);
        // A cutoff above pi makes a point light and a smaller one a spot light, so these three
        // become two point lights and one spot light.
        lights[i].cutoff = i == 2 ? 0.7f : 6.3f;
        lights[i].direction = glm::vec3(0.0f, 0.0f, -1.0f);
        lights[i].range = 1.0f;
    }
    zkdeviceinterface::SceneDescription scene = basicScene();
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    RecordingHandler handler(*renderer);
    renderer->renderFrame(scene, &handler);
    // Has to be read before the next frame is rendered, since it names the image that was recorded
    // last.
    const uint32_t image = renderer->currentImage();
    EXPECT_EQ(clusters.lists().pointLightCount(), 2u);
    EXPECT_EQ(clusters.lists().spotLightCount(), 1u);
    const uint8_t* region = clusters.mappedRegion(image);
    ASSERT_NE(region, nullptr);
    std::vector<uint8_t> expected(zkvulkan::ClusteredShading::CLUSTER_REGION_SIZE);
    // The expected bytes start as a copy of the region and writeRegion then overwrites only the
    // parts it uses. Bytes it leaves alone therefore compare equal, and the comparison tests just
    // what this frame had to write.
    std::memcpy(expected.data(), region, expected.size());
    clusters.lists().writeRegion(expected.data());
    EXPECT_EQ(std::memcmp(region, expected.data(), expected.size()), 0);
    // Counts the clusters that list at least one light. It guards against two empty regions
    // comparing equal, and gives the number that must survive the next frame.
    int lit = 0;
    for (const auto& entry : clusters.lists().entries())
        lit += entry.counts != 0;
    EXPECT_GT(lit, 0);

    // The next frame, on another image, without lights: that region is
    // empty, the first one keeps its lights.
    renderer->renderFrame(basicScene(), &handler);
    const uint32_t next = renderer->currentImage();
    // The rest of the test needs a second region; on the same image the new frame would rightly
    // have replaced the lights.
    ASSERT_NE(next, image);
    const auto* entries = reinterpret_cast<const zkvulkan::ClusterLightLists::Entry*>(clusters.mappedRegion(next));
    for (int c = 0; c < zkdevicecommon::kClusterCount; ++c)
        ASSERT_EQ(entries[c].counts, 0u) << c;
    const auto* first = reinterpret_cast<const zkvulkan::ClusterLightLists::Entry*>(clusters.mappedRegion(image));
    int stillLit = 0;
    for (int c = 0; c < zkdevicecommon::kClusterCount; ++c)
        stillLit += first[c].counts != 0;
    EXPECT_EQ(stillLit, lit);
}

TEST_F(ResourcesTest, ThroughAStagingBufferTheClusterCopiesReachTheStorageBuffer)
{
    // Lavapipe's memory is host-visible: the staging path is forced, and the
    // storage buffer's own mapping shows what the recorded copies wrote.
    zkvulkan::ClusteredShading clusters;
    // Three regions, numbered 0 to 2. The copies go into the last one, where a wrong region offset
    // would show.
    ASSERT_TRUE(
        clusters.init(renderer->device(), renderer->allocator(), 3, zkvulkan::ClusteredShading::Staging::Forced));
    ASSERT_TRUE(clusters.hasStagingBuffer());
    ASSERT_NE(clusters.bufferRegion(2), nullptr);
    std::vector<zkdeviceinterface::PositionalLight> lights(20);
    // The 20 lights form a grid of five columns and four rows that recedes from z = -4 to z =
    // -17.3, so that they fall into many clusters. Every third one, starting with the first, is a
    // spot light: seven spot and thirteen point lights.
    for (size_t i = 0; i < lights.size(); ++i) {
        lights[i].position = glm::vec3(float(i % 5) - 2.0f, float(i / 5) - 2.0f, -4.0f - float(i) * 0.7f);
        lights[i].color = glm::vec3(1.0f);
        lights[i].cutoff = i % 3 == 0 ? 0.9f : 7.0f;
        lights[i].direction = glm::vec3(0.0f, 0.0f, -1.0f);
        lights[i].range = 1.2f;
    }
    zkdeviceinterface::SceneDescription scene = basicScene();
    // With the identity as view matrix the light positions above are already in view space.
    scene.camera.viewMatrix = glm::dmat4(1.0);
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    RecordingHandler handler(*renderer);
    renderer->renderFrame(basicScene(), &handler); // the projection of basicScene
    // Builds the light lists on the CPU. updateGpuBuffer below only records copies of them, so
    // this has to come first.
    clusters.update(scene, glm::mat4(renderer->projection3D()));
    auto commands = renderer->beginUtilityCommandBuffer();
    ASSERT_TRUE(commands);
    clusters.updateGpuBuffer(2, commands->commandBuffer);
    // The mapped memory is read straight after this with no other wait, so the test relies on the
    // copies being finished when the call returns.
    renderer->submitUtilityCommandBuffer(std::move(commands));

    std::vector<uint8_t> expected(zkvulkan::ClusteredShading::CLUSTER_REGION_SIZE, 0);
    std::vector<VkBufferCopy> written;
    clusters.lists().writeRegion(expected.data(), &written);
    ASSERT_GT(written.size(), 1u) << "some lists in use";
    const uint8_t* region = clusters.bufferRegion(2);
    // Only the ranges that writeRegion reports are compared, because the rest of the region is
    // never copied and its contents are not defined. The offsets count from the start of the
    // region, so they fit both pointers.
    for (const VkBufferCopy& range : written)
        EXPECT_EQ(std::memcmp(region + range.dstOffset, expected.data() + range.dstOffset, range.size), 0)
            << "bytes " << range.dstOffset << " + " << range.size;
    // An image without a region is left alone.
    commands = renderer->beginUtilityCommandBuffer();
    // Index 3 is one past the last region, so nothing may be recorded for it.
    clusters.updateGpuBuffer(3, commands->commandBuffer);
    renderer->submitUtilityCommandBuffer(std::move(commands));
}

// The clustered lights a surface receives, summed over every light of the
// frame (no clusters), with the formulas of clusters.glsl.
ClusterLightProbe::Sums everyLightAt(const zkvulkan::ClusterLightLists& lists, const glm::vec3& position,
                                     const glm::vec3& n, float shininess)
{
    // Falls off with the square of the distance, times a factor that brings it smoothly to zero at
    // three times the range. At distance = range the factor is (1 - 1/81) squared = 0.975 and the
    // result 0.975 / 2 = 0.488. The lower limit on the range avoids a division by zero.
    auto attenuation = [](float distance, float range) {
        const float r = std::max(range, 0.0001f);
        const float x = distance / r;
        const float edge = std::clamp(1.0f - std::pow(distance / (3.0f * r), 4.0f), 0.0f, 1.0f);
        return edge * edge / (1.0f + x * x);
    };
    ClusterLightProbe::Sums sums{glm::vec3(0.0f), glm::vec3(0.0f)};
    // In view space the eye is at the origin, so the direction to the eye is the negated position.
    // The position must not be the origin itself.
    const glm::vec3 v = glm::normalize(-position);
    // The colour passed in is already attenuated. The specular part uses the half vector between
    // light and eye and is added only when the surface faces the light, so a light behind it
    // leaves no highlight.
    auto add = [&](const glm::vec3& toLight, const glm::vec3& colour) {
        const float ndotl = std::max(glm::dot(n, toLight), 0.0f);
        sums.diffuse += colour * ndotl;
        if (ndotl > 0.0f)
            sums.specular += colour * std::pow(std::max(glm::dot(n, glm::normalize(toLight + v)), 0.0f), shininess);
    };
    for (unsigned i = 0; i < lists.pointLightCount(); ++i) {
        const auto& light = lists.pointLights()[i];
        const glm::vec3 offset = light.position - position;
        const float distance = glm::length(offset);
        // A light exactly at the surface point has no direction, so the normal stands in for it
        // and 0 / 0 is avoided.
        add(distance > 0.0f ? offset / distance : n, glm::vec3(light.color) * attenuation(distance, light.range));
    }
    for (unsigned i = 0; i < lists.spotLightCount(); ++i) {
        const auto& light = lists.spotLights()[i];
        const glm::vec3 offset = light.position - position;
        const float distance = glm::length(offset);
        const glm::vec3 toLight = distance > 0.0f ? offset / distance : n;
        // Turns the cone factor into the cosine of half the cone angle: a factor of 0.5 gives 45
        // degrees, and so 0.707.
        const float cosHalf = std::cos(float(M_PI) * (1.0f - light.coneFactor) * 0.5f);
        const float along = glm::dot(-toLight, glm::normalize(light.direction));
        const float upper = cosHalf + (1.0f - cosHalf) * 0.1f;
        const float t = std::clamp((along - cosHalf) / (upper - cosHalf), 0.0f, 1.0f);
        // The outer tenth of the cosine range fades out smoothly. With cosHalf = 0.707 the upper
        // limit is 0.736: below 0.707 the light gives nothing, above 0.736 its full strength, and
        // between them it follows this curve.
        const float cone = t * t * (3.0f - 2.0f * t);
        add(toLight, glm::vec3(light.color) * attenuation(distance, light.range) * cone);
    }
    return sums;
}

TEST_F(ResourcesTest, ClusteredLightsOnTheGpuAddUpToEveryLightOfTheFrame)
{
    constexpr float kPlaneDepth = 5.0f;
    // View-space places (the camera of basicScene sits at world (-1, -2, -3)
    // looking down -z): lights all over a surface 5 units ahead, one in
    // each corner so that a flipped row or column would lose it.
    struct Light {
        glm::vec3 view;
        float range;
        float cutoff; // above pi: a point light
        glm::vec3 colour;
    };
    const Light placed[] = {
        {{-2.4f, 1.6f, -4.6f}, 0.6f, 7.0f, {1.0f, 0.2f, 0.1f}},  // top left
        {{2.5f, 1.7f, -4.4f}, 0.5f, 7.0f, {0.1f, 1.0f, 0.2f}},   // top right
        {{-2.3f, -1.5f, -4.5f}, 0.7f, 7.0f, {0.2f, 0.1f, 1.0f}}, // bottom left
        {{0.4f, -0.3f, -3.9f}, 0.9f, 0.9f, {1.0f, 1.0f, 0.5f}},  // a spot light towards the surface
        {{1.9f, -1.2f, -4.2f}, 0.4f, 7.0f, {0.7f, 0.7f, 0.7f}},
        {{0.0f, 0.0f, -20.0f}, 1.0f, 7.0f, {1.0f, 1.0f, 1.0f}}, // behind the surface: lists it, adds nothing
    };
    std::vector<zkdeviceinterface::PositionalLight> lights;
    for (const Light& l : placed) {
        zkdeviceinterface::PositionalLight light;
        // From view space to world space by adding the camera's position. A plain shift is enough
        // because the camera is not rotated: (-2.4, 1.6, -4.6) becomes (-3.4, -0.4, -7.6).
        light.position = l.view - glm::vec3(1.0f, 2.0f, 3.0f);
        light.color = l.colour;
        light.cutoff = l.cutoff;
        light.direction = glm::vec3(0.0f, 0.0f, -1.0f);
        light.range = l.range;
        lights.push_back(light);
    }
    zkdeviceinterface::SceneDescription scene = basicScene();
    scene.lights = lights.data();
    scene.lightCount = lights.size();
    RecordingHandler handler(*renderer);
    renderer->renderFrame(scene, &handler);
    const zkvulkan::ClusterLightLists& lists = renderer->clusteredShading().lists();
    ASSERT_EQ(lists.pointLightCount(), 5u);
    ASSERT_EQ(lists.spotLightCount(), 1u);

    const uint32_t width = uint32_t(renderer->sceneConstants().viewportWidth);
    const uint32_t height = uint32_t(renderer->sceneConstants().viewportHeight);
    ASSERT_GT(width, 0u);
    // Hides the fixture's member of the same name, which samples textures. Its size is that of the
    // viewport, because the clusters a pixel looks up depend on its place on the screen.
    ClusterLightProbe probe(*renderer, width, height, kPlaneDepth);
    ASSERT_TRUE(probe.ok());
    // The descriptor set belongs to the image of the frame just rendered, whose cluster region
    // holds these lights. Rendering another frame in between would select a different region.
    const std::vector<ClusterLightProbe::Sums> sums = probe.draw(
        renderer->swapchainBuffer(renderer->currentImage()).sceneSet3D);
    ASSERT_EQ(sums.size(), size_t(width) * height);

    const glm::dmat4 inverse = glm::inverse(renderer->projection3D());
    int lit[2][2] = {};
    int mismatches = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Takes the pixel's centre to clip space and back through the inverse projection. Row
            // 0 gives y close to -1, the top of the screen in Vulkan. The depth chosen does not
            // matter, because the point is then scaled along its ray until it lies kPlaneDepth in
            // front of the eye.
            const glm::dvec4 far = inverse *
                                   glm::dvec4((x + 0.5) / width * 2.0 - 1.0, (y + 0.5) / height * 2.0 - 1.0, 1.0, 1.0);
            const glm::dvec3 ray = glm::dvec3(far) / far.w;
            const glm::vec3 position(ray * (kPlaneDepth / -ray.z));
            // The normal towards the camera and the shininess of 10 have to agree with the surface
            // that the probe draws.
            const ClusterLightProbe::Sums expected = everyLightAt(lists, position, glm::vec3(0, 0, 1), 10.0f);
            const ClusterLightProbe::Sums& got = sums[size_t(y) * width + x];
            // A fixed part for dark pixels and a relative part for bright ones: a diffuse sum of
            // length 1 may be off by 0.004.
            const float tolerance = 2e-3f + 2e-3f * glm::length(expected.diffuse);
            if ((glm::length(got.diffuse - expected.diffuse) > tolerance ||
                 glm::length(got.specular - expected.specular) > tolerance + 2e-3f * glm::length(expected.specular)) &&
                ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << ", " << y << ": diffuse " << got.diffuse.x << " " << got.diffuse.y
                              << " " << got.diffuse.z << ", every light " << expected.diffuse.x << " "
                              << expected.diffuse.y << " " << expected.diffuse.z;
            }
            // Counts pixels that the reference itself finds clearly lit. Without this a dark
            // quarter would agree trivially, and a flipped row or column could go unnoticed there.
            if (glm::length(expected.diffuse) > 0.05f)
                ++lit[y < height / 2 ? 0 : 1][x < width / 2 ? 0 : 1];
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(lit[0][0], 0) << "top left";
    EXPECT_GT(lit[0][1], 0) << "top right";
    EXPECT_GT(lit[1][0], 0) << "bottom left";
    EXPECT_GT(lit[1][1], 0) << "bottom right";
}

} // namespace
