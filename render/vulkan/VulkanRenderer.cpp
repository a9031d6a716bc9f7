// The renderer's life: construction, the order of the set-up steps,
// settings, destruction, and the device operations that only forward or
// compute. The steps themselves are in RendererSetup.cpp, the swapchain in
// RendererSwapchain.cpp, the frame in RendererFrame.cpp.

#include "render/vulkan/VulkanRenderer.h"

#include <cstdio>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "render/device/ClusteredLights.h"
#include "render/vulkan/CommandEncoder.h"
#include "render/vulkan/DynamicTexture.h"
#include "render/vulkan/Pipelines.h"
#include "render/vulkan/PresentTarget.h"
#include "render/vulkan/ShaderModules.h"
#include "render/vulkan/Texture.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/UniformBuffers.h"
#include "render/vulkan/VertexBuffers.h"
#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

namespace {

using zkdeviceinterface::DeviceCaps;

constexpr int kLightCount = 33;
// Stands in for the window size from construction on, so that getPickingRay, which divides by
// requestedSize_, does not start with a zero divisor.
constexpr uint32_t kDefaultWidth = 640;
constexpr uint32_t kDefaultHeight = 480;

// Capability flags the device announces (the texture-format flags are
// narrowed to what the physical device can sample once it is known).
constexpr int kCapsSetRanges[][2] = {{0, 3}, {6, 24}, {26, 32}, {34, 34}, {36, 39}, {42, 43}};

// A null result is allowed: the message is then dropped. Inside runSetup the result is the
// CountingResult, so a report made there also counts against ready_.
void rendererReport(zkdeviceinterface::IInitResult* result, const std::string& text)
{
    if (result)
        result->addError(text.c_str());
}

// Counts the errors a step adds, so that a step reporting without
// returning false still leaves the renderer not ready.
class CountingResult final : public zkdeviceinterface::IInitResult {
public:
    // The inner result is borrowed, may be null, and must outlive this object; initialize keeps
    // the wrapper on its stack for one set-up only.
    explicit CountingResult(zkdeviceinterface::IInitResult* inner) : inner_(inner) {}
    ~CountingResult() = default;
    void addError(const char* text) override
    {
        // Counted before the null test, so a caller that passes no result still gets a renderer
        // that is not ready after an error.
        ++errors_;
        if (inner_)
            inner_->addError(text);
    }
    // Warnings are passed on without being counted, so they do not keep the renderer from becoming
    // ready.
    void addWarning(const char* text) override
    {
        if (inner_)
            inner_->addWarning(text);
    }
    // Answers from this object's own count, not from the inner result: errors the caller's result
    // already held before the set-up do not matter.
    bool hasErrors() const override { return errors_ > 0; }

private:
    zkdeviceinterface::IInitResult* inner_;
    int errors_ = 0;
};

} // namespace

// Makes no Vulkan call; that starts with initialize. `window` may be null, and otherwise its
// contents are copied. The capability ranges include both ends: {6, 24} sets flags 6 to 24 and
// {34, 34} sets just 34, while flags in the gaps, such as 4 and 5, are not touched.
VulkanRenderer::VulkanRenderer(const zkdeviceinterface::WindowInfo* window)
{
    if (window)
        windowInfo_ = *window;
    requestedSize_ = {kDefaultWidth, kDefaultHeight};
    sceneConstants_.viewportWidth = float(kDefaultWidth);
    sceneConstants_.viewportHeight = float(kDefaultHeight);
    for (const auto& range : kCapsSetRanges)
        for (int flag = range[0]; flag <= range[1]; ++flag)
            deviceCaps_.set(flag);
    deviceCaps_.lightCount = kLightCount;
    std::snprintf(diagnosticsText_, sizeof(diagnosticsText_), "%s", "");
}

VulkanRenderer::~VulkanRenderer()
{
    destroyEverything();
}

void VulkanRenderer::release()
{
    // The object must have come from new, as in getDeviceInstance, and the caller's pointer is
    // dead afterwards. The destructor does the whole teardown.
    delete this;
}

// --- set-up -------------------------------------------------------------------------

