#pragma once
// Test-only Vulkan instance and device on Mesa's lavapipe, without any
// display: one graphics queue, one command pool, the Khronos validation
// layer when it is installed (its error messages are counted so that
// tests can require none), and off-screen images with pixel read-back.
//
// The loader is pointed at lavapipe's ICD file (VK_ICD_FILENAMES and
// VK_DRIVER_FILES) unless the environment already names one.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace zktest {

class VulkanTestContext {
public:
    struct Options {
        bool validation = true; // enable VK_LAYER_KHRONOS_validation when present
        std::vector<const char*> instanceExtensions;
        std::vector<const char*> deviceExtensions;
    };

    VulkanTestContext();
    explicit VulkanTestContext(const Options& options);
    ~VulkanTestContext();
    VulkanTestContext(const VulkanTestContext&) = delete;
    VulkanTestContext& operator=(const VulkanTestContext&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    VkInstance instance() const { return instance_; }
    VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
    VkDevice device() const { return device_; }
    VkQueue queue() const { return queue_; }
    uint32_t queueFamily() const { return queueFamily_; }
    VkCommandPool commandPool() const { return commandPool_; }
    const std::string& deviceName() const { return deviceName_; }
    bool validationEnabled() const { return validationEnabled_; }

    // Validation errors and warnings seen so far, with their texts.
    int validationErrorCount() const { return validationErrors_; }
    const std::vector<std::string>& validationMessages() const { return validationMessages_; }

    // A memory type index with the given bits, or UINT32_MAX.
    uint32_t findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties) const;

    // Records commands into a one-time command buffer, submits it and waits.
    template <typename Record>
    bool submitAndWait(Record record)
    {
        VkCommandBuffer commands = beginCommands();
        if (!commands)
            return false;
        record(commands);
        return endCommandsAndWait(commands);
    }

    VkCommandBuffer beginCommands();
    bool endCommandsAndWait(VkCommandBuffer commands);

private:
    friend struct VulkanValidationSink;
    bool fail(const std::string& what, VkResult result = VK_SUCCESS);
    void create(const Options& options);

    bool ok_ = false;
    std::string error_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t queueFamily_ = 0;
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    std::string deviceName_;
    bool validationEnabled_ = false;
    int validationErrors_ = 0;
    std::vector<std::string> validationMessages_;
};

// A colour image in device memory, VK_FORMAT_R8G8B8A8_UNORM, usable as a
// colour attachment and as a transfer source and destination; left in
// VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL by clear().
class VulkanOffscreenImage {
public:
    VulkanOffscreenImage(VulkanTestContext& context, uint32_t width, uint32_t height);
    ~VulkanOffscreenImage();
    VulkanOffscreenImage(const VulkanOffscreenImage&) = delete;
    VulkanOffscreenImage& operator=(const VulkanOffscreenImage&) = delete;

    bool ok() const { return image_ != VK_NULL_HANDLE; }
    VkImage image() const { return image_; }
    VkFormat format() const { return VK_FORMAT_R8G8B8A8_UNORM; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The layout the image is in after the test bed's own commands.
    VkImageLayout layout() const { return layout_; }
    void setLayout(VkImageLayout layout) { layout_ = layout; }

    // Clears the whole image to the colour (0..1 floats).
    bool clear(float red, float green, float blue, float alpha);
    // All pixels, RGBA bytes, rows top to bottom; empty on failure. The
    // image must be in TRANSFER_SRC_OPTIMAL (as clear() leaves it) or in
    // the layout set with setLayout.
    std::vector<uint8_t> readBack();
    std::array<uint8_t, 4> readPixel(uint32_t x, uint32_t y);

private:
    VulkanTestContext& context_;
    uint32_t width_;
    uint32_t height_;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
};

} // namespace zktest
