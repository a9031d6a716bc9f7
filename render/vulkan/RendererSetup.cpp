// The set-up steps of the renderer, in the order initialize runs them:
// instance and surface, physical and logical device, shaders and render
// pass, command pool, descriptor pool, scene uniform buffers, clustered
// shading, scene descriptor sets, default texture, samplers, semaphores and
// command buffers. Main thread.

#include <algorithm>
#include <cstring>

#include "render/vulkan/DebugReport.h"
#include "render/vulkan/DeviceSelection.h"
#include "render/vulkan/Pipelines.h"
#include "render/vulkan/PresentTarget.h"
#include "render/vulkan/ShaderModules.h"
#include "render/vulkan/VulkanCheck.h"
#include "render/vulkan/VulkanEnumerate.h"
#include "render/vulkan/VulkanRenderer.h"
#include "render/vulkan/WindowSurface.h"

namespace zkvulkan {

namespace {

using zkdeviceinterface::IInitResult;

// Vulkan takes queue priorities by pointer, so the value needs an address that stays valid through
// vkCreateDevice. The range is 0 to 1. With one queue per family it has no rival inside its
// family, so the exact value matters little.
constexpr float kQueuePriority = 1.0f;
// The format has no stencil part, which is why the render pass can leave the stencil load and
// store operations as "don't care". A depth image used with that render pass must have this same
// format.
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// High enough to leave the mip chain uncut: a 4096 texel wide texture has 13 levels, so its last
// level of detail is 12, far below this limit.
constexpr float kMaxSamplerLod = 1000.0f;
constexpr uint8_t kSetupWhite = 0xFF;

// The result object is optional. With a null pointer the text is dropped, and the caller learns of
// the failure only from the false return of the step.
void report(IInitResult* result, const std::string& text)
{
    if (result)
        result->addError(text.c_str());
}

// Copies each name out of its fixed-size character array into a string, so the list no longer
// depends on the property structures, which are often temporaries at the call site.
std::vector<std::string> names(const std::vector<VkExtensionProperties>& extensions)
{
    std::vector<std::string> out;
    for (const VkExtensionProperties& extension : extensions)
        out.emplace_back(extension.extensionName);
    return out;
}

// Builds the array of C strings Vulkan wants. The pointers refer into the given strings, so that
// vector must outlive the result and must not be changed meanwhile; callers pass the list held by
// their local choice, not a temporary.
std::vector<const char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<const char*> out;
    for (const std::string& text : strings)
        out.push_back(text.c_str());
    return out;
}

// Uses Vulkan's two-call pattern: the first call gives the count, the second fills the array. The
// index of an entry is the queue family index that later goes into device, surface and pool calls,
// so the order must be kept.
std::vector<VkQueueFamilyProperties> queueFamilies(VkPhysicalDevice device)
{
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    // The second call writes back how many entries it filled, so the vector is cut to that number.
    families.resize(count);
    return families;
}

// Answers per family, at the same index as in families, whether it can present to the surface.
// Without a surface it answers by the graphics bit instead, so that choosing the queue families
// works the same way for both cases. A failing query throws through check.
std::vector<bool> presentSupport(VkPhysicalDevice device, VkSurfaceKHR surface,
                                 const std::vector<VkQueueFamilyProperties>& families)
{
    std::vector<bool> support(families.size(), false);
    for (uint32_t i = 0; i < families.size(); ++i) {
        if (!surface) {
            // Our own images are never presented: any drawing family will do.
            support[i] = (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
            continue;
        }
        VkBool32 supported = VK_FALSE;
        check(vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &supported),
              "vk::PhysicalDevice::getSurfaceSupportKHR");
        support[i] = supported == VK_TRUE;
    }
    return support;
}

} // namespace

// --- instance and surface -----------------------------------------------------------

