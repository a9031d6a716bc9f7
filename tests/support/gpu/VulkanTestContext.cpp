/*
 * Builds a Vulkan instance, device, queue and command pool on a software driver, and renders to
 * and reads back off-screen images with them. Construction runs straight through create, which
 * stops at the first failure and leaves a text in error_; the destructor then frees whatever
 * handles were set. Work reaches the GPU queue through beginCommands and endCommandsAndWait, which
 * block until a fence signals, so an image's tracked layout can be updated as soon as a submission
 * returns. Images keep a reference to their context and use its device when destroyed, so the
 * context must outlive them.
 */
#include "tests/support/gpu/VulkanTestContext.h"
#include "tests/support/Sanitizers.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace zktest {

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// 60 * 10^9 ns is 60 seconds. The ull suffix makes the whole product 64-bit; in 32-bit int it
// would overflow.
constexpr uint64_t kFenceTimeoutNs = 60ull * 1000 * 1000 * 1000; // generous: software rendering

bool fileExists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

// Must run before the first Vulkan call in the process that makes the loader look for drivers,
// which is why create calls it first. If the ICD file is not at this path, the environment is left
// alone and the loader searches its default places.
void pointLoaderAtLavapipe()
{
    if (getenv("VK_ICD_FILENAMES") || getenv("VK_DRIVER_FILES") || !fileExists(kLavapipeIcd))
        return;
    // Both names are set because older loaders know just VK_ICD_FILENAMES, while newer ones prefer
    // VK_DRIVER_FILES. The final 0 means an existing value is not overwritten.
    setenv("VK_ICD_FILENAMES", kLavapipeIcd, 0);
    setenv("VK_DRIVER_FILES", kLavapipeIcd, 0);
}

bool layerAvailable(const char* name)
{
    uint32_t count = 0;
    // Vulkan's two-call pattern: a null array asks for the count, then the second call fills a
    // vector of that size. With no layers the vector is empty and the search falls through to
    // false.
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (const VkLayerProperties& layer : layers)
        if (std::strcmp(layer.layerName, name) == 0)
            return true;
    return false;
}

bool instanceExtensionAvailable(const char* name)
{
    uint32_t count = 0;
    // The null first argument asks for extensions of the loader and drivers rather than those of
    // one named layer.
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
    for (const VkExtensionProperties& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0)
            return true;
    return false;
}

} // namespace

// A friend of VulkanTestContext, so that a static function with Vulkan's C callback signature can
// write to the private counters.
struct VulkanValidationSink {
    static VKAPI_ATTR VkBool32 VKAPI_CALL callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user)
    {
        // The user pointer is the one create stores in pUserData. The context cannot be copied, so
        // the address stays that of the one object that owns the messenger.
        auto* context = static_cast<VulkanTestContext*>(user);
        if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
            ++context->validationErrors_;
        // Warnings and errors are both stored here, but validationErrors_ counts just the errors,
        // so the list can be longer than the count. A missing text is kept as an empty string,
        // because building a std::string from null is undefined.
        context->validationMessages_.emplace_back(data && data->pMessage ? data->pMessage : "");
        // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would make it
        // fail with a validation error code.
        return VK_FALSE;
    }
};

VulkanTestContext::VulkanTestContext() : VulkanTestContext(Options{}) {}

// The static initialiser below runs once per process, however many contexts are made. Its handle
// is never used, and a failed dlopen just gives null, leaving create to report whether a device
// can be found.
VulkanTestContext::VulkanTestContext(const Options& options)
{
    // Lavapipe stays loaded for the whole process: ThreadSanitizer ends the
    // run when a library named in a called_from_lib suppression is unloaded,
    // and LeakSanitizer reports what lavapipe keeps in its globals.
    static void* const keepDriver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)keepDriver;
    create(options);
}

// Records the failure for error() and returns false. The default result VK_SUCCESS means there is
// no code to show; otherwise the number is appended, so result -9 gives "vkCreateInstance failed
// (VkResult -9)".
bool VulkanTestContext::fail(const std::string& what, VkResult result)
{
    error_ = what;
    if (result != VK_SUCCESS)
        error_ += " (VkResult " + std::to_string(static_cast<int>(result)) + ")";
    ok_ = false;
    return false;
}

