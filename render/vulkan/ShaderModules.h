#pragma once
// The renderer's 21 SPIR-V shader files (six of them the matte twins of
// the lit fragment shaders, built without the specular sums), loaded once at set-up from the
// shader folder ("vulkan_shader_path", ending in a separator). Main thread
// at set-up; read by the pipelines.

#include <array>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/vulkan/VulkanHandles.h"

namespace zkvulkan {

class ShaderModules {
public:
    enum Module : int {
        DEFAULT_VERT = 0,
        DEFAULT_FRAG,
        PRELIGHT_VERT,
        PRELIGHT_FRAG,
        SKYBOX_VERT,
        VERTEXCOLOR_VERT,
        VERTEXCOLOR_FRAG,
        MATERIALCOLOR_VERT,
        MATERIALCOLOR_FRAG,
        NORMALMAP_VERT,
        NORMALMAP_FRAG,
        NORMALMAP_SPECULARMAP_FRAG,
        NORMALMAP_PRELIGHT_VERT,
        NORMALMAP_PRELIGHT_FRAG,
        NORMALMAP_PRELIGHT_SPECULARMAP_FRAG,
        DEFAULT_MATTE_FRAG,
        PRELIGHT_MATTE_FRAG,
        NORMALMAP_MATTE_FRAG,
        NORMALMAP_SPECULARMAP_MATTE_FRAG,
        NORMALMAP_PRELIGHT_MATTE_FRAG,
        NORMALMAP_PRELIGHT_SPECULARMAP_MATTE_FRAG,
        MODULE_COUNT
    };

    // The file names, in loading order.
    static const std::array<const char*, MODULE_COUNT>& fileNames();

    ShaderModules() = default;
    ShaderModules(const ShaderModules&) = delete;
    ShaderModules& operator=(const ShaderModules&) = delete;

    // Loads the files in order from folder + name. On the first failure
    // keeps the reason in errorString() and returns false; modules loaded
    // so far stay until the object goes.
    bool init(const std::string& folder, VkDevice device);
    const std::string& errorString() const { return errorString_; }
    VkShaderModule module(Module which) const { return modules_[which].get(); }

    // The file's module; a runtime error "Could not read shader file" when
    // it cannot be read, a VulkanError when the device refuses it.
    static VkShaderModule createFromFile(const std::string& path, VkDevice device);
    static VkShaderModule createShaderModule(const std::vector<char>& bytes, VkDevice device);

private:
    std::array<UniqueShaderModule, MODULE_COUNT> modules_;
    std::string errorString_;
};

} // namespace zkvulkan