bool VulkanRenderer::initInstance(IInitResult* result, bool debug)
{
    // Tested first because the choice of instance extensions below depends on the window kind.
    if (!windowKindSupported(windowInfo_.kind)) {
        report(result, std::string("Unsupported window type, supported types: ") + kSupportedWindowKinds);
        return false;
    }
    const std::vector<std::string> offered = names(enumerateAll<VkExtensionProperties>(
        [](uint32_t* count, VkExtensionProperties* items) {
            return vkEnumerateInstanceExtensionProperties(nullptr, count, items);
        },
        "vk::enumerateInstanceExtensionProperties"));
    const InstanceExtensionChoice choice = chooseInstanceExtensions(windowInfo_.kind, offered, debug);
    const std::vector<const char*> extensions = pointers(choice.extensions);
    const char* layers[] = {kValidationLayer};

    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // The Vulkan loader leaves out drivers that are not fully conformant, such as those layered
    // over another graphics API, unless this flag is set. The flag is valid only with the
    // portability enumeration extension enabled, so it follows the extension choice.
    if (choice.portabilityEnumeration)
        info.flags = VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
    // With a count of 0 Vulkan ignores the layer pointer, so the array can be passed whether or
    // not debug is on.
    info.enabledLayerCount = debug ? 1 : 0;
    info.ppEnabledLayerNames = layers;
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // Also reports problems of the instance creation itself.
    VkDebugReportCallbackCreateInfoEXT reportInfo{};
    reportInfo.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
    reportInfo.flags = debugreport::kReportFlags;
    reportInfo.pfnCallback = &debugreport::callback;
    // A callback made with vkCreateDebugReportCallbackEXT needs an existing instance, so it cannot
    // hear vkCreateInstance itself. Chaining the same structure here covers that call; the lasting
    // callback is made from it further down.
    if (debug)
        info.pNext = &reportInfo;
    // A failed creation leaves no usable handle, so the member is set back to null and cannot be
    // mistaken for an instance that needs destroying.
    if (vkCreateInstance(&info, nullptr, &instance_) != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        report(result, "Failed to create Vulkan instance");
        return false;
    }
    // Kept because initWindowSurface passes the enabled extensions on when it makes the surface.
    instanceExtensions_ = choice.extensions;
    if (debug) {
        // The debug report functions belong to an extension, so they are looked up through the
        // instance. The lookup gives null when the extension is not enabled, and then no callback
        // is made.
        createDebugReportCallbackFn_ = reinterpret_cast<PFN_vkCreateDebugReportCallbackEXT>(
            vkGetInstanceProcAddr(instance_, "vkCreateDebugReportCallbackEXT"));
        destroyDebugReportCallbackFn_ = reinterpret_cast<PFN_vkDestroyDebugReportCallbackEXT>(
            vkGetInstanceProcAddr(instance_, "vkDestroyDebugReportCallbackEXT"));
        // A callback that cannot be made leaves the renderer without debug output.
        if (createDebugReportCallbackFn_ &&
            createDebugReportCallbackFn_(instance_, &reportInfo, nullptr, &debugReportCallback_) != VK_SUCCESS)
            debugReportCallback_ = VK_NULL_HANDLE;
    }
    return true;
}

bool VulkanRenderer::initWindowSurface(IInitResult* result)
{
    std::string error;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (createWindowSurface(instance_, windowInfo_, instanceExtensions_, &surface, error) != VK_SUCCESS) {
        report(result, error);
        return false;
    }
    // Success with a null handle is a valid outcome and means there is no surface. surface_ then
    // stays as it was, and presentSupport treats a null surface as drawing to our own images.
    if (surface)
        surface_.reset(instance_, surface);
    return true;
}

// --- devices and queues ------------------------------------------------------------------

bool VulkanRenderer::initPhysicalDevice(IInitResult* result)
{
    const std::vector<VkPhysicalDevice> devices = enumerateAll<VkPhysicalDevice>(
        [&](uint32_t* count, VkPhysicalDevice* items) { return vkEnumeratePhysicalDevices(instance_, count, items); },
        "vk::Instance::enumeratePhysicalDevices");
    if (devices.empty()) {
        report(result, "No vulkan physical device available");
        return false;
    }
    // The first device in enumeration order that can draw to the window;
    // the first of all when none can (the queue step then says why).
    physicalDevice_ = devices.front();
    for (VkPhysicalDevice candidate : devices) {
        const auto families = queueFamilies(candidate);
        const QueueFamilyChoice choice = chooseQueueFamilies(families,
                                                             presentSupport(candidate, surface_.get(), families));
        // Both roles must be filled, though not by the same family. If the first device can draw
        // but not present and the second can do both, the loop ends at the second one and does not
        // look at the rest.
        if (choice.graphics != kNoQueueFamily && choice.present != kNoQueueFamily) {
            physicalDevice_ = candidate;
            break;
        }
    }
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memoryProperties_);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    maxImageDimension_ = properties.limits.maxImageDimension2D;
    // Lavapipe, like llvmpipe, filters anisotropically by walking every
    // texel of a pixel's footprint with no bound on its size: a surface seen
    // at a slant with fast-repeating texture coordinates holds a rasteriser
    // thread for minutes. A processor device gets no anisotropy.
    maxSamplerAnisotropy_ = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU
                                ? 0.0f
                                : properties.limits.maxSamplerAnisotropy;
    return true;
}

