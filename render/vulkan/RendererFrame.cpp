// One frame: acquiring an image, waiting for and recycling the frame that
// used it last, recording the passes, submitting and presenting; the
// after-frame tasks through which GPU objects are released; utility
// command buffers; the per-frame defragmentation; pixel read-back.
// Render thread, except where a function says otherwise.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "foundation/Log.h"
#include "render/vulkan/CommandEncoder.h"
#include "render/vulkan/Pipelines.h"
#include "render/vulkan/PresentTarget.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/UniformBuffers.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanRenderer.h"

namespace zkvulkan {

namespace {

using zkdeviceinterface::SceneDescription;

constexpr float kClearColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
// Depth 1 is the far plane in both projections built by prepareCameraMatrices().
constexpr float kClearDepth = 1.0f;
// Divides a number of KiB, as the one user of this constant has already shifted the bytes right by
// 10.
constexpr double kBytesPerMiB = 1024.0;

// Narrows to float and writes 16 values (64 bytes) column by column, which is how glm stores a
// matrix; `out` must have room for them all.
void storeMatrix(const glm::dmat4& matrix, float* out)
{
    const glm::mat4 single(matrix);
    std::memcpy(out, glm::value_ptr(single), sizeof(float) * 16);
}

} // namespace

// --- the frame --------------------------------------------------------------------------

bool VulkanRenderer::renderFrame(const SceneDescription& scene, zkdeviceinterface::IRenderHandler* handler)
{
    // A set-up that stopped, or a Vulkan error in an earlier frame: the
    // handles a frame needs may not exist.
    if (!ready_ || framesStopped_)
        return true;
    // An exception from anywhere in the frame, the handler's callbacks included, ends in
    // stopFrames(). The function still returns true, so the caller does not learn of it from the
    // result.
    try {
        updateDiagnosticsText();
        // With no handler the frame is still acquired, cleared and presented, but no command
        // encoder is made for it.
        if (!handler) {
            if (beginScene()) {
                endScene();
                present();
            }
            return true;
        }
        // Comes first because updateLights() needs this frame's viewMatrix_ and projection3D_.
        prepareCameraMatrices(scene.camera);
        handler->updateScene(getFrustum());
        updateLights(scene);
        // All scene constants have to be set before beginScene(), which copies them into the
        // command buffer; a later change would not reach this frame.
        sceneConstants_.fogMode = scene.fogMode;
        std::memcpy(sceneConstants_.fogColor, glm::value_ptr(scene.fogColor), sizeof(sceneConstants_.fogColor));
        sceneConstants_.fogBegin = scene.fogStart;
        sceneConstants_.fogEnd = scene.fogEnd;
        sceneConstants_.fogDensity = scene.fogDensity;

        if (!beginScene())
            return true; // the swapchain was rebuilt; this frame is skipped
        {
            // runDefragmentation() expects its caller to hold this mutex. It runs before the
            // handler records its draws, and its copies are submitted and finished before this
            // frame's own command buffer is submitted.
            std::lock_guard<std::mutex> lock(allocator_.mutex());
            runDefragmentation();
        }
        // Needs the lifetimes that beginScene() has just put into the image's record, so it cannot
        // move above it.
        resetCommandEncoder();
        commandEncoder_->setViewMatrix(viewMatrix_);

        handler->renderOpaqueDeferred(this);
        handler->renderOpaqueForward(this);

        // The background is drawn after the opaque passes and before the transparencies, so that
        // transparent surfaces blend over it. It gets a view of its own, and both the depth mode
        // and the full view are put back before the next pass.
        const glm::dmat4 view = scene.camera.viewMatrix;
        viewMatrix_ = zkdeviceinterface::viewWithoutTranslation(view);
        commandEncoder_->setViewMatrix(viewMatrix_);
        setDepthMode(true, false);
        handler->renderBackground(this);
        setDepthMode(true, true);

        // Restores the member as well as the encoder's matrix, since the background step replaced
        // both.
        viewMatrix_ = view;
        commandEncoder_->setViewMatrix(viewMatrix_);
        handler->renderTransparencies(this);
        handler->render2D(this);

        endScene();
        present();
    } catch (const std::exception& e) {
        stopFrames(e.what());
    }
    return true;
}

// Final as far as this code goes: renderFrame() and copyPixels() return early once framesStopped_
// is set.
void VulkanRenderer::stopFrames(const char* why)
{
    LOG_ERROR("Vulkan renderer: frames stopped: %s\n", why);
    framesStopped_ = true;
    std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
    // The frame being recorded will not be submitted. With the flag cleared, later tasks are filed
    // under the last submitted serial and do not wait for a frame that can never finish.
    recording_ = false;
}

// Builds the matrices for Vulkan clip space, where y points down and depth runs from 0 to 1, from
// a view space that looks along negative z. A projection kind other than the two handled leaves
// projection3D_ as it was.
void VulkanRenderer::prepareCameraMatrices(const zkdeviceinterface::CameraDescription& camera)
{
    const zkdeviceinterface::ProjectionDescription& projection = camera.projection;
    const float* p = projection.params;
    if (projection.kind == zkdeviceinterface::PROJECTION_PERSPECTIVE) {
        // The parameters are aspect, vertical field of view in radians, near and far. With near 1
        // and far 5, m[2][2] and m[3][2] are both -1.25: a point at z = -1 gets depth (1.25 -
        // 1.25) / 1 = 0, and one at z = -5 gets (6.25 - 1.25) / 5 = 1.
        const float aspect = p[0], fov = p[1], nearZ = p[2], farZ = p[3];
        const float t = std::tan(fov / 2.0f);
        glm::mat4 m(0.0f);
        m[0][0] = 1.0f / (aspect * t);
        m[1][1] = -1.0f / t;
        m[2][2] = farZ / (nearZ - farZ);
        m[2][3] = -1.0f;
        m[3][2] = -(farZ * nearZ) / (farZ - nearZ);
        projection3D_ = glm::dmat4(m);
    } else if (projection.kind == zkdeviceinterface::PROJECTION_ORTHOGRAPHIC) {
        // Here the order is left, right, bottom, top, near, far. The negated y terms send the top
        // to -1 and the bottom to +1, and z = -near and z = -far go to depth 0 and 1. No division
        // by distance takes place, as w stays 1.
        const float l = p[0], r = p[1], b = p[2], t = p[3], n = p[4], f = p[5];
        glm::mat4 m(0.0f);
        m[0][0] = 2.0f / (r - l);
        m[1][1] = -2.0f / (t - b);
        m[2][2] = -1.0f / (f - n);
        m[3][0] = -(r + l) / (r - l);
        m[3][1] = (t + b) / (t - b);
        m[3][2] = -n / (f - n);
        m[3][3] = 1.0f;
        projection3D_ = glm::dmat4(m);
    }
    // Maps pixels to clip space with the origin at the top left: at a width of 800, x = 0, 400 and
    // 800 become -1, 0 and 1. It uses the requested size while the viewport uses the swapchain's,
    // so 2D content is stretched to fill the image when they differ.
    glm::dmat4 m2(0.0);
    m2[0][0] = 2.0 / double(requestedSize_.width);
    m2[1][1] = 2.0 / double(requestedSize_.height);
    m2[2][2] = -1.0;
    m2[3][0] = -1.0;
    m2[3][1] = -1.0;
    m2[3][3] = 1.0;
    projection2D_ = m2;
    viewMatrix_ = camera.viewMatrix;
}

// Fills the light part of sceneConstants_, which beginScene() uploads. It must run after
// prepareCameraMatrices().
void VulkanRenderer::updateLights(const SceneDescription& scene)
{
    std::memcpy(sceneConstants_.ambient, glm::value_ptr(scene.ambient), sizeof(sceneConstants_.ambient));
    if (scene.worldLightEnabled) {
        const glm::vec4 diffuse(scene.diffuse, 0.0f);
        const glm::vec4 specular(scene.specular, 0.0f);
        // The direction is taken into view space. The fourth component of 0 keeps the camera's
        // translation out of it.
        const glm::vec3 direction(viewMatrix_ * glm::dvec4(glm::dvec3(scene.direction), 0.0));
        std::memcpy(sceneConstants_.diffuse, glm::value_ptr(diffuse), sizeof(sceneConstants_.diffuse));
        std::memcpy(sceneConstants_.specular, glm::value_ptr(specular), sizeof(sceneConstants_.specular));
        std::memcpy(sceneConstants_.lightDirection, glm::value_ptr(direction), sizeof(sceneConstants_.lightDirection));
    } else {
        // sceneConstants_ lives from frame to frame, so the last enabled light has to be cleared
        // explicitly.
        std::memset(sceneConstants_.diffuse, 0, sizeof(sceneConstants_.diffuse));
        std::memset(sceneConstants_.specular, 0, sizeof(sceneConstants_.specular));
        std::memset(sceneConstants_.lightDirection, 0, sizeof(sceneConstants_.lightDirection));
    }
    clusteredShading_.update(scene, glm::mat4(projection3D_));
}

// An image's index is known only after the acquire call, yet the semaphore must be passed to that
// call. So one comes from a pool of spares and is tied to the image afterwards. The caller owns
// the returned handle and must store it or put it back.
VkSemaphore VulkanRenderer::takeAcquireSemaphore()
{
    if (!spareAcquireSemaphores_.empty()) {
        VkSemaphore semaphore = spareAcquireSemaphores_.back().release();
        spareAcquireSemaphores_.pop_back();
        return semaphore;
    }
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check(vkCreateSemaphore(device_, &info, nullptr, &semaphore), "vk::Device::createSemaphore");
    return semaphore;
}

// Acquires an image, waits until its previous frame is done, and opens the command buffer and the
// render pass. False means that nothing was recorded and the frame should be skipped; other
// failures throw. After true, endScene() and present() must follow, in that order.
bool VulkanRenderer::beginScene()
{
    if (target_->images().empty() || swapchainBuffers_.empty()) {
        // A window of no size, or a rebuild that failed: try again.
        if (!recreateSwapChain())
            return false;
    }
    const VkSemaphore acquired = target_->usesSemaphores() ? takeAcquireSemaphore() : VK_NULL_HANDLE;
    uint32_t index = 0;
    const VkResult result = target_->acquire(acquired, &index);
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        // Not signalled: the semaphore can be used again.
        if (acquired)
            spareAcquireSemaphores_.emplace_back(device_, acquired);
        if (result == VK_ERROR_OUT_OF_DATE_KHR) {
            recreateSwapChain();
            return false;
        }
        throw VulkanError(result, "vk::Device::acquireNextImageKHR");
    }
    // A suboptimal image has been acquired and its semaphore will be signalled, so it is drawn and
    // shown as usual; the rebuild waits until present().
    if (result == VK_SUBOPTIMAL_KHR)
        recreateAfterPresent_ = true;
    currentImage_ = index;
    SwapchainBuffer& record = swapchainBuffers_[index];
    // The command buffer, uniform buffer and lifetimes below belong to this image and may still be
    // in use by its last frame. Only after this wait can they be written again.
    waitForFrame(record);
    // Also notes other frames that finished meanwhile, so that the next call can release as many
    // retired objects as possible.
    pollFinishedFrames();
    runFinishedTasks();
    // The image's previous acquisition semaphore was waited for by its
    // frame, which has finished: it is free again.
    if (acquired) {
        if (record.imageAvailable)
            spareAcquireSemaphores_.push_back(std::move(record.imageAvailable));
        record.imageAvailable.reset(device_, acquired);
    }
    // The fence must be unsignalled when endScene() submits with it. It is reset only after the
    // wait above, and not before a skipped frame, which would never signal it again.
    VkFence fence = record.fence.get();
    check(vkResetFences(device_, 1, &fence), "vk::Device::resetFences");