void VulkanRenderer::initialize(zkdeviceinterface::IConfigSource* config, zkdeviceinterface::IInitResult* result)
{
    // One set-up per object. A set-up that failed after making the instance cannot be repeated
    // either; the refusal leaves ready_ as it was.
    if (instance_) {
        rendererReport(result, "Vulkan renderer: already initialised");
        return;
    }
    CountingResult counted(result);
    // Nothing is undone here when a step throws or gives up: what was made so far stays in the
    // members until destroyEverything, which copes with a partial set-up.
    try {
        runSetup(config, &counted);
    } catch (const std::exception& e) {
        // Errors of Vulkan calls the steps do not test themselves.
        counted.addError(e.what());
    }
    // Judged by the error count alone, so a step that lets the set-up go on after reporting still
    // leaves ready_ false.
    ready_ = !counted.hasErrors();
}

// Runs the steps in dependency order and stops at the first one that returns false. Since
// initialize looks only at the number of errors, each early return must come with a reported
// error; some steps get their message here, such as the command pool.
void VulkanRenderer::runSetup(zkdeviceinterface::IConfigSource* config, zkdeviceinterface::IInitResult* result)
{
    // Without a config source each setting takes its fallback.
    auto getBool = [&](const char* key, bool fallback) { return config ? config->getBool(key, fallback) : fallback; };
    auto getInteger = [&](const char* key, int fallback) {
        return config ? config->getInteger(key, fallback) : fallback;
    };

    const bool debug = getBool(kVulkanDebugKey, false);
    vsync_ = getBool(kVsyncKey, false);
    if (!initInstance(result, debug))
        return;
    // The surface is made between the instance, which owns it, and the choice of physical device
    // and queues, so those steps can take it into account.
    if (!initWindowSurface(result))
        return;
    if (!initPhysicalDevice(result))
        return;
    if (!initQueues(result))
        return;
    if (!initDevice(result))
        return;
    // Settled before the depth and colour attachments are made, which both receive this count and
    // have to agree on it.
    sampleCount_ = getSampleCountFromSetting(physicalDevice_, getInteger(kMultisampleKey, 1));
    // Needs the logical device. If both family indices are equal, both calls yield the same queue,
    // so the two handles must not be treated as independent when locking.
    vkGetDeviceQueue(device_, presentQueueFamily_, 0, &presentQueue_);
    vkGetDeviceQueue(device_, graphicsQueueFamily_, 0, &graphicsQueue_);

    const std::string defaultFolder = zkdevicecommon::getDefaultShaderPath() + "vulkan/";
    const std::string folder = config ? config->getString(kShaderPathKey, defaultFolder) : defaultFolder;
    if (!initShaders(folder, result))
        return;
    if (!initSwapChain(result, vsync_))
        return;
    if (!initCommandPool(result)) {
        rendererReport(result, "Failed to create command pool");
        return;
    }
    // These two steps return nothing; a failure shows only through `result`, and the set-up
    // carries on to the next step.
    initDepthResources(result, sampleCount_);
    initColorResources(result, sampleCount_);
    if (!initImageViews(result) || !initDescriptorPool(result) || !initUniformBuffers(result))
        return;
    initFramebuffers(result);
    if (!initClusteredShading(result)) {
        rendererReport(result, "Failed to initialize clustered shading resources");
        return;
    }
    initSceneDescriptorSets(result);
    perImageResourceCount_ = uint32_t(swapchainBuffers_.size());
    if (!initDefaultTexture(result)) {
        rendererReport(result, "Failed to initialize default texture");
        return;
    }
    maxAnisotropy_ = getInteger(kMaxAnisotropyKey, kDefaultMaxAnisotropy);
    if (!initSamplers(result))
        return;
    // Both managers take their descriptor set layouts from pipelines_, so the step that creates it
    // has to stay ahead of this point.
    uniformBufferManager_ = std::make_unique<UniformBufferManager>(device_, allocator_, pipelines_->objectSetLayout(),
                                                                   UniformBufferManager::kSliceBytes);
    textureDescriptorManager_ = std::make_unique<TextureDescriptorManager>(device_, pipelines_->textureSetLayout());
    initSemaphores(result); // reports, and the set-up goes on
    // Records and submits an upload, so it needs the device, the graphics queue and the allocator
    // to be working already.
    if (!initVertexDefaults(result))
        return;
    if (!initCommandBuffers(result))
        return;
    resetCommandEncoder();
}

// Only the vsync setting is looked at again; the others read in runSetup keep their values. A null
// config counts as vsync off.
void VulkanRenderer::applySettings(zkdeviceinterface::IConfigSource* config)
{
    const bool value = config ? config->getBool(kVsyncKey, false) : false;
    if (value != vsync_) {
        vsync_ = value;
        // The new value is stored even if the swapchain cannot be rebuilt now, because the set-up
        // is incomplete or frames have stopped.
        if (ready_ && !framesStopped_) {
            try {
                recreateSwapChain();
            } catch (const std::exception& e) {
                // A failed rebuild ends rendering instead of letting the exception reach the
                // caller; afterwards the create functions return null, as they test
                // framesStopped_.
                stopFrames(e.what());
            }
        }
    }
}