bool VulkanRenderer::initQueues(IInitResult* result)
{
    // Both are set to "none" first, so an exception from the surface query cannot leave family
    // indices of an earlier run behind.
    graphicsQueueFamily_ = presentQueueFamily_ = kNoQueueFamily;
    // Runs the choice again for the chosen device. When initPhysicalDevice fell back to the first
    // device, one of the roles is missing here, and this step turns that into a message and a
    // failure.
    const auto families = queueFamilies(physicalDevice_);
    const QueueFamilyChoice choice = chooseQueueFamilies(families,
                                                         presentSupport(physicalDevice_, surface_.get(), families));
    graphicsQueueFamily_ = choice.graphics;
    presentQueueFamily_ = choice.present;
    if (graphicsQueueFamily_ == kNoQueueFamily) {
        report(result, "No Vulkan graphics queue found");
        return false;
    }
    if (presentQueueFamily_ == kNoQueueFamily) {
        report(result, "No Vulkan present queue found");
        return false;
    }
    return true;
}

// Creates the logical device from the families found by initQueues, then starts the allocator and
// works out the upload formats, which both need the device choice to be final. Exceptions from
// check end in the handler below as one message, so callers see only true or false.
bool VulkanRenderer::initDevice(IInitResult* result)
{
    try {
        const std::vector<VkSurfaceFormatKHR> formats = querySurfaceFormats(physicalDevice_, surface_.get());
        if (formats.empty()) {
            report(result, "No formats returned by vkGetPhysicalDeviceSurfaceFormatsKHR");
            return false;
        }
        // Settled before initRenderPass, which builds its colour and resolve attachments with this
        // format.
        surfaceFormat_ = chooseSurfaceFormat(formats);

        const std::vector<std::string> offered = names(enumerateAll<VkExtensionProperties>(
            [&](uint32_t* count, VkExtensionProperties* items) {
                return vkEnumerateDeviceExtensionProperties(physicalDevice_, nullptr, count, items);
            },
            "vk::PhysicalDevice::enumerateDeviceExtensionProperties"));
        const DeviceExtensionChoice choice = chooseDeviceExtensions(offered);
        const std::vector<const char*> extensions = pointers(choice.extensions);

        std::vector<VkDeviceQueueCreateInfo> queues;
        // Vulkan allows each queue family only once in the create info. With graphics and present
        // both family 0 the second pass is skipped and one entry remains; with families 0 and 2
        // there are two entries.
        for (uint32_t family : {graphicsQueueFamily_, presentQueueFamily_}) {
            if (!queues.empty() && queues.front().queueFamilyIndex == family)
                continue;
            VkDeviceQueueCreateInfo queue{};
            queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
            queue.queueFamilyIndex = family;
            queue.queueCount = 1;
            queue.pQueuePriorities = &kQueuePriority;
            queues.push_back(queue);
        }

        // Features are asked for only where the device has them.
        VkPhysicalDevice8BitStorageFeaturesKHR eightBit{};
        eightBit.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES_KHR;
        VkPhysicalDeviceFeatures2KHR available{};
        available.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2_KHR;
        // The 8-bit structure may be chained only if the device offers the extension that defines
        // it.
        if (choice.eightBitStorage)
            available.pNext = &eightBit;
        // An extension function, null when its instance extension is not enabled. The core query
        // used instead knows nothing of 8-bit storage, so that feature then stays off.
        auto getFeatures2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2KHR>(
            vkGetInstanceProcAddr(instance_, "vkGetPhysicalDeviceFeatures2KHR"));
        if (getFeatures2)
            getFeatures2(physicalDevice_, &available);
        else
            vkGetPhysicalDeviceFeatures(physicalDevice_, &available.features);

        VkPhysicalDevice8BitStorageFeaturesKHR enabledEightBit{};
        enabledEightBit.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES_KHR;
        enabledEightBit.uniformAndStorageBuffer8BitAccess = eightBit.uniformAndStorageBuffer8BitAccess;
        // Only anisotropy is taken over from what the device offers; the other core features stay
        // off. A shader or pipeline that needs another one must have it enabled here first.
        VkPhysicalDeviceFeatures enabled{};
        enabled.samplerAnisotropy = available.features.samplerAnisotropy;
        // Remembered for initSamplers, since a sampler may ask for anisotropy only if the device
        // was created with the feature.
        samplerAnisotropyEnabled_ = enabled.samplerAnisotropy == VK_TRUE;

        VkDeviceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        if (choice.eightBitStorage)
            info.pNext = &enabledEightBit;
        info.queueCreateInfoCount = uint32_t(queues.size());
        info.pQueueCreateInfos = queues.data();
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        // Vulkan accepts core features through this pointer only when no VkPhysicalDeviceFeatures2
        // is in the pNext chain. The chain holds just the 8-bit structure, so the two can be used
        // together.
        info.pEnabledFeatures = &enabled;
        // Created into a local first, so a failed call does not touch device_.
        VkDevice created = VK_NULL_HANDLE;
        check(vkCreateDevice(physicalDevice_, &info, nullptr, &created), "vk::PhysicalDevice::createDevice");
        device_ = created;
        deviceExtensions_ = choice.extensions;

        // The dedicated allocation flag relies on device extensions, so it follows the same choice
        // that decided what was enabled on the device above.
        allocator_.init(physicalDevice_, device_, instance_, nullptr,
                        choice.dedicatedAllocation ? Allocator::CREATE_KHR_DEDICATED_ALLOCATION : 0);
        computeUploadFormats();
    } catch (const std::exception& e) {
        report(result, std::string("Could not create Vulkan device: ") + e.what());
        return false;
    }
    return true;
}