    VkCommandBuffer commands = commandBuffers_[index];
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(commands, &begin), "vk::CommandBuffer::begin");
    {
        // The serial and the flag change under one lock, so a task added from another thread sees
        // either the state before this frame or that of the frame being recorded.
        std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
        ++frameSerial_;
        recording_ = true;
    }
    // Replaced only now that the frame which used the former lifetimes has finished.
    record.uniformLifetime = uniformBufferManager_->newLifetime();
    record.textureLifetime = textureDescriptorManager_->newLifetime();

    // vkCmdUpdateBuffer copies its data while recording, so this one array can serve both
    // projections. These updates are not allowed inside a render pass and have to come before it
    // begins.
    float projection[16];
    storeMatrix(projection3D_, projection);
    vkCmdUpdateBuffer(commands, record.uniformBuffer, kProjection3DOffset, kProjectionBytes, projection);
    vkCmdUpdateBuffer(commands, record.uniformBuffer, kSceneConstantsOffset, kSceneConstantsBytes, &sceneConstants_);
    storeMatrix(projection2D_, projection);
    vkCmdUpdateBuffer(commands, record.uniformBuffer, kProjection2DOffset, kProjectionBytes, projection);
    // Makes the three updates visible to uniform reads in the vertex and fragment stages; without
    // it a draw could read the previous contents.
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = record.uniformBuffer;
    barrier.offset = 0;
    barrier.size = kSceneUniformBufferBytes;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 1,
                         &barrier, 0, nullptr);
    // Copies must come before the render pass begins.
    clusteredShading_.updateGpuBuffer(index, commands);

    VkClearValue clears[2]{};
    std::memcpy(clears[0].color.float32, kClearColour, sizeof(kClearColour));
    clears[1].depthStencil = {kClearDepth, 0};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = renderPass_.get();
    pass.framebuffer = record.framebuffer.get();
    pass.renderArea = {{0, 0}, swapchainExtent_};
    pass.clearValueCount = 2;
    pass.pClearValues = clears;
    vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // Starts with the scene set for 3D. The set for 2D goes to the encoder in
    // resetCommandEncoder().
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines_->pipelineLayout(), 0, 1,
                            &record.sceneSet3D, 0, nullptr);
    const VkViewport viewport{0.0f, 0.0f, float(swapchainExtent_.width), float(swapchainExtent_.height), 0.0f, 1.0f};
    vkCmdSetViewport(commands, 0, 1, &viewport);
    const VkRect2D scissor{{0, 0}, swapchainExtent_};
    vkCmdSetScissor(commands, 0, 1, &scissor);
    // What vertex formats lack comes from here in every pipeline.
    const VkDeviceSize defaultsOffset = 0;
    vkCmdBindVertexBuffers(commands, Pipelines::kDefaultsBinding, 1, &vertexDefaults_, &defaultsOffset);
    return true;
}