// Each failing step returns at once without undoing earlier ones: the handles made so far stay in
// the members for the destructor. For that to work, a handle whose creation failed must be null.
void VulkanTestContext::create(const Options& options)
{
    pointLoaderAtLavapipe();

    std::vector<const char*> layers;
    std::vector<const char*> extensions = options.instanceExtensions;
    // Both the layer and the debug-utils extension are needed, since naming an absent one makes
    // vkCreateInstance fail. Without them the context still works, with validationEnabled_ false
    // and no messages collected.
    validationEnabled_ = options.validation && layerAvailable(kValidationLayer) &&
                         instanceExtensionAvailable(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (validationEnabled_) {
        layers.push_back(kValidationLayer);
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }

    VkApplicationInfo application{};

    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "quelora-tests";
    application.apiVersion = VK_API_VERSION_1_1;

    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};

    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = &VulkanValidationSink::callback;
    messengerInfo.pUserData = this;

    VkInstanceCreateInfo instanceInfo{};

    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &application;
    instanceInfo.enabledLayerCount = static_cast<uint32_t>(layers.size());
    instanceInfo.ppEnabledLayerNames = layers.data();
    instanceInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    instanceInfo.ppEnabledExtensionNames = extensions.data();
    // Chaining this structure is valid only with the debug-utils extension enabled, hence the
    // condition. It covers creation and destruction of the instance, when the separate messenger
    // made below does not exist.
    if (validationEnabled_)
        instanceInfo.pNext = &messengerInfo; // also covers instance creation itself
    VkResult result = vkCreateInstance(&instanceInfo, nullptr, &instance_);
    if (result != VK_SUCCESS) {
        // The output handle is not to be relied on after a failure, so it is reset; the destructor
        // tests it to decide whether there is an instance to destroy.
        instance_ = VK_NULL_HANDLE;
        fail("vkCreateInstance failed", result);
        return;
    }
    if (validationEnabled_) {
        // Extension functions are not reliably exported by the loader library, so the address is
        // looked up through the instance. If the lookup gives null, messenger_ stays null and the
        // destructor skips it.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
        if (createMessenger)
            createMessenger(instance_, &messengerInfo, nullptr, &messenger_);
    }

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance_, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance_, &deviceCount, devices.data());
    // Takes the first device that reports itself as a CPU or has "llvmpipe" in its name. A
    // hardware GPU listed earlier is passed over, which keeps results on the software renderer
    // even when the environment names other drivers.
    for (VkPhysicalDevice candidate : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(candidate, &properties);
        if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU ||
            std::strstr(properties.deviceName, "llvmpipe") != nullptr) {
            physicalDevice_ = candidate;
            deviceName_ = properties.deviceName;
            break;
        }
    }
    if (!physicalDevice_) {
        fail("no lavapipe (CPU) Vulkan device; is mesa-vulkan-drivers installed?");
        return;
    }

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice_, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice_, &familyCount, families.data());
    bool found = false;
    // The first graphics family is enough: Vulkan guarantees that a graphics queue also accepts
    // transfer commands, which clear and readBack depend on.
    for (uint32_t i = 0; i < familyCount; ++i) {
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            queueFamily_ = i;
            found = true;
            break;
        }
    }
    if (!found) {
        fail("lavapipe offers no graphics queue");
        return;
    }

    // queueInfo holds a pointer to this local, so it must stay alive until vkCreateDevice has
    // returned.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = static_cast<uint32_t>(options.deviceExtensions.size());
    deviceInfo.ppEnabledExtensionNames = options.deviceExtensions.data();
    result = vkCreateDevice(physicalDevice_, &deviceInfo, nullptr, &device_);
    if (result != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        fail("vkCreateDevice failed", result);
        return;
    }
    // Index 0 is the one queue requested above. The device owns it, so it has no destroy call.
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);

    VkCommandPoolCreateInfo poolInfo{};

    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Allows command buffers of this pool to be reset one by one, including those a test allocates
    // itself through commandPool().
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    result = vkCreateCommandPool(device_, &poolInfo, nullptr, &commandPool_);
    if (result != VK_SUCCESS) {
        commandPool_ = VK_NULL_HANDLE;
        fail("vkCreateCommandPool failed", result);
        return;
    }
    // Set after the last step, so ok() being true means that instance, device, queue and command
    // pool all exist.
    ok_ = true;
}

// Tears down in reverse order of creation, children before parents: pool, device, messenger,
// instance. Null checks let it run on a context whose create stopped halfway.
VulkanTestContext::~VulkanTestContext()
{
    if (device_) {
        // Nothing that belongs to the device may be destroyed while the queue still uses it, and
        // tests can submit work of their own through queue().
        vkDeviceWaitIdle(device_);
        if (commandPool_)
            vkDestroyCommandPool(device_, commandPool_, nullptr);
        vkDestroyDevice(device_, nullptr);
    }
    if (messenger_) {
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroyMessenger)
            destroyMessenger(instance_, messenger_, nullptr);
    }
    // The create info chained at instance creation can still deliver messages during this call.
    // The members are intact then, as they are destroyed after this body ends.
    if (instance_)
        vkDestroyInstance(instance_, nullptr);
}