// Fills uploadFormats_ with one entry per texture format of the device interface, empty where no
// Vulkan format suits, and sets the matching capability flag from the same entry so that the two
// cannot disagree.
void VulkanRenderer::computeUploadFormats()
{
    const FormatFeatureQuery features = [this](VkFormat format) {
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &properties);
        // These are the features for optimally tiled images; linear tiling can support a different
        // set for the same format.
        return properties.optimalTilingFeatures;
    };
    uploadFormats_.assign(zkdeviceinterface::Device::TEXTUREFORMAT_COUNT, std::nullopt);
    for (int format = 0; format < zkdeviceinterface::Device::TEXTUREFORMAT_COUNT; ++format) {
        uploadFormats_[size_t(format)] = chooseUploadFormat(format, features);
        // Announce exactly the formats the device can sample (or we convert).
        deviceCaps_.set(zkdeviceinterface::DeviceCaps::textureFormatFlag(format),
                        uploadFormats_[size_t(format)].has_value());
    }
}

// --- shaders and render pass ---------------------------------------------------------

bool VulkanRenderer::initShaders(const std::string& folder, IInitResult* result)
{
    shaderModules_ = std::make_unique<ShaderModules>();
    if (!shaderModules_->init(folder, device_)) {
        report(result, "Failed to load a shader module: " + shaderModules_->errorString());
        return false;
    }
    if (!initRenderPass()) {
        report(result, "Failed to create render pass");
        return false;
    }
    // The sample count must equal the one initRenderPass gave its attachments, as Vulkan requires
    // pipeline and subpass to match. Changing sampleCount_ means building both again.
    pipelines_ = std::make_unique<Pipelines>(*shaderModules_, device_, renderPass_.get(), sampleCount_);
    if (!pipelines_->init()) {
        report(result, "Failed to create pipelines");
        return false;
    }
    return true;
}