// Closes the pass and submits the commands with the image's fence, the one waitForFrame() and
// pollFinishedFrames() look at later.
void VulkanRenderer::endScene()
{
    const uint32_t index = currentImage_;
    SwapchainBuffer& record = swapchainBuffers_[index];
    VkCommandBuffer commands = commandBuffers_[index];
    vkCmdEndRenderPass(commands);
    check(vkEndCommandBuffer(commands), "vk::CommandBuffer::end");

    const VkSemaphore wait = record.imageAvailable.get();
    const VkSemaphore signal = record.renderFinished.get();
    // Only the writing of colour has to wait for the acquired image; vertex work may start
    // earlier.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    // A target without semaphores leaves a null handle here, and the count of 0 then makes Vulkan
    // ignore the pointer.
    submit.waitSemaphoreCount = wait ? 1 : 0;
    submit.pWaitSemaphores = &wait;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = signal ? 1 : 0;
    submit.pSignalSemaphores = &signal;
    VkResult result;
    {
        // Vulkan requires access to a queue to be serialised, and utility submissions from other
        // threads use the same queue.
        std::lock_guard<std::mutex> lock(queueMutex_);
        result = vkQueueSubmit(graphicsQueue_, 1, &submit, record.fence.get());
    }
    {
        std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
        // Recording ends whether or not the submission worked, but lastSubmittedSerial_ moves only
        // on success, so finishedSerial() never counts a frame the GPU did not receive.
        recording_ = false;
        if (result == VK_SUCCESS)
            lastSubmittedSerial_ = frameSerial_;
    }
    // A submission that failed never signals the fence: waiting for it
    // would hang, so the frame is not marked submitted.
    check(result, "vk::Queue::submit");
    record.submitted = true;
    record.frameSerial = frameSerial_;
}