// Returns the lowest index that is allowed by typeBits and has all the requested properties. With
// typeBits 6 (binary 110), type 0 is skipped as 6 & 1 is 0; if type 1 is host-visible but not
// coherent and both are asked for, the masked flags differ from properties and type 2 is tried
// next. Callers must check for UINT32_MAX before allocating.
uint32_t VulkanTestContext::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties) const
{
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties)
            return i;
    return UINT32_MAX;
}

// Returns a primary buffer already in the recording state, or null if the context is not ok or a
// step fails. A non-null buffer must be handed to endCommandsAndWait, which submits and frees it.
VkCommandBuffer VulkanTestContext::beginCommands()
{
    if (!ok_)
        return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commandPool_;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(device_, &allocateInfo, &commands) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commands, &beginInfo) != VK_SUCCESS) {
        // The buffer was allocated but cannot be recorded into; without this it would stay in the
        // pool until the pool is destroyed.
        vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
        return VK_NULL_HANDLE;
    }
    return commands;
}

// Takes over the buffer: it is freed here on success and failure alike, so the caller must not use
// it again. True means that the fence signalled and the GPU has finished the commands.
bool VulkanTestContext::endCommandsAndWait(VkCommandBuffer commands)
{
    // Errors made while recording surface here, because the vkCmd functions return nothing. From
    // here on, done short-circuits: after one failure no fence is created and nothing is
    // submitted.
    bool done = vkEndCommandBuffer(commands) == VK_SUCCESS;
    VkFence fence = VK_NULL_HANDLE;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    done = done && vkCreateFence(device_, &fenceInfo, nullptr, &fence) == VK_SUCCESS;
    if (done) {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        done = vkQueueSubmit(queue_, 1, &submit, fence) == VK_SUCCESS &&
               vkWaitForFences(device_, 1, &fence, VK_TRUE, kFenceTimeoutNs) == VK_SUCCESS;
    }
    if (fence)
        vkDestroyFence(device_, fence, nullptr);
    vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
    return done;
}

// --- off-screen image --------------------------------------------------------

namespace {

// Records a layout change as a full barrier: all earlier commands finish and their writes become
// visible before any later command reads or writes. That is broader than a single copy needs, but
// it holds whatever the test did to the image before. Passing VK_IMAGE_LAYOUT_UNDEFINED as the old
// layout allows the contents to be discarded.
void transition(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // IGNORED on both sides means that no queue family ownership changes hands; there is just one
    // queue.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Mip level 0 and array layer 0, one of each, which is all the image is created with.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
}

} // namespace

// On a context that is not ok, a zero size or any failed step, image_ stays null and ok() is
// false; clear and readBack then return false and an empty vector.
VulkanOffscreenImage::VulkanOffscreenImage(VulkanTestContext& context, uint32_t width, uint32_t height)
    : context_(context), width_(width), height_(height)
{
    if (!context.ok() || width == 0 || height == 0)
        return;
    VkDevice device = context.device();
    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                      VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Matches the initial value of layout_, so the first transition starts from the right layout.
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (vkCreateImage(device, &imageInfo, nullptr, &image) != VK_SUCCESS)
        return;
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    const uint32_t type = context.findMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = requirements.size;
    allocateInfo.memoryTypeIndex = type;
    // The order of the tests matters: UINT32_MAX is ruled out before it can be used as a memory
    // type, and binding needs the allocation. If binding fails, memory_ is already set and must be
    // freed as well.
    if (type == UINT32_MAX || vkAllocateMemory(device, &allocateInfo, nullptr, &memory_) != VK_SUCCESS ||
        vkBindImageMemory(device, image, memory_, 0) != VK_SUCCESS) {
        vkDestroyImage(device, image, nullptr);
        if (memory_)
            vkFreeMemory(device, memory_, nullptr);
        memory_ = VK_NULL_HANDLE;
        return;
    }
    // Assigned last, so a non-null image_ always has memory bound to it.
    image_ = image;
}

VulkanOffscreenImage::~VulkanOffscreenImage()
{
    // A context without a device never let the constructor create anything, so there is nothing to
    // free.
    if (!context_.device())
        return;
    vkDeviceWaitIdle(context_.device());
    if (image_)
        vkDestroyImage(context_.device(), image_, nullptr);
    if (memory_)
        vkFreeMemory(context_.device(), memory_, nullptr);
}