// Describes one subpass with colour and depth, plus a single-sample resolve target when
// multisampling is on. Framebuffers must supply their views in this order: colour, depth, resolve.
bool VulkanRenderer::initRenderPass()
{
    const bool multisampled = sampleCount_ != VK_SAMPLE_COUNT_1_BIT;
    VkAttachmentDescription attachments[3]{};
    // The colour attachment is cleared: a frame that draws no background
    // (no sky, or no handler at all) must not show old or undefined pixels.
    attachments[0].format = surfaceFormat_.format;
    attachments[0].samples = sampleCount_;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Starting from an undefined layout lets the driver discard the old contents. That is fine
    // only because no attachment here loads them.
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // With one sample the colour attachment is the presented image itself. With several it is an
    // intermediate image, and the resolve attachment takes over the presentable layout.
    attachments[0].finalLayout = multisampled ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                                              : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    attachments[1].format = kDepthFormat;
    attachments[1].samples = sampleCount_;
    attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Depth is needed only inside the pass, so it need not be written back to memory.
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[2].format = surfaceFormat_.format;
    attachments[2].samples = VK_SAMPLE_COUNT_1_BIT;
    // The resolve overwrites the rendered area at the end of the subpass, so neither loading nor
    // clearing is needed.
    attachments[2].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[2].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[2].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[2].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[2].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[2].finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;

    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    subpass.pDepthStencilAttachment = &depth;
    // Without multisampling the third description is left out by the attachment count, so the
    // subpass must not refer to index 2.
    subpass.pResolveAttachments = multisampled ? &resolve : nullptr;

    // The attachments' layout changes wait for the image's acquisition
    // (waited at the colour output stage), and one frame's depth (and
    // multisample colour) writes finish before the next frame's begin: the
    // frames in flight share those images.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                              VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask = dependency.srcStageMask;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // The read bits are there because blending reads the colour attachment and the depth test
    // reads the depth attachment.
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;

    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    // Example: with 4 samples all three descriptions are passed; with 1 sample only colour and
    // depth are.
    info.attachmentCount = multisampled ? 3 : 2;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    return vkCreateRenderPass(device_, &info, nullptr, renderPass_.replace(device_)) == VK_SUCCESS;
}

// --- pools, buffers and sets --------------------------------------------------------------

bool VulkanRenderer::initCommandPool(IInitResult*)
{
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The reset flag lets a single command buffer be recorded again without resetting the whole
    // pool. The transient flag only hints that recordings are short-lived.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Buffers from this pool may be submitted only to queues of this family, so initQueues must
    // have run.
    info.queueFamilyIndex = graphicsQueueFamily_;
    return vkCreateCommandPool(device_, &info, nullptr, commandPool_.replace(device_)) == VK_SUCCESS;
}

// Sizes the pool exactly for what initSceneDescriptorSets allocates, one pair of sets per
// swapchain image.
bool VulkanRenderer::initDescriptorPool(IInitResult* result)
{
    const uint32_t n = uint32_t(swapchainBuffers_.size());
    // Destroying the pool frees the sets allocated from it. The set handles in the swapchain
    // records are invalid from here on until initSceneDescriptorSets runs again.
    descriptorPool_.reset();
    if (n == 0)
        return true; // made with the first images
    // Each image has two sets, and each set holds two uniform buffers and one storage buffer.
    // Three images therefore need 12 uniform descriptors, 6 storage descriptors and 6 sets. A new
    // binding in the scene set must be counted here too.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4 * n},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * n}};
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.maxSets = 2 * n;
    info.poolSizeCount = 2;
    info.pPoolSizes = sizes;
    try {
        check(vkCreateDescriptorPool(device_, &info, nullptr, descriptorPool_.replace(device_)),
              "vk::Device::createDescriptorPool");
    } catch (const VulkanError& e) {
        report(result, e.what());
        return false;
    }
    return true;
}

// Gives each swapchain image its own scene buffer, so that writing the values for one image does
// not disturb those of another image still being drawn.
bool VulkanRenderer::initUniformBuffers(IInitResult* result)
{
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = kSceneUniformBufferBytes;
    // The memory is meant for the GPU alone, so the contents arrive by transfer commands; that is
    // what the transfer destination usage is for.
    bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    gpu::AllocationCreateInfo allocationInfo;
    allocationInfo.usage = gpu::MemoryUsage::GpuOnly;
    for (SwapchainBuffer& record : swapchainBuffers_) {
        // Records that already have a buffer keep it, so a repeated call only fills the gaps.
        if (record.uniformBuffer)
            continue;
        // The allocator is used only while its mutex is held. The lock is taken anew for each
        // buffer, which lets other threads in between.
        std::lock_guard<std::mutex> lock(allocator_.mutex());
        if (allocator_.handle()->createBuffer(bufferInfo, allocationInfo, &record.uniformBuffer,
                                              &record.uniformAllocation) != VK_SUCCESS) {
            report(result, "Failed to create vertex scene constant buffer");
            return false;
        }
    }
    return true;
}

