#pragma once
// Owning holders for Vulkan objects made on a device or an instance: each
// destroys its object when it goes or is reset, so an early return in the
// set-up leaks nothing. The renderer still resets them in an explicit
// order (children before their device) as it is destroyed. Any thread.

#include <utility>

#include <vulkan/vulkan.h>

namespace zkvulkan {

template <typename Parent, typename Handle, void (*Destroy)(Parent, Handle, const VkAllocationCallbacks*)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    OwnedHandle(Parent parent, Handle handle) : parent_(parent), handle_(handle) {}
    ~OwnedHandle() { reset(); }

    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept
        : parent_(other.parent_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE))
    {
    }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            parent_ = other.parent_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }

    void reset()
    {
        if (handle_ != VK_NULL_HANDLE)
            Destroy(parent_, handle_, nullptr);
        handle_ = VK_NULL_HANDLE;
    }
    void reset(Parent parent, Handle handle)
    {
        reset();
        parent_ = parent;
        handle_ = handle;
    }
    // Destroys what is held and gives the slot to a creation call:
    // check(vkCreateFence(device, &info, nullptr, fence.replace(device)), ...).
    Handle* replace(Parent parent)
    {
        reset();
        parent_ = parent;
        return &handle_;
    }
    // Gives up ownership.
    Handle release() { return std::exchange(handle_, VK_NULL_HANDLE); }

private:
    Parent parent_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
using DeviceChild = OwnedHandle<VkDevice, Handle, Destroy>;

using UniqueFence = DeviceChild<VkFence, vkDestroyFence>;
using UniqueSemaphore = DeviceChild<VkSemaphore, vkDestroySemaphore>;
using UniqueImage = DeviceChild<VkImage, vkDestroyImage>;
using UniqueImageView = DeviceChild<VkImageView, vkDestroyImageView>;
using UniqueBuffer = DeviceChild<VkBuffer, vkDestroyBuffer>;
using UniqueMemory = DeviceChild<VkDeviceMemory, vkFreeMemory>;
using UniqueFramebuffer = DeviceChild<VkFramebuffer, vkDestroyFramebuffer>;
using UniqueRenderPass = DeviceChild<VkRenderPass, vkDestroyRenderPass>;
using UniqueSampler = DeviceChild<VkSampler, vkDestroySampler>;
using UniqueCommandPool = DeviceChild<VkCommandPool, vkDestroyCommandPool>;
using UniqueDescriptorPool = DeviceChild<VkDescriptorPool, vkDestroyDescriptorPool>;
using UniqueDescriptorSetLayout = DeviceChild<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using UniquePipelineLayout = DeviceChild<VkPipelineLayout, vkDestroyPipelineLayout>;
using UniquePipeline = DeviceChild<VkPipeline, vkDestroyPipeline>;
using UniqueShaderModule = DeviceChild<VkShaderModule, vkDestroyShaderModule>;
using UniqueSwapchain = DeviceChild<VkSwapchainKHR, vkDestroySwapchainKHR>;
using UniqueSurface = OwnedHandle<VkInstance, VkSurfaceKHR, vkDestroySurfaceKHR>;

} // namespace zkvulkan
