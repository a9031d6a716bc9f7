/*
 * Turns a folder of SPIR-V files into Vulkan shader modules. init walks the file names in order;
 * for each, createFromFile reads the whole file and createShaderModule checks its form before
 * handing it to the device. Failures travel as exceptions up to init, which turns them into a
 * false return and a stored text.
 */
#include "render/vulkan/ShaderModules.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

namespace {

// A SPIR-V file larger than this is not one of ours.
constexpr std::streamoff kMaxShaderFileBytes = 16 * 1024 * 1024;
// The first word of every SPIR-V module. It is compared as a native 32-bit word, so a file of the
// opposite byte order is refused too.
constexpr uint32_t kSpirvMagic = 0x07230203;

} // namespace

const std::array<const char*, ShaderModules::MODULE_COUNT>& ShaderModules::fileNames()
{
    // The order must follow the Module enum, since init stores file i in slot i and module() looks
    // it up by enum value. A missing entry would still compile and leave a null pointer at the
    // end.
    static const std::array<const char*, MODULE_COUNT> names = {
        "default.vert.spv",
        "default.frag.spv",
        "prelight.vert.spv",
        "prelight.frag.spv",
        "skybox.vert.spv",
        "vertexcolor.vert.spv",
        "vertexcolor.frag.spv",
        "materialcolor.vert.spv",
        "materialcolor.frag.spv",
        "normalmap.vert.spv",
        "normalmap.frag.spv",
        "normalmap_specularmap.frag.spv",
        "normalmap_prelight.vert.spv",
        "normalmap_prelight.frag.spv",
        "normalmap_prelight_specularmap.frag.spv",
        "default_matte.frag.spv",
        "prelight_matte.frag.spv",
        "normalmap_matte.frag.spv",
        "normalmap_specularmap_matte.frag.spv",
        "normalmap_prelight_matte.frag.spv",
        "normalmap_prelight_specularmap_matte.frag.spv",
    };
    return names;
}

bool ShaderModules::init(const std::string& folder, VkDevice device)
{
    try {
        for (int i = 0; i < MODULE_COUNT; ++i)
            modules_[i].reset(device, createFromFile(folder + fileNames()[i], device));
    } catch (const std::exception& e) {
        errorString_ = e.what();
        return false;
    }
    return true;
}

VkShaderModule ShaderModules::createFromFile(const std::string& path, VkDevice device)
{
    // Opening at the end makes tellg() give the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw std::runtime_error("Could not read shader file");
    const std::streamoff size = file.tellg();
    // A failed tellg() gives -1, so this refuses it along with empty files.
    if (size <= 0 || size > kMaxShaderFileBytes)
        throw std::runtime_error("Could not read shader file");
    std::vector<char> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(bytes.data(), size))
        throw std::runtime_error("Could not read shader file");
    return createShaderModule(bytes, device);
}

// The caller owns the returned handle; init passes it to a UniqueShaderModule.
VkShaderModule ShaderModules::createShaderModule(const std::vector<char>& bytes, VkDevice device)
{
    // Word-aligned copy, zero-filled past the end of the file.
    std::vector<uint32_t> words(bytes.size() / 4 + 1, 0);
    // The extra word keeps both this copy and the look at words[0] in bounds for any length: 20
    // bytes get 6 words, 6 bytes get 2, and none gets a single zero.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    // Drivers are not made to survive arbitrary bytes: refuse what is not
    // SPIR-V before the device sees it.
    if (bytes.size() < sizeof(uint32_t) || bytes.size() % sizeof(uint32_t) != 0 || words[0] != kSpirvMagic)
        throw std::runtime_error("Not a SPIR-V shader file");
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // In bytes, not words, and without the padding word.
    info.codeSize = bytes.size();
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    check(vkCreateShaderModule(device, &info, nullptr, &module), "vk::Device::createShaderModule");
    return module;
}

} // namespace zkvulkan
