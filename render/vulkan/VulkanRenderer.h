#pragma once
// The Vulkan rendering device: the device interface on Vulkan, drawing into
// an Xlib window (or, in tests, with no window at all).
//
// Threads: construction, initialize, applySettings, resize, frames and
// release run on the one thread that drives the view (the main thread),
// one at a time. Textures may be created and released on loader threads
// (capability flag 42). What those paths share with the frame is guarded
// by four mutexes, taken in this order where two are held at once:
// after-frame task mutex, allocator mutex, then the utility or the queue
// mutex (never those two together).
//
// Failures: the set-up reports through the init result and leaves the
// renderer not ready; a renderer that is not ready runs no frame and makes
// no object. A Vulkan error during a frame stops frames for good with one
// line in the log.
//
// Draws go through the command encoder of the frame being recorded; state
// and draw calls outside a frame do nothing. Pipelines are made the first
// time a draw needs them. Vertex and index buffers keep a version per
// frame in flight that reads them (VertexBuffers.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <vulkan/vulkan.h>

#include "render/device/Device.h"
#include "render/vulkan/Allocator.h"
#include "render/vulkan/ClusteredShading.h"
#include "render/vulkan/ImageHelpers.h"
#include "render/vulkan/SceneConstants.h"
#include "render/vulkan/StagingBuffer.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/TextureFormats.h"
#include "render/vulkan/UniformBuffers.h"
#include "render/vulkan/VulkanHandles.h"
#include "render/vulkan/VulkanObjectHost.h"

namespace zkvulkan {

class CommandEncoder;
class Pipelines;
class VulkanVertexBuffer;
class PresentTarget;
class ShaderModules;

// Settings the renderer reads.
inline constexpr const char* kVulkanDebugKey = "vulkan_debug";
inline constexpr const char* kVsyncKey = "vsync";
inline constexpr const char* kMultisampleKey = "multisample";
inline constexpr const char* kShaderPathKey = "vulkan_shader_path";
inline constexpr const char* kMaxAnisotropyKey = "max_anisotropy";
inline constexpr int kDefaultMaxAnisotropy = 4;

inline constexpr uint32_t kNoQueueFamily = 0xFFFFFFFFu;

class VulkanRenderer : public VulkanObjectHost {
public:
    // One record per swapchain image.
    struct SwapchainBuffer {
        VkImage image = VK_NULL_HANDLE;
        UniqueImageView imageView;
        UniqueFramebuffer framebuffer;
        UniqueFence fence;
        VkBuffer uniformBuffer = VK_NULL_HANDLE; // scene uniforms, 620 bytes
        gpu::Allocation uniformAllocation = nullptr;
        VkDescriptorSet sceneSet2D = VK_NULL_HANDLE;
        VkDescriptorSet sceneSet3D = VK_NULL_HANDLE;
        // A frame was submitted with `fence` and has not been waited for.
        bool submitted = false;
        uint64_t frameSerial = 0;       // of that frame
        UniqueSemaphore imageAvailable; // of the acquisition that gave this image
        UniqueSemaphore renderFinished; // signalled by its frame, waited by its present
        std::unique_ptr<UniformBufferLifetime> uniformLifetime;
        std::unique_ptr<TextureDescriptorLifetime> textureLifetime;
    };

    explicit VulkanRenderer(const zkdeviceinterface::WindowInfo* window);
    virtual ~VulkanRenderer();