// Works because each Vulkan sample flag has the value of its count. With counts 1, 2, 4 and 8
// supported (mask 15), setting 4 gives 4, and setting 16 gives 0 and falls back to one sample.
// Setting 6 leaves two bits, matches no case and also gives one sample. There is no search for the
// next lower count.
VkSampleCountFlagBits VulkanRenderer::sampleCountRule(VkSampleCountFlags supported, int setting)
{
    const uint32_t value = uint32_t(setting) & supported;
    switch (value) {
    case VK_SAMPLE_COUNT_2_BIT:
    case VK_SAMPLE_COUNT_4_BIT:
    case VK_SAMPLE_COUNT_8_BIT:
    case VK_SAMPLE_COUNT_16_BIT:
    case VK_SAMPLE_COUNT_32_BIT:
    case VK_SAMPLE_COUNT_64_BIT:
        return VkSampleCountFlagBits(value);
    default:
        break;
    }
    return VK_SAMPLE_COUNT_1_BIT;
}

VkSampleCountFlagBits VulkanRenderer::getSampleCountFromSetting(VkPhysicalDevice physicalDevice, int setting)
{
    VkPhysicalDeviceProperties properties;
    // Reads limits of the physical device only, so it can be called without a logical device.
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    // The depth attachment has as many samples: only counts both allow.
    return sampleCountRule(
        properties.limits.framebufferColorSampleCounts & properties.limits.framebufferDepthSampleCounts, setting);
}

// --- destruction --------------------------------------------------------------------

void VulkanRenderer::destroyEverything()
{
    // The set-up ended before a logical device existed, so only instance-level objects can be
    // present. The callback and the surface belong to the instance and must go before it.
    if (!device_) {
        if (debugReportCallback_ && destroyDebugReportCallbackFn_)
            destroyDebugReportCallbackFn_(instance_, debugReportCallback_, nullptr);
        surface_.reset();
        if (instance_)
            vkDestroyInstance(instance_, nullptr);
        return;
    }
    {
        // Waiting for the device counts as use of all its queues, so no other thread may submit
        // meanwhile. The lock is dropped before the teardown goes on.
        std::lock_guard<std::mutex> lock(queueMutex_);
        vkDeviceWaitIdle(device_);
    }
    // The renderer's own texture first, so that only the callers' objects
    // count as left behind.
    if (defaultTexture_) {
        defaultTexture_->release();
        defaultTexture_ = nullptr;
    }
    reportLiveObjects("Vulkan renderer");
    detachLiveObjects();
    // With the device idle no frame can still use what the deferred tasks free, so they need not
    // wait for a frame serial. They must run while the allocator and the device still exist.
    runAllTasks();

    // From here on objects go before what they were made from. The holders are reset by hand
    // because member destructors run only after this function, when the device would already be
    // gone; once reset they hold null and their destructors do nothing.
    commandEncoder_.reset();
    destroyPerImageResources();
    cleanupSwapChain();
    swapchainBuffers_.clear();
    spareAcquireSemaphores_.clear();
    target_.reset();
    textureDescriptorManager_.reset();
    uniformBufferManager_.reset();
    pipelines_.reset();
    shaderModules_.reset();
    readback_.reset();
    // The buffer and its allocation are plain handles taken over in initVertexDefaults, so no
    // holder frees them. The allocator's mutex guards the call.
    if (vertexDefaults_) {
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        allocator_.handle()->destroyBuffer(vertexDefaults_, vertexDefaultsAllocation_);
        vertexDefaults_ = VK_NULL_HANDLE;
        vertexDefaultsAllocation_ = nullptr;
    }
    renderPass_.reset();
    repeatSampler_.reset();
    clampSampler_.reset();
    whiteSampler_.reset();
    commandPool_.reset();
    utilityCommandBuffers_.clear();
    // Comes after everything that holds memory from the allocator and before the device that
    // memory belongs to.
    allocator_.destroy();
    vkDestroyDevice(device_, nullptr);
    device_ = VK_NULL_HANDLE;
    // The swapchain made on this surface had to go first; the surface itself needs only the
    // instance, which is still alive here.
    surface_.reset();
    if (debugReportCallback_ && destroyDebugReportCallbackFn_)
        destroyDebugReportCallbackFn_(instance_, debugReportCallback_, nullptr);
    debugReportCallback_ = VK_NULL_HANDLE;
    vkDestroyInstance(instance_, nullptr);
    instance_ = VK_NULL_HANDLE;
}