void VulkanRenderer::present()
{
    const uint32_t index = currentImage_;
    VkResult result;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        result = target_->present(presentQueue_, swapchainBuffers_[index].renderFinished.get(), index);
    }
    // copyPixels() reads from this image, not from currentImage_, which the next beginScene()
    // changes.
    lastPresentedImage_ = index;
    ++framesPresented_;
    // Out of date and suboptimal are answered with a rebuild and not treated as errors. The flag
    // brings in a suboptimal result seen earlier, while acquiring.
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR || recreateAfterPresent_) {
        recreateSwapChain();
        return;
    }
    check(result, "vk::Queue::presentKHR");
}

void VulkanRenderer::resetCommandEncoder()
{
    if (swapchainBuffers_.empty() || commandBuffers_.empty())
        return;
    const uint32_t index = currentImage_;
    SwapchainBuffer& record = swapchainBuffers_[index];
    // Each frame gets a new encoder, bound to the image's command buffer, descriptor sets and
    // lifetimes.
    commandEncoder_ = std::make_unique<CommandEncoder>(this, commandBuffers_[index], record.textureLifetime.get(),
                                                       record.uniformLifetime.get(), record.sceneSet3D,
                                                       record.sceneSet2D);
    // Every frame binds its vertex buffers anew.
    m_currentVertexBuffer = nullptr;
}