    // --- the device interface ----------------------------------------------------
    void initialize(zkdeviceinterface::IConfigSource* config, zkdeviceinterface::IInitResult* result) override;
    void applySettings(zkdeviceinterface::IConfigSource* config) override;
    void release() override;
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return deviceCaps_; }
    void setWorldMatrix(const glm::dmat4& matrix) override;
    glm::dmat4 getWorldMatrix() const override;
    void setDepthMode(bool test, bool write) override;
    zkmath::Frustum getFrustum() override;
    void getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction) override;
    zkdeviceinterface::Buffer* createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage,
                                                  const void* data) override;
    zkdeviceinterface::Buffer* createIndexBuffer(size_t bytes, unsigned usage, const void* data) override;
    bool internalBindVertexBuffer(void* buffer, int stride) override;
    void bindIndexBuffer(zkdeviceinterface::Buffer* buffer) override;
    void drawPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count) override;
    void drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex) override;
    void resize(int width, int height) override;
    void setMaterial(const zkdeviceinterface::Material& material) override;
    using Device::setMaterial;
    void setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha, float shininess,
                          glm::vec4 color) override;
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels,
                                              const char* name) override;
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT format, int width, int height) override;
    void setTexture(zkdeviceinterface::Texture* texture, int unit) override;
    void setTextureMatrix(const glm::mat4& matrix) override;
    float getGamma() const override { return kOutputGamma; }
    void setTextureClamp(bool clamp) override;
    void setRenderMode(RENDERMODE mode) override;
    void setBlending(BLENDMODE mode) override;
    glm::dvec3 projectPoint(const glm::dvec3& point) override;
    void set2DProjection() override;
    void set3DProjection() override;
    // The last frame shown, top-left width x height, RGBA bytes, rows top
    // down; false before the first frame or beyond the image.
    bool copyPixels(void* destination, unsigned width, unsigned height) override;
    zkdeviceinterface::ISky* createSky() override { return nullptr; }
    bool renderFrame(const zkdeviceinterface::SceneDescription& scene,
                     zkdeviceinterface::IRenderHandler* handler) override;
    const char* getFrameDiagnosticsText() override { return diagnosticsText_; }

    // --- the renderer's own ------------------------------------------------------
    // The "multisample" setting against the device's colour sample counts:
    // exactly 2, 4, 8, 16, 32 or 64 after masking, else 1.
    static VkSampleCountFlagBits getSampleCountFromSetting(VkPhysicalDevice physicalDevice, int setting);
    static VkSampleCountFlagBits sampleCountRule(VkSampleCountFlags supported, int setting);

    // Any thread. Empty when no pool or command buffer can be had.
    std::unique_ptr<UtilityCommandBufferData> beginUtilityCommandBuffer() override;
    // Ends, submits and waits; the record goes back to the idle list.
    void submitUtilityCommandBuffer(std::unique_ptr<UtilityCommandBufferData> data) override;

    // Runs `task` once every frame that may use what it frees has finished
    // (frames submitted before, and the frame being recorded). Any thread.
    // A task must not queue another.
    void addAfterFrameTask(std::function<void()>&& task) override;

    // One complete defragmentation run under the allocator mutex (render
    // thread, between frames or after beginScene).
    void defragment();

    // --- what the renderer's objects and tests read --------------------------------
    bool ready() const { return ready_; }
    const zkdeviceinterface::WindowInfo& windowInfo() const { return windowInfo_; }
    VkInstance instance() const { return instance_; }
    VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
    VkDevice device() const override { return device_; }
    VkQueue graphicsQueue() const { return graphicsQueue_; }
    uint32_t graphicsQueueFamily() const { return graphicsQueueFamily_; }
    uint32_t presentQueueFamily() const { return presentQueueFamily_; }
    Allocator& allocator() override { return allocator_; }
    VkSurfaceFormatKHR surfaceFormat() const { return surfaceFormat_; }
    VkExtent2D swapchainExtent() const { return swapchainExtent_; }
    VkSampleCountFlagBits sampleCount() const { return sampleCount_; }
    VkRenderPass renderPass() const { return renderPass_.get(); }
    VkPipelineLayout pipelineLayout() const override;
    VkDescriptorSetLayout textureSetLayout() const;
    VkSampler repeatSampler() const override { return repeatSampler_.get(); }
    VkSampler clampSampler() const override { return clampSampler_.get(); }
    VkSampler whiteSampler() const override { return whiteSampler_.get(); }
    float samplerAnisotropy() const { return samplerAnisotropy_; }
    VkImageView defaultTextureView() const override;
    zkdeviceinterface::Texture* defaultTexture() const { return defaultTexture_; }
    const std::optional<TextureUploadFormat>& uploadFormat(int format) const override;
    uint32_t maxImageDimension() const override { return maxImageDimension_; }
    uint32_t currentImage() const { return currentImage_; }
    size_t swapchainImageCount() const { return swapchainBuffers_.size(); }
    const SwapchainBuffer& swapchainBuffer(size_t index) const { return swapchainBuffers_[index]; }
    uint32_t swapchainRecreations() const { return swapchainRecreations_; }
    uint64_t framesPresented() const { return framesPresented_; }
    size_t pendingAfterFrameTasks();
    // Live device objects other than the renderer's own default texture.
    size_t liveCallerObjectCount() const { return liveObjectCount() - (defaultTexture_ ? 1 : 0); }
    size_t idleUtilityCommandBuffers();
    bool offscreen() const { return !surface_; }
    const std::vector<std::string>& enabledDeviceExtensions() const { return deviceExtensions_; }
    const std::vector<std::string>& enabledInstanceExtensions() const { return instanceExtensions_; }
    bool validationEnabled() const { return debugReportCallback_ != VK_NULL_HANDLE; }
    const SceneConstants& sceneConstants() const { return sceneConstants_; }
    const glm::dmat4& projection3D() const { return projection3D_; }
    const glm::dmat4& projection2D() const { return projection2D_; }
    const glm::dmat4& viewMatrix() const { return viewMatrix_; }
    CommandEncoder* commandEncoder() const { return commandEncoder_.get(); }
    // Null before the set-up made them.
    Pipelines* pipelinesOrNull() const { return pipelines_.get(); }
    Pipelines& pipelines() const override { return *pipelines_; }
    // The serial of the frame being recorded (or the last one recorded).
    uint64_t recordingSerial() const override { return frameSerial_; }
    // Every frame up to this serial has finished on the GPU. Any thread
    // (possibly a little behind).
    uint64_t finishedFrameSerial() const override { return finishedFrameSerial_.load(std::memory_order_acquire); }
    // A buffer is going: nothing may draw from it any more. Render thread.
    void bufferReleased(VulkanVertexBuffer* buffer) override;
    // Null before the set-up made them and once the renderer goes.
    TextureDescriptorManager* textureDescriptors() const override { return textureDescriptorManager_.get(); }
    UniformBufferManager* uniformBuffers() const { return uniformBufferManager_.get(); }
    const ClusteredShading& clusteredShading() const { return clusteredShading_; }

    static constexpr float kOutputGamma = 2.2f;