// --- device operations: state, forwarded to the frame's encoder -------------------

CommandEncoder* VulkanRenderer::activeEncoder() const
{
    // Outside a frame there is no command buffer to record into.
    return recording_ ? commandEncoder_.get() : nullptr;
}

// Like the other state setters below, this has no effect outside a recording: the value is neither
// stored nor replayed when the next frame starts.
void VulkanRenderer::setWorldMatrix(const glm::dmat4& matrix)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setWorldMatrix(matrix);
    }
}

glm::dmat4 VulkanRenderer::getWorldMatrix() const
{
    // Asks the encoder even when nothing is being recorded, unlike the setters; the identity is
    // returned only while no encoder exists.
    return commandEncoder_ ? commandEncoder_->getWorldMatrix() : glm::dmat4(1.0);
}

void VulkanRenderer::setDepthMode(bool test, bool write)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setDepthMode(test, write);
    }
}

// Returns true when the buffer is refused and false when it is bound. `buffer` must have been
// converted to void* from a zkdeviceinterface::Buffer*, because the static_cast turns it back into
// exactly that type before the dynamic_cast inspects it.
bool VulkanRenderer::internalBindVertexBuffer(void* buffer, int stride)
{
    auto* vertices = dynamic_cast<VulkanVertexBuffer*>(static_cast<zkdeviceinterface::Buffer*>(buffer));
    if (!vertices || vertices->isIndexBuffer() || vertices->renderer() != this)
        return true; // nothing this device can draw from
    if (CommandEncoder* encoder = activeEncoder())
        encoder->bindVertexBuffer(buffer, stride);
    // Remembered even outside a recording, when the encoder was not told of the buffer.
    m_currentVertexBuffer = vertices;
    return false;
}

// Drops the pointer in both places that may hold it, the renderer and the encoder. It uses
// commandEncoder_ directly because a buffer can go between frames, when activeEncoder() is null.
void VulkanRenderer::bufferReleased(VulkanVertexBuffer* buffer)
{
    forgetVertexBuffer(buffer);
    if (commandEncoder_)
        commandEncoder_->forget(buffer);
}

void VulkanRenderer::bindIndexBuffer(zkdeviceinterface::Buffer* buffer)
{
    // A null buffer, or one of another type, gives null here. The encoder is then told nullptr,
    // whereas internalBindVertexBuffer returns without telling it anything.
    auto* indices = dynamic_cast<VulkanVertexBuffer*>(buffer);
    if (CommandEncoder* encoder = activeEncoder()) {
        // Another device's buffer is no index source here.
        encoder->bindIndexBuffer(indices && indices->renderer() == this ? buffer : nullptr);
    }
}

void VulkanRenderer::drawPrimitive(PRIMITIVETYPE type, int first, int count)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->drawPrimitive(type, first, count);
    }
}

void VulkanRenderer::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count)
{
    drawIndexedPrimitive(type, first, count, 0);
}

void VulkanRenderer::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->drawIndexedPrimitive(type, first, count, baseVertex);
    }
}

void VulkanRenderer::setMaterial(const zkdeviceinterface::Material& material)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setMaterial(material);
    }
}

void VulkanRenderer::setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha,
                                      float shininess, glm::vec4 color)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setColorMaterial(ambient, diffuse, specular, specularAlpha, shininess, color);
    }
}

void VulkanRenderer::setTexture(zkdeviceinterface::Texture* texture, int unit)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        // A null texture or one of a foreign type reaches the encoder as a null view, so the call
        // still changes the unit.
        const auto* base = dynamic_cast<const BaseTexture*>(texture);
        encoder->setTexture(base ? base->imageView() : VK_NULL_HANDLE, unit);
    }
}

void VulkanRenderer::setTextureMatrix(const glm::mat4& matrix)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setTextureMatrix(matrix);
    }
}

void VulkanRenderer::setTextureClamp(bool clamp)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setTextureClamp(clamp);
    }
}

void VulkanRenderer::setRenderMode(RENDERMODE mode)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setRenderMode(mode);
    }
}

void VulkanRenderer::setBlending(BLENDMODE mode)
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->setBlending(mode);
    }
}

