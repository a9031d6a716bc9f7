/*
 * Turns Vulkan result codes into fixed text and builds the exception that carries them. When
 * check() meets a value other than VK_SUCCESS it constructs a VulkanError, whose constructor asks
 * resultText for the message and keeps the code itself for result().
 */
#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

// `call` must not be null, since a std::string is built from it. VK_ERROR_DEVICE_LOST with
// "vkQueueSubmit" reads "vkQueueSubmit: ErrorDeviceLost".
VulkanError::VulkanError(VkResult result, const char* call)
    : std::runtime_error(std::string(call) + ": " + resultText(result)), result_(result)
{
}

// Returns string literals, so the caller frees nothing and may keep the pointer.
const char* resultText(VkResult result)
{
    switch (result) {
    case VK_SUCCESS:
        return "Success";
    case VK_NOT_READY:
        return "NotReady";
    case VK_TIMEOUT:
        return "Timeout";
    case VK_EVENT_SET:
        return "EventSet";
    case VK_EVENT_RESET:
        return "EventReset";
    case VK_INCOMPLETE:
        return "Incomplete";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
        return "ErrorOutOfHostMemory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return "ErrorOutOfDeviceMemory";
    case VK_ERROR_INITIALIZATION_FAILED:
        return "ErrorInitializationFailed";
    case VK_ERROR_DEVICE_LOST:
        return "ErrorDeviceLost";
    case VK_ERROR_MEMORY_MAP_FAILED:
        return "ErrorMemoryMapFailed";
    case VK_ERROR_LAYER_NOT_PRESENT:
        return "ErrorLayerNotPresent";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        return "ErrorExtensionNotPresent";
    case VK_ERROR_FEATURE_NOT_PRESENT:
        return "ErrorFeatureNotPresent";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
        return "ErrorIncompatibleDriver";
    case VK_ERROR_TOO_MANY_OBJECTS:
        return "ErrorTooManyObjects";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return "ErrorFormatNotSupported";
    case VK_ERROR_FRAGMENTED_POOL:
        return "ErrorFragmentedPool";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
        return "ErrorOutOfPoolMemory";
    case VK_ERROR_SURFACE_LOST_KHR:
        return "ErrorSurfaceLostKHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
        return "ErrorNativeWindowInUseKHR";
    // Not an error code in Vulkan, yet check() throws for it too; callers that accept it must test
    // for it first.
    case VK_SUBOPTIMAL_KHR:
        return "SuboptimalKHR";
    case VK_ERROR_OUT_OF_DATE_KHR:
        return "ErrorOutOfDateKHR";
    case VK_ERROR_VALIDATION_FAILED_EXT:
        return "ErrorValidationFailedEXT";
    // Codes without a case share one text; VulkanError::result() still tells them apart.
    default:
        break;
    }
    return "Unknown";
}

} // namespace zkvulkan