// Moves the image to TRANSFER_DST, clears it, then moves it to TRANSFER_SRC, ready for readBack.
// The format is UNORM, so each channel is scaled by 255: 1.0 is stored as 255 and 0.2 as 51.
bool VulkanOffscreenImage::clear(float red, float green, float blue, float alpha)
{
    if (!ok())
        return false;
    const VkImageLayout from = layout_;
    const bool done = context_.submitAndWait([&](VkCommandBuffer commands) {
        transition(commands, image_, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkClearColorValue colour{};
        colour.float32[0] = red;
        colour.float32[1] = green;
        colour.float32[2] = blue;
        colour.float32[3] = alpha;
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(commands, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
        transition(commands, image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    });
    // The tracked layout follows the image only once the commands have run; after a failure the
    // old value is kept.
    if (done)
        layout_ = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    return done;
}

// Copies the image into a temporary host-visible buffer, since optimally tiled device memory has
// no row layout the CPU could read. Each failure skips the later steps and leaves pixels empty.
std::vector<uint8_t> VulkanOffscreenImage::readBack()
{
    std::vector<uint8_t> pixels;
    if (!ok())
        return pixels;
    VkDevice device = context_.device();
    // Four bytes per pixel: 64 by 32 gives 8192. Casting the width first makes the product 64-bit,
    // so large images do not wrap.
    const VkDeviceSize size = VkDeviceSize(width_) * height_ * 4;

    VkBufferCreateInfo bufferInfo{};

    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(device, &bufferInfo, nullptr, &buffer) != VK_SUCCESS)
        return pixels;
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    // Host-visible memory can be mapped, and coherent memory needs no
    // vkInvalidateMappedMemoryRanges before the CPU reads it.
    const uint32_t type = context_.findMemoryType(
        requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = requirements.size;
    allocateInfo.memoryTypeIndex = type;
    if (type != UINT32_MAX && vkAllocateMemory(device, &allocateInfo, nullptr, &memory) == VK_SUCCESS &&
        vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS) {
        const VkImageLayout from = layout_;
        const bool copied = context_.submitAndWait([&](VkCommandBuffer commands) {
            if (from != VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)
                transition(commands, image_, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            // The zeroed bufferRowLength and bufferImageHeight mean tightly packed rows, width * 4
            // bytes apart. readPixel computes its offset on that basis.
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width_, height_, 1};
            vkCmdCopyImageToBuffer(commands, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
        });
        if (copied) {
            layout_ = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            void* mapped = nullptr;
            if (vkMapMemory(device, memory, 0, size, 0, &mapped) == VK_SUCCESS) {
                const auto* bytes = static_cast<const uint8_t*>(mapped);
                pixels.assign(bytes, bytes + size);
                vkUnmapMemory(device, memory);
            }
        }
    }
    // Reached whether or not the copy worked, so both temporaries are released; the bytes were
    // already copied out of the mapping.
    vkDestroyBuffer(device, buffer, nullptr);
    if (memory)
        vkFreeMemory(device, memory, nullptr);
    return pixels;
}

// Reads back the whole image for one pixel, so readBack is the better choice for checking many.
// Coordinates outside the image and failed reads both give four zeros, the same as a transparent
// black pixel.
std::array<uint8_t, 4> VulkanOffscreenImage::readPixel(uint32_t x, uint32_t y)
{
    std::array<uint8_t, 4> pixel{};
    if (x >= width_ || y >= height_)
        return pixel;
    const std::vector<uint8_t> pixels = readBack();
    if (pixels.empty())
        return pixel;
    // For width 64, pixel (3, 2) starts at (2 * 64 + 3) * 4 = 524.
    const size_t offset = (size_t(y) * width_ + x) * 4;
    for (int i = 0; i < 4; ++i)
        pixel[i] = pixels[offset + i];
    return pixel;
}

} // namespace zktest

#if defined(QUELORA_TSAN)
// The validation layer is not built with ThreadSanitizer: its own locking
// is invisible to it and shows as races inside the layer. Keep reports to
// code of ours.
extern "C" const char* __tsan_default_suppressions()
{
    // The ThreadSanitizer runtime finds this function by its exact C name. Each line of the string
    // is one suppression, written as a kind, a colon and a pattern.
    return "race:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n"
           "mutex:libVkLayer_khronos_validation.so\n"
           // Lavapipe is not built with it either: its worker threads' own
           // mutexes and conditions (destroyed by one while another still
           // holds them, by its design) are not ours to check.
           "called_from_lib:libvulkan_lvp.so\n";
}
#endif