void VulkanRenderer::set2DProjection()
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->set2DProjection();
        // Only the encoder gets the identity view; viewMatrix_ keeps the camera, which
        // set3DProjection hands back later.
        encoder->setViewMatrix(glm::dmat4(1.0));
    }
}

void VulkanRenderer::set3DProjection()
{
    if (CommandEncoder* encoder = activeEncoder()) {
        encoder->set3DProjection();
        encoder->setViewMatrix(viewMatrix_);
    }
}

// --- device operations: camera maths ------------------------------------------------

zkmath::Frustum VulkanRenderer::getFrustum()
{
    // The product is formed in double precision and narrowed to float once, which loses less than
    // multiplying narrowed matrices. It uses the 3D camera even while a 2D projection is active.
    const glm::mat4 combined(projection3D_ * viewMatrix_);
    return zkmath::Frustum(glm::value_ptr(combined));
}

// Maps the pixel to clip coordinates from -1 to 1 and carries it back into the world at depths 0
// and 1, the ends of Vulkan's depth range. At 640 by 480, pixel (320, 240) gives u = v = 0.5 and
// so (0, 0), while pixel (0, 0) gives (-1, -1). The direction is not normalised: it reaches from
// the origin to the point at depth 1.
void VulkanRenderer::getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction)
{
    const double u = double(x) / double(requestedSize_.width);
    const double v = double(y) / double(requestedSize_.height);
    const glm::dmat4 inverse = glm::inverse(projection3D_ * viewMatrix_);
    glm::dvec4 nearPoint = inverse * glm::dvec4(2.0 * u - 1.0, 2.0 * v - 1.0, 0.0, 1.0);
    glm::dvec4 farPoint = inverse * glm::dvec4(2.0 * u - 1.0, 2.0 * v - 1.0, 1.0, 1.0);
    // The inverse projection leaves w different from 1 in general, so the points are positions
    // only after this division.
    nearPoint /= nearPoint.w;
    farPoint /= farPoint.w;
    origin = glm::dvec3(nearPoint);
    direction = glm::dvec3(farPoint) - glm::dvec3(nearPoint);
}

// The reverse of getPickingRay for x and y: normalised (0, 0) at 640 by 480 becomes (320, 240).
// The third value is the negated depth, so 0.25 comes back as -0.25 and nearer points have the
// larger value when depth grows with distance.
glm::dvec3 VulkanRenderer::projectPoint(const glm::dvec3& point)
{
    const glm::dvec4 clip = projection3D_ * viewMatrix_ * glm::dvec4(point, 1.0);
    return {double(requestedSize_.width) * (clip.x / clip.w * 0.5 + 0.5),
            double(requestedSize_.height) * (clip.y / clip.w * 0.5 + 0.5), -(clip.z / clip.w)};
}

// --- device operations: objects ---------------------------------------------------------

zkdeviceinterface::Texture* VulkanRenderer::createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                                          const char*)
{
    // Tests the objects it needs rather than ready_, so textures can be made during the set-up,
    // before ready_ is set.
    if (!device_ || !graphicsQueue_ || !allocator_.handle() || framesStopped_)
        return nullptr;
    // Held by the unique_ptr until initialize succeeds, so a false return or an exception destroys
    // the half-made texture. On success the caller becomes the owner.
    auto texture = std::make_unique<Texture>(*this, allocator_, format);
    try {
        if (!texture->initialize(levelCount, levels))
            return nullptr;
    } catch (const std::exception& e) {
        LOG_ERROR("Vulkan renderer: texture not made: %s\n", e.what());
        return nullptr;
    }
    return texture.release();
}

zkdeviceinterface::Device::DynamicTexture* VulkanRenderer::createDynamicTexture(TEXTUREFORMAT format, int width,
                                                                                int height)
{
    // Always B8G8R8A8 sRGB: pixels in any other layout (RGBA, say) would
    // come out with red and blue swapped, so only the BGRA formats are made.
    if (format != TF_BGRA8 && format != TF_SRGB_BGRA8)
        return nullptr;
    if (!device_ || !graphicsQueue_ || !allocator_.handle() || framesStopped_)
        return nullptr;
    auto texture = std::make_unique<zkvulkan::DynamicTexture>(*this, allocator_, width, height);
    try {
        if (!texture->initialize())
            return nullptr;
    } catch (const std::exception& e) {
        LOG_ERROR("Vulkan renderer: dynamic texture not made: %s\n", e.what());
        return nullptr;
    }
    return texture.release();
}