// --- frames in flight and after-frame tasks ----------------------------------------------

void VulkanRenderer::waitForFrame(SwapchainBuffer& record)
{
    // Only a submitted frame has a fence that will signal. Clearing the flag afterwards makes
    // repeated calls return at once; the fence itself stays signalled until beginScene() resets
    // it.
    if (!record.submitted)
        return;
    VkFence fence = record.fence.get();
    check(vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX), "vk::Device::waitForFences");
    record.submitted = false;
}

// The version that does not block: a frame still running keeps its flag, and a real error such as
// a lost device throws.
void VulkanRenderer::pollFinishedFrames()
{
    for (SwapchainBuffer& record : swapchainBuffers_) {
        if (!record.submitted)
            continue;
        const VkResult status = vkGetFenceStatus(device_, record.fence.get());
        if (status == VK_SUCCESS)
            record.submitted = false;
        else if (status != VK_NOT_READY)
            check(status, "vk::Device::getFenceStatus");
    }
}

void VulkanRenderer::waitForFramesInFlight()
{
    for (SwapchainBuffer& record : swapchainBuffers_)
        waitForFrame(record);
}

// The highest serial up to which all submitted frames have finished. With 7 submitted last and
// frames 6 and 7 still marked, the result is min(7, 5, 6) = 5; with none marked it is 7. It trusts
// the submitted flags, so they should be brought up to date first.
uint64_t VulkanRenderer::finishedSerial() const
{
    uint64_t finished = lastSubmittedSerial_;
    for (const SwapchainBuffer& record : swapchainBuffers_)
        if (record.submitted)
            finished = std::min(finished, record.frameSerial - 1);
    return finished;
}

// Puts off a release until the GPU is done with the object. If frame 8 is being recorded, the task
// waits for 8; between frames it waits for the last one submitted, say 7.
void VulkanRenderer::addAfterFrameTask(std::function<void()>&& task)
{
    std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
    // The frame being recorded may use the object too.
    const uint64_t serial = recording_ ? frameSerial_ : lastSubmittedSerial_;
    afterFrameTasks_.push_back({serial, std::move(task)});
}

void VulkanRenderer::runFinishedTasks()
{
    // The lock is held while the tasks run, so a task must not call addAfterFrameTask(): the mutex
    // is not recursive and the thread would block on itself.
    std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
    const uint64_t finished = finishedSerial();
    // Serials only grow along the list: the finished tasks are a prefix.
    auto end = std::find_if(afterFrameTasks_.begin(), afterFrameTasks_.end(),
                            [finished](const AfterFrameTask& task) { return task.serial > finished; });
    // With tasks at serials 5, 6, 6 and 8 and frame 6 finished, the first three run and the last
    // stays in the list.
    for (auto it = afterFrameTasks_.begin(); it != end; ++it)
        it->task();
    afterFrameTasks_.erase(afterFrameTasks_.begin(), end);
    // Stored after the tasks have run, with release ordering, so a thread that loads the new value
    // with acquire ordering also sees their effects.
    finishedFrameSerial_.store(finished, std::memory_order_release);
}

void VulkanRenderer::runAllTasks()
{
    // Only with the device idle.
    std::lock_guard<std::mutex> lock(afterFrameTaskMutex_);
    // Ignores the serials, which is why no frame may still be running. The tasks run under the
    // lock here too.
    for (AfterFrameTask& task : afterFrameTasks_)
        task.task();
    afterFrameTasks_.clear();
}

// --- utility command buffers (any thread) ------------------------------------------------