private:
    struct AfterFrameTask {
        uint64_t serial; // runs once every frame up to this one has finished
        std::function<void()> task;
    };

    // Set-up steps (each true on success; messages through result).
    bool initInstance(zkdeviceinterface::IInitResult* result, bool debug);
    bool initWindowSurface(zkdeviceinterface::IInitResult* result);
    bool initPhysicalDevice(zkdeviceinterface::IInitResult* result);
    bool initQueues(zkdeviceinterface::IInitResult* result);
    bool initDevice(zkdeviceinterface::IInitResult* result);
    bool initShaders(const std::string& folder, zkdeviceinterface::IInitResult* result);
    bool initRenderPass();
    bool initCommandPool(zkdeviceinterface::IInitResult* result);
    bool initClusteredShading(zkdeviceinterface::IInitResult* result);
    bool initSceneDescriptorSets(zkdeviceinterface::IInitResult* result);
    bool initCommandBuffers(zkdeviceinterface::IInitResult* result);
    bool initSwapChain(zkdeviceinterface::IInitResult* result, bool vsync);
    bool initDepthResources(zkdeviceinterface::IInitResult* result, VkSampleCountFlagBits samples);
    bool initColorResources(zkdeviceinterface::IInitResult* result, VkSampleCountFlagBits samples);
    bool initImageViews(zkdeviceinterface::IInitResult* result);
    bool initFramebuffers(zkdeviceinterface::IInitResult* result);
    bool initDescriptorPool(zkdeviceinterface::IInitResult* result);
    bool initUniformBuffers(zkdeviceinterface::IInitResult* result);
    bool initDefaultTexture(zkdeviceinterface::IInitResult* result);
    bool initSamplers(zkdeviceinterface::IInitResult* result);
    bool initSemaphores(zkdeviceinterface::IInitResult* result);
    bool initVertexDefaults(zkdeviceinterface::IInitResult* result);
    void runSetup(zkdeviceinterface::IConfigSource* config, zkdeviceinterface::IInitResult* result);
    void computeUploadFormats();

    // Swapchain.
    void cleanupSwapChain();
    bool recreateSwapChain();
    bool rebuildPerImageResources();
    void destroyPerImageResources();
    void waitDeviceIdle();

    // Frame.
    bool beginScene();
    void endScene();
    void present();
    void prepareCameraMatrices(const zkdeviceinterface::CameraDescription& camera);
    void updateLights(const zkdeviceinterface::SceneDescription& scene);
    void updateDiagnosticsText();
    void resetCommandEncoder();
    void stopFrames(const char* why);
    VkSemaphore takeAcquireSemaphore();
    void waitForFrame(SwapchainBuffer& record);
    void pollFinishedFrames();
    void waitForFramesInFlight();
    void runFinishedTasks();
    void runAllTasks();
    uint64_t finishedSerial() const;

    // Defragmentation (allocator mutex held).
    void runDefragmentation();

    CommandEncoder* activeEncoder() const;
    void destroyEverything();

    // --- members -------------------------------------------------------------------
    std::mutex queueMutex_;
    VkQueue graphicsQueue_ = VK_NULL_HANDLE;
    VkQueue presentQueue_ = VK_NULL_HANDLE;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    UniqueSurface surface_;
    std::unique_ptr<PresentTarget> target_;
    zkdeviceinterface::WindowInfo windowInfo_;
    uint32_t graphicsQueueFamily_ = kNoQueueFamily;
    uint32_t presentQueueFamily_ = kNoQueueFamily;
    VkSurfaceFormatKHR surfaceFormat_{};
    VkExtent2D swapchainExtent_{0, 0};
    UniqueRenderPass renderPass_;
    UniqueDescriptorPool descriptorPool_;
    UniqueCommandPool commandPool_;
    std::vector<VkCommandBuffer> commandBuffers_;
    std::mutex utilityMutex_;
    std::vector<std::unique_ptr<UtilityCommandBufferData>> utilityCommandBuffers_;
    Allocator allocator_;
    VkExtent2D requestedSize_{640, 480};
    std::unique_ptr<CommandEncoder> commandEncoder_;
    std::unique_ptr<UniformBufferManager> uniformBufferManager_;
    std::unique_ptr<TextureDescriptorManager> textureDescriptorManager_;
    std::vector<SwapchainBuffer> swapchainBuffers_;
    std::atomic<uint32_t> currentImage_{0};
    OwnedImage depthImage_;
    UniqueImageView depthImageView_;
    OwnedImage colorImage_;
    UniqueImageView colorImageView_;
    zkdeviceinterface::Texture* defaultTexture_ = nullptr;
    UniqueSampler repeatSampler_;
    UniqueSampler clampSampler_;
    UniqueSampler whiteSampler_;
    std::mutex afterFrameTaskMutex_;
    std::vector<AfterFrameTask> afterFrameTasks_;
    std::unique_ptr<ShaderModules> shaderModules_;
    std::unique_ptr<Pipelines> pipelines_;
    zkdeviceinterface::DeviceCaps deviceCaps_;
    VkDebugReportCallbackEXT debugReportCallback_ = VK_NULL_HANDLE;
    PFN_vkCreateDebugReportCallbackEXT createDebugReportCallbackFn_ = nullptr;
    PFN_vkDestroyDebugReportCallbackEXT destroyDebugReportCallbackFn_ = nullptr;
    SceneConstants sceneConstants_;
    bool vsync_ = false;
    VkSampleCountFlagBits sampleCount_ = VK_SAMPLE_COUNT_1_BIT;
    int maxAnisotropy_ = kDefaultMaxAnisotropy;
    ClusteredShading clusteredShading_;
    glm::dmat4 viewMatrix_{1.0};
    glm::dmat4 projection3D_{1.0};
    glm::dmat4 projection2D_{1.0};
    char diagnosticsText_[2048] = {};
    VkPhysicalDeviceMemoryProperties memoryProperties_{};

    // Linux and soundness additions.
    bool ready_ = false;                // the set-up ran to its end
    bool framesStopped_ = false;        // a Vulkan error ended frames
    bool recreateAfterPresent_ = false; // the acquisition found the swapchain suboptimal
    bool samplerAnisotropyEnabled_ = false;
    float maxSamplerAnisotropy_ = 1.0f;
    float samplerAnisotropy_ = 0.0f; // 0: off
    uint32_t maxImageDimension_ = 0;
    std::vector<std::string> instanceExtensions_;
    std::vector<std::string> deviceExtensions_;
    std::vector<std::optional<TextureUploadFormat>> uploadFormats_;
    std::vector<UniqueSemaphore> spareAcquireSemaphores_;
    uint64_t frameSerial_ = 0; // of the frame being recorded or last submitted
    bool recording_ = false;   // between beginScene and endScene (task mutex)
    uint64_t lastSubmittedSerial_ = 0;
    int64_t lastPresentedImage_ = -1;
    uint32_t perImageResourceCount_ = 0; // images the uniform buffers and scene sets were made for
    uint32_t swapchainRecreations_ = 0;
    uint64_t framesPresented_ = 0;
    std::atomic<uint64_t> finishedFrameSerial_{0};
    // copyPixels' read-back buffer, kept for the next call.
    std::unique_ptr<StagingBuffer> readback_;
    VkDeviceSize readbackSize_ = 0;
    // What vertex inputs a vertex format lacks read (binding 1).
    VkBuffer vertexDefaults_ = VK_NULL_HANDLE;
    gpu::Allocation vertexDefaultsAllocation_ = nullptr;
};

} // namespace zkvulkan

// The exported entry: a new renderer for the window; release() frees it.
extern "C" zkdeviceinterface::Device* getDeviceInstance(const zkdeviceinterface::WindowInfo* window);