// Sets up the light cluster data for as many images as the swapchain has. It must come before
// initSceneDescriptorSets, which asks it for the buffer range of each image.
bool VulkanRenderer::initClusteredShading(IInitResult*)
{
    const uint32_t n = uint32_t(swapchainBuffers_.size());
    if (n == 0)
        return true; // made with the first images
    return clusteredShading_.init(device_, allocator_, n);
}

// Allocates and fills two sets per image, one for 3D and one for 2D drawing. They share layout,
// scene constants and clusters and differ only in the projection. The pipelines, the descriptor
// pool, the uniform buffers and the clustered shading must all be ready before this runs.
bool VulkanRenderer::initSceneDescriptorSets(IInitResult*)
{
    for (uint32_t i = 0; i < swapchainBuffers_.size(); ++i) {
        SwapchainBuffer& record = swapchainBuffers_[i];
        const VkDescriptorSetLayout layouts[] = {pipelines_->sceneSetLayout(), pipelines_->sceneSetLayout()};
        VkDescriptorSetAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocate.descriptorPool = descriptorPool_.get();
        allocate.descriptorSetCount = 2;
        allocate.pSetLayouts = layouts;
        VkDescriptorSet sets[2];
        check(vkAllocateDescriptorSets(device_, &allocate, sets), "vk::Device::allocateDescriptorSets");
        record.sceneSet3D = sets[0];
        record.sceneSet2D = sets[1];

        // The projections and the constants are ranges of one buffer. Vulkan wants each offset to
        // be a multiple of the device's minUniformBufferOffsetAlignment, which matters when the
        // buffer's layout is changed.
        const VkDescriptorBufferInfo projection3D{record.uniformBuffer, kProjection3DOffset, kProjectionBytes};
        const VkDescriptorBufferInfo projection2D{record.uniformBuffer, kProjection2DOffset, kProjectionBytes};
        const VkDescriptorBufferInfo constants{record.uniformBuffer, kSceneConstantsOffset, kSceneConstantsBytes};
        const VkDescriptorBufferInfo clusters = clusteredShading_.getDescriptorBufferInfo(i);
        VkWriteDescriptorSet writes[6]{};
        const VkDescriptorBufferInfo* buffers[6] = {&projection3D, &constants, &clusters,
                                                    &projection2D, &constants, &clusters};
        // The first three writes go to the 3D set, the last three to the 2D set, and the remainder
        // by 3 is the binding. For w = 4 that is the 2D set, binding 1, the constants; for w = 5
        // it is binding 2, the storage buffer with the clusters.
        for (int w = 0; w < 6; ++w) {
            writes[w].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[w].dstSet = w < 3 ? record.sceneSet3D : record.sceneSet2D;
            writes[w].dstBinding = uint32_t(w % 3);
            writes[w].descriptorCount = 1;
            writes[w].descriptorType = w % 3 == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                                  : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            writes[w].pBufferInfo = buffers[w];
        }
        vkUpdateDescriptorSets(device_, 6, writes, 0, nullptr);
    }
    return true;
}

// Makes one primary command buffer and one fence per swapchain image. It needs the command pool.
bool VulkanRenderer::initCommandBuffers(IInitResult* result)
{
    const uint32_t n = uint32_t(swapchainBuffers_.size());
    commandBuffers_.assign(n, VK_NULL_HANDLE);
    if (n == 0)
        return true;
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = commandPool_.get();
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = n;
    if (vkAllocateCommandBuffers(device_, &allocate, commandBuffers_.data()) != VK_SUCCESS) {
        // Emptied on failure so that no null handles are left looking like one usable buffer per
        // image.
        commandBuffers_.clear();
        report(result, "Failed to allocate command buffers");
        return false;
    }
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    for (SwapchainBuffer& record : swapchainBuffers_) {
        // The replaced fence belongs to no pending frame (the device is idle
        // or nothing was submitted yet) and goes now.
        check(vkCreateFence(device_, &fenceInfo, nullptr, record.fence.replace(device_)), "vk::Device::createFence");
        // The new fence is unsignalled, and waiting on it before a submission would never end. The
        // flag is cleared together with it to record that there is nothing to wait for.
        record.submitted = false;
    }
    return true;
}