std::unique_ptr<VulkanRenderer::UtilityCommandBufferData> VulkanRenderer::beginUtilityCommandBuffer()
{
    std::unique_ptr<UtilityCommandBufferData> data;
    {
        std::lock_guard<std::mutex> lock(utilityMutex_);
        if (!utilityCommandBuffers_.empty()) {
            data = std::move(utilityCommandBuffers_.back());
            utilityCommandBuffers_.pop_back();
        }
    }
    if (!data) {
        // Each entry has a pool of its own, because a command pool may not be used by two threads
        // at once, and recording in a buffer counts as using its pool.
        data = std::make_unique<UtilityCommandBufferData>();
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // The reset flag is what permits vkResetCommandBuffer() in submitUtilityCommandBuffer().
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = graphicsQueueFamily_;
        if (vkCreateCommandPool(device_, &poolInfo, nullptr, data->commandPool.replace(device_)) != VK_SUCCESS)
            return nullptr;
        VkCommandBufferAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocate.commandPool = data->commandPool.get();
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(device_, &allocate, &data->commandBuffer) != VK_SUCCESS)
            return nullptr;
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        check(vkCreateFence(device_, &fenceInfo, nullptr, data->fence.replace(device_)), "vk::Device::createFence");
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(data->commandBuffer, &begin), "vk::CommandBuffer::begin");
    return data;
}