zkdeviceinterface::Buffer* VulkanRenderer::createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage,
                                                              const void* data)
{
    // Stricter than the texture functions: buffers are refused until the whole set-up has
    // succeeded. initVertexDefaults therefore creates its buffer directly.
    if (!ready_ || framesStopped_)
        return nullptr;
    return VulkanVertexBuffer::create(*this, bytes, format, usage, data);
}

zkdeviceinterface::Buffer* VulkanRenderer::createIndexBuffer(size_t bytes, unsigned usage, const void* data)
{
    if (!ready_ || framesStopped_)
        return nullptr;
    // Index buffers are the same class, with kIndexBuffer passed in place of a vertex format;
    // internalBindVertexBuffer turns them away through isIndexBuffer().
    return VulkanVertexBuffer::create(*this, bytes, VulkanVertexBuffer::kIndexBuffer, usage, data);
}

// Fills a buffer in GPU-only memory, which the CPU does not map, by recording the data into a
// one-shot command buffer and waiting for it to finish.
bool VulkanRenderer::initVertexDefaults(zkdeviceinterface::IInitResult* result)
{
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = Pipelines::kDefaultsBytes;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    gpu::AllocationCreateInfo allocation;
    allocation.usage = gpu::MemoryUsage::GpuOnly;
    AllocatedBuffer made(allocator_);
    if (made.create(info, allocation) != VK_SUCCESS) {
        rendererReport(result, "Failed to create the vertex defaults buffer");
        return false;
    }
    auto commands = beginUtilityCommandBuffer();
    if (!commands) {
        rendererReport(result, "Failed to create the vertex defaults buffer");
        return false;
    }
    // The data is copied into the command buffer while recording. Vulkan requires a size that is a
    // multiple of 4 and at most 65536 bytes, so kDefaultsBytes has to stay within that.
    vkCmdUpdateBuffer(commands->commandBuffer, made.buffer, 0, Pipelines::kDefaultsBytes, Pipelines::defaultsData());
    // Makes the transfer write visible to vertex fetching; without it a later draw could read
    // stale contents. No queue family takes the buffer over, hence the ignored indices.
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = made.buffer;
    barrier.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands->commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0,
                         0, nullptr, 1, &barrier, 0, nullptr);
    submitUtilityCommandBuffer(std::move(commands));
    // Ownership passes by hand to the two members, which destroyEverything frees. The handles are
    // copied before made.release(), which keeps `made` from destroying them at the end of the
    // function.
    vertexDefaults_ = made.buffer;
    vertexDefaultsAllocation_ = made.allocation;
    made.release();
    return true;
}

// --- what objects and tests read ---------------------------------------------------------

VkPipelineLayout VulkanRenderer::pipelineLayout() const
{
    return pipelines_ ? pipelines_->pipelineLayout() : VK_NULL_HANDLE;
}

VkDescriptorSetLayout VulkanRenderer::textureSetLayout() const
{
    return pipelines_ ? pipelines_->textureSetLayout() : VK_NULL_HANDLE;
}

VkImageView VulkanRenderer::defaultTextureView() const
{
    // Casting a null defaultTexture_ also gives null, so no separate test is needed before the
    // texture exists or after it is released.
    const auto* base = dynamic_cast<const BaseTexture*>(defaultTexture_);
    return base ? base->imageView() : VK_NULL_HANDLE;
}

const std::optional<TextureUploadFormat>& VulkanRenderer::uploadFormat(int format) const
{
    // Static because the function returns a reference, which must stay valid after the call.
    // Callers see an empty optional for a format outside the table.
    static const std::optional<TextureUploadFormat> none;
    if (format < 0 || size_t(format) >= uploadFormats_.size())
        return none;
    return uploadFormats_[size_t(format)];
}

size_t VulkanRenderer::pendingAfterFrameTasks()
{
    // Tasks can be queued from any thread, so the size is read under the lock; the number may be
    // out of date once it is returned.
    std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
    return afterFrameTasks_.size();
}

size_t VulkanRenderer::idleUtilityCommandBuffers()
{
    std::lock_guard<std::mutex> lock(utilityMutex_);
    return utilityCommandBuffers_.size();
}

} // namespace zkvulkan

// C linkage gives the function an unmangled name that can be looked up in a library. The renderer
// it returns is not set up yet: the caller must run initialize and finally end it with release().
extern "C" zkdeviceinterface::Device* getDeviceInstance(const zkdeviceinterface::WindowInfo* window)
{
    return new zkvulkan::VulkanRenderer(window);
}