// Drops the semaphores of earlier images and makes a new render-finished one per image where the
// present target works with semaphores. Vulkan forbids destroying a semaphore that a pending
// submission still uses, so that work must be over before this is called.
bool VulkanRenderer::initSemaphores(IInitResult* result)
{
    spareAcquireSemaphores_.clear();
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    const bool needed = target_ && target_->usesSemaphores();
    for (SwapchainBuffer& record : swapchainBuffers_) {
        // Only emptied here; unlike renderFinished it gets no new semaphore in this step.
        record.imageAvailable.reset();
        record.renderFinished.reset();
        if (needed &&
            vkCreateSemaphore(device_, &info, nullptr, record.renderFinished.replace(device_)) != VK_SUCCESS) {
            report(result, "Failed to create Vulkan semaphores");
            return false;
        }
    }
    return true;
}

// --- default texture and samplers ------------------------------------------------------

bool VulkanRenderer::initDefaultTexture(IInitResult*)
{
    // One texel of four bytes. As the bytes are all equal, the channel order of the format makes
    // no difference.
    static const uint8_t white[4] = {kSetupWhite, kSetupWhite, kSetupWhite, kSetupWhite};
    TextureLevel level;
    level.width = 1;
    level.height = 1;
    level.data = white;
    defaultTexture_ = createTexture(TF_BGRA8, 1, &level, "white");
    return defaultTexture_ != nullptr;
}

// Makes three samplers from one create info that is changed between the calls, so each keeps the
// settings of the one before unless they are overwritten; the white sampler, for one, inherits
// clamping to the edge.
bool VulkanRenderer::initSamplers(IInitResult*)
{
    repeatSampler_.reset();
    clampSampler_.reset();
    whiteSampler_.reset();
    // Anisotropy only where the device feature is on, never beyond its limit.
    samplerAnisotropy_ = 0.0f;
    // Example: a wanted value of 16 on a device with a limit of 8 gives 8. If the value is 0, the
    // feature is off or the limit was set to 0 for a processor device, it stays 0 and the samplers
    // use plain trilinear filtering.
    if (maxAnisotropy_ > 0 && samplerAnisotropyEnabled_)
        samplerAnisotropy_ = std::min(float(maxAnisotropy_), maxSamplerAnisotropy_);

    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.mipLodBias = 0.0f;
    info.anisotropyEnable = samplerAnisotropy_ > 0.0f ? VK_TRUE : VK_FALSE;
    // Anisotropy values below 1 are not valid when it is enabled, so the disabled case passes the
    // neutral 1 instead of 0.
    info.maxAnisotropy = samplerAnisotropy_ > 0.0f ? samplerAnisotropy_ : 1.0f;
    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_NEVER;
    info.minLod = 0.0f;
    info.maxLod = kMaxSamplerLod;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    check(vkCreateSampler(device_, &info, nullptr, repeatSampler_.replace(device_)), "vk::Device::createSampler");
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    check(vkCreateSampler(device_, &info, nullptr, clampSampler_.replace(device_)), "vk::Device::createSampler");
    // The white texture is one texel: nearest filtering without mipmaps
    // reads the same white, and lavapipe then leaves out the level of
    // detail and the filter taps it would otherwise compute per pixel for
    // every untextured surface.
    info.magFilter = info.minFilter = VK_FILTER_NEAREST;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Switched off again explicitly, because the create info still carries the anisotropy of the
    // two samplers above.
    info.anisotropyEnable = VK_FALSE;
    info.maxAnisotropy = 1.0f;
    info.maxLod = 0.0f;
    check(vkCreateSampler(device_, &info, nullptr, whiteSampler_.replace(device_)), "vk::Device::createSampler");
    return bool(whiteSampler_);
}

} // namespace zkvulkan