// Blocks until the GPU has run the commands, so on return the caller may free or read whatever
// they used. It takes over the data and puts it back among the spares.
void VulkanRenderer::submitUtilityCommandBuffer(std::unique_ptr<UtilityCommandBufferData> data)
{
    check(vkEndCommandBuffer(data->commandBuffer), "vk::CommandBuffer::end");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &data->commandBuffer;
    {
        // Held for the submission but not for the wait below, so other threads can submit in the
        // meantime.
        std::lock_guard<std::mutex> lock(queueMutex_);
        check(vkQueueSubmit(graphicsQueue_, 1, &submit, data->fence.get()), "vk::Queue::submit");
    }
    VkFence fence = data->fence.get();
    if (vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
        throw std::runtime_error("Failed to wait for utility command buffer fence");
    if (vkResetFences(device_, 1, &fence) != VK_SUCCESS)
        throw std::runtime_error("Failed to reset utility command buffer fence");
    // Fence and command buffer are both reset before the entry goes back, as the next user starts
    // recording without any preparation.
    check(vkResetCommandBuffer(data->commandBuffer, 0), "vk::CommandBuffer::reset");
    std::lock_guard<std::mutex> lock(utilityMutex_);
    utilityCommandBuffers_.push_back(std::move(data));
}

// --- defragmentation ------------------------------------------------------------------------

void VulkanRenderer::defragment()
{
    // renderFrame() takes this mutex itself and calls runDefragmentation() directly; going through
    // here would lock it twice.
    std::lock_guard<std::mutex> lock(allocator_.mutex());
    runDefragmentation();
}

// Moves allocations in passes: the allocator proposes moves, their owners record copies into a
// utility command buffer, and the pass is closed after the copies have run. The caller holds the
// allocator's mutex throughout.
void VulkanRenderer::runDefragmentation()
{
    gpu::MemoryAllocator* memory = allocator_.handle();
    if (!memory)
        return;
    std::unique_ptr<gpu::DefragmentationContext> context;
    gpu::DefragmentationInfo info;
    info.flags = gpu::DEFRAGMENTATION_FLAG_ALGORITHM_FAST;
    if (memory->beginDefragmentation(info, &context) != VK_SUCCESS)
        return;
    for (;;) {
        gpu::DefragmentationPassMoveInfo pass;
        // VK_INCOMPLETE is the answer that means there are moves to carry out; any other result
        // ends the loop.
        if (memory->beginDefragmentationPass(*context, &pass) != VK_INCOMPLETE)
            break;
        // Nothing a frame in flight may read is moved: they all finish first.
        waitForFramesInFlight();
        auto commands = beginUtilityCommandBuffer();
        if (!commands) {
            // Nothing can be copied without a command buffer, so each move is declined. The pass
            // still has to be closed, or the allocator would be left in the middle of it.
            for (uint32_t i = 0; i < pass.moveCount; ++i)
                pass.moves[i].operation = gpu::MoveOperation::Ignore;
            memory->endDefragmentationPass(*context, &pass);
            break;
        }
        // Collects the old handles while the copies are being recorded. They are the sources of
        // those copies, so finishPass destroys them only after the submission has completed.
        RetiredObjects retired;
        uint32_t done = 0;
        auto finishPass = [&] {
            submitUtilityCommandBuffer(std::move(commands));
            // The copies have run: the old objects can go.
            for (VkBuffer buffer : retired.buffers)
                vkDestroyBuffer(device_, buffer, nullptr);
            // Views go before the images they refer to.
            for (VkImageView view : retired.views)
                vkDestroyImageView(device_, view, nullptr);
            for (VkImage image : retired.images)
                vkDestroyImage(device_, image, nullptr);
            // Closing the pass comes last, since the copies read from the old memory until the
            // submission is done.
            return memory->endDefragmentationPass(*context, &pass);
        };
        try {
            // The counter is declared outside the try block so that the handler below knows how
            // far the loop came.
            for (; done < pass.moveCount; ++done) {
                gpu::DefragmentationMove& move = pass.moves[done];
                gpu::AllocationInfo source;
                memory->getAllocationInfo(move.srcAllocation, &source);
                auto* owner = static_cast<AllocationUserData*>(source.userData);
                // An allocation without a known owner has no object that could be moved, so it
                // keeps its place.
                if (!owner || owner->kind < 0 || owner->kind >= AllocationUserData::KIND_COUNT || !owner->object) {
                    move.operation = gpu::MoveOperation::Ignore;
                    continue;
                }
                owner->object->moveToAllocation(commands->commandBuffer, *memory, move.dstTmpAllocation, retired);
            }
        } catch (...) {
            // What was moved stays moved; the rest stays where it was.
            for (uint32_t i = done; i < pass.moveCount; ++i)
                pass.moves[i].operation = gpu::MoveOperation::Ignore;
            finishPass();
            // The context is ended before the exception goes on, as the normal exit below is not
            // reached.
            memory->endDefragmentation(std::move(context), nullptr);
            throw;
        }
        // Another pass follows only if the allocator reports that work remains.
        if (finishPass() != VK_INCOMPLETE)
            break;
    }
    memory->endDefragmentation(std::move(context), nullptr);
}

// --- diagnostics and read-back ------------------------------------------------------------

void VulkanRenderer::updateDiagnosticsText()
{
    size_t used = 0;
    auto append = [&](const char* format, auto... values) {
        // Once the buffer is full, further text is dropped, and the size passed to snprintf below
        // can never wrap around.
        if (used >= sizeof(diagnosticsText_))
            return;
        const int written = std::snprintf(diagnosticsText_ + used, sizeof(diagnosticsText_) - used, format, values...);
        // snprintf returns the length it wanted, not what it wrote, hence the limit: in a 100-byte
        // buffer with 90 used, a piece of 30 sets `used` to 100 and not 120.
        if (written > 0)
            used = std::min(sizeof(diagnosticsText_), used + size_t(written));
    };
    // 1,572,864 bytes shift down to 1536 KiB, which gives 1.5. Anything below a whole KiB is cut
    // off.
    auto mib = [](VkDeviceSize bytes) { return double(bytes >> 10) / kBytesPerMiB; };
    append("%s", "zkvkrenderer diagnostics\n");
    append("%s", "\nMemory");
    append("%s", "\n  heap | budget MiB | usage MiB | alloc        MiB | blocks        MiB |");
    const std::vector<gpu::HeapBudget> budgets = allocator_.budgets();
    // Stops at the shorter of the two lists, so neither is read beyond its end.
    for (uint32_t heap = 0; heap < memoryProperties_.memoryHeapCount && heap < budgets.size(); ++heap) {
        const gpu::HeapBudget& budget = budgets[heap];
        const bool deviceLocal = memoryProperties_.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
        append("%s", deviceLocal ? "\n  DL" : "\n    ");
        append("%2d", int(heap));
        append(" | %10.1f | %9.1f | %5d   %8.1f |  %5d   %8.1f |", mib(budget.budget), mib(budget.usage),
               int(budget.statistics.allocationCount), mib(budget.statistics.allocationBytes),
               int(budget.statistics.blockCount), mib(budget.statistics.blockBytes));
    }
    // This runs before beginScene(), so currentImage_ still names the last frame's image and the
    // figures describe that frame.
    if (!swapchainBuffers_.empty() && currentImage_ < swapchainBuffers_.size()) {
        const SwapchainBuffer& record = swapchainBuffers_[currentImage_];
        if (record.textureLifetime) {
            const auto [total, hits] = record.textureLifetime->getStatistics();
            append("\nTexture descriptor sets: %d total, cache hits %d (%.1f%%)", int(total), int(hits),
                   double(hits) / double(total == 0 ? 1 : total) * 100.0);
        }
    }
}

// Copies the top left width x height pixels of the last presented image to `destination` as
// tightly packed RGBA, so the caller must provide width * height * 4 bytes. It stalls until the
// GPU has finished.
bool VulkanRenderer::copyPixels(void* destination, unsigned width, unsigned height)
{
    // A negative index means no frame has been presented yet.
    if (!ready_ || framesStopped_ || lastPresentedImage_ < 0 || !target_ || !target_->readable())
        return false;
    if (!destination || width == 0 || height == 0 || width > swapchainExtent_.width || height > swapchainExtent_.height)
        return false;
    const bool bgra = surfaceFormat_.format == VK_FORMAT_B8G8R8A8_SRGB ||
                      surfaceFormat_.format == VK_FORMAT_B8G8R8A8_UNORM;
    try {
        SwapchainBuffer& record = swapchainBuffers_[size_t(lastPresentedImage_)];
        // The frame must have finished drawing before its image is copied. This also clears the
        // submitted flag, so the next beginScene() on this image does not wait again.
        waitForFrame(record);
        const VkDeviceSize size = VkDeviceSize(width) * height * 4;
        // Kept from call to call: a read-back per frame (tests, benchmarks)
        // would otherwise make and free a memory block each time.
        if (!readback_ || readbackSize_ < size) {
            // The old buffer is let go and its size zeroed before the new one is made, so a
            // failure leaves a consistent empty state and the next call tries again.
            readback_.reset();
            readbackSize_ = 0;
            auto made = std::make_unique<StagingBuffer>(allocator_);
            if (!made->create(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, gpu::MemoryUsage::GpuToCpu))
                return false;
            readback_ = std::move(made);
            readbackSize_ = size;
        }
        AllocatedBuffer& readback = readback_->buffer;
        auto commands = beginUtilityCommandBuffer();
        if (!commands)
            return false;
        // The barrier waits for the colour writes and takes the image from its presentation layout
        // to one a copy can read from.
        recordImageBarrier(commands->commandBuffer, record.image,
                           {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
                           0, 1);
        // The zeroed row length and image height tell Vulkan that rows lie directly one after
        // another, which the loop below depends on.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyImageToBuffer(commands->commandBuffer, record.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               readback.buffer, 1, &region);
        // Makes the copied bytes visible to the CPU; waiting for the fence alone does not
        // guarantee that.
        VkBufferMemoryBarrier toHost{};
        toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toHost.buffer = readback.buffer;
        toHost.size = VK_WHOLE_SIZE;
        vkCmdPipelineBarrier(commands->commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                             nullptr, 1, &toHost, 0, nullptr);
        // Returns the image to the layout it was found in, so that a second read-back of the same
        // frame can start from the same state.
        recordImageBarrier(commands->commandBuffer, record.image,
                           {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                            VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
                           0, 1);
        submitUtilityCommandBuffer(std::move(commands));

        const uint8_t* in = readback_->data;
        auto* out = static_cast<uint8_t*>(destination);
        // Swaps red and blue for BGRA images: bytes 10, 20, 30, 255 come out as 30, 20, 10, 255.
        // The bound is this call's size, as the kept buffer may be larger.
        for (VkDeviceSize i = 0; i < size; i += 4) {
            out[i + 0] = in[i + (bgra ? 2 : 0)];
            out[i + 1] = in[i + 1];
            out[i + 2] = in[i + (bgra ? 0 : 2)];
            out[i + 3] = in[i + 3];
        }
    } catch (const std::exception& e) {
        // A failed read-back is logged and reported as false but does not stop later frames,
        // unlike an error inside renderFrame().
        LOG_ERROR("Vulkan renderer: pixels not read: %s\n", e.what());
        return false;
    }
    return true;
}

} // namespace zkvulkan
