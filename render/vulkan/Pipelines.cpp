/*
 * Builds graphics pipelines on first use, one for each combination of program block, vertex
 * format, blend slot, depth mode and topology, and keeps them in one flat table. init must come
 * first: it makes the shared layouts, sizes the table and creates the Vulkan pipeline cache. After
 * that, get checks the indices, finds the slot and has create fill it if it is empty; create joins
 * the program table, the vertex input and the blend state into one pipeline. buildAll walks the
 * same path ahead of time, while pipeline only looks. The bytes from cacheData can be given to a
 * later init to speed up building.
 */
#include "render/vulkan/Pipelines.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "render/device/Device.h"
#include "render/vulkan/ShaderModules.h"
#include "render/vulkan/VulkanCheck.h"

namespace zkvulkan {

namespace {

// Describes a single descriptor, not an array; the zeroed record also means no immutable samplers.
VkDescriptorSetLayoutBinding binding(uint32_t index, VkDescriptorType type, VkShaderStageFlags stages)
{
    VkDescriptorSetLayoutBinding record{};
    record.binding = index;
    record.descriptorType = type;
    record.descriptorCount = 1;
    record.stageFlags = stages;
    return record;
}

// The caller owns the returned handle; initLayouts hands it straight to a member. Shaders find a
// resource by the binding number in its record, not by its place in the vector.
VkDescriptorSetLayout makeLayout(VkDevice device, const std::vector<VkDescriptorSetLayoutBinding>& bindings)
{
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    check(vkCreateDescriptorSetLayout(device, &info, nullptr, &layout), "vk::Device::createDescriptorSetLayout");
    return layout;
}

// Vertex input locations the shaders read.
enum Location : uint32_t { POSITION = 0, NORMAL = 1, TEXCOORD = 2, TANGENT = 3, COLOUR = 4, LOCATION_COUNT = 5 };

// One vertex and fragment shader pair. The inputs mask has to include each location the vertex
// shader reads, because vertexInput emits attributes for these bits alone and Vulkan wants one for
// each input the shader uses.
struct Program {
    ShaderModules::Module vertex;
    ShaderModules::Module fragment;
    uint32_t inputs; // bit per location the vertex shader reads
    // The fragment shader of the matte twin; MODULE_COUNT for none.
    ShaderModules::Module matteFragment = ShaderModules::MODULE_COUNT;
};

constexpr uint32_t bit(Location location)
{
    return 1u << location;
}

// As numbers the masks are 7 here, 23 with colour, 15 with tangent and 31 with both.
constexpr uint32_t kLitInputs = bit(POSITION) | bit(NORMAL) | bit(TEXCOORD);
constexpr uint32_t kPrelitInputs = kLitInputs | bit(COLOUR);
constexpr uint32_t kNormalMapInputs = kLitInputs | bit(TANGENT);
constexpr uint32_t kNormalMapPrelitInputs = kNormalMapInputs | bit(COLOUR);

// The nine plain program blocks, in the order the command encoder numbers
// them; the matte twins of those with a matte fragment follow them, from
// kFirstMatteBlock on, in the same order.
constexpr Program kPrograms[Pipelines::kFirstMatteBlock] = {
    {ShaderModules::DEFAULT_VERT, ShaderModules::DEFAULT_FRAG, kLitInputs, ShaderModules::DEFAULT_MATTE_FRAG},
    {ShaderModules::PRELIGHT_VERT, ShaderModules::PRELIGHT_FRAG, kPrelitInputs, ShaderModules::PRELIGHT_MATTE_FRAG},
    {ShaderModules::SKYBOX_VERT, ShaderModules::VERTEXCOLOR_FRAG, bit(POSITION) | bit(TEXCOORD) | bit(COLOUR)},
    {ShaderModules::VERTEXCOLOR_VERT, ShaderModules::VERTEXCOLOR_FRAG, bit(POSITION) | bit(TEXCOORD) | bit(COLOUR)},
    {ShaderModules::MATERIALCOLOR_VERT, ShaderModules::MATERIALCOLOR_FRAG, bit(POSITION) | bit(TEXCOORD)},
    {ShaderModules::NORMALMAP_VERT, ShaderModules::NORMALMAP_FRAG, kNormalMapInputs,
     ShaderModules::NORMALMAP_MATTE_FRAG},
    {ShaderModules::NORMALMAP_VERT, ShaderModules::NORMALMAP_SPECULARMAP_FRAG, kNormalMapInputs,
     ShaderModules::NORMALMAP_SPECULARMAP_MATTE_FRAG},
    {ShaderModules::NORMALMAP_PRELIGHT_VERT, ShaderModules::NORMALMAP_PRELIGHT_FRAG, kNormalMapPrelitInputs,
     ShaderModules::NORMALMAP_PRELIGHT_MATTE_FRAG},
    {ShaderModules::NORMALMAP_PRELIGHT_VERT, ShaderModules::NORMALMAP_PRELIGHT_SPECULARMAP_FRAG, kNormalMapPrelitInputs,
     ShaderModules::NORMALMAP_PRELIGHT_SPECULARMAP_MATTE_FRAG},
};

// MODULE_COUNT is the mark for no twin, so a program entry that leaves out its last field has
// none.
constexpr bool hasMatteTwin(int block)
{
    return kPrograms[block].matteFragment != ShaderModules::MODULE_COUNT;
}

// Six of the plain programs name a matte fragment, so six matte blocks must exist. Giving another
// program a matte fragment without raising kProgramBlocks stops the build here, before matteBlock
// could return a block outside the table.
static_assert(
    [] {
        int twins = 0;
        for (int block = 0; block < Pipelines::kFirstMatteBlock; ++block)
            twins += hasMatteTwin(block) ? 1 : 0;
        return twins == Pipelines::kProgramBlocks - Pipelines::kFirstMatteBlock;
    }(),
    "one matte block for each plain program with a matte fragment");

// The program of any block, plain or matte.
Program programOf(int block)
{
    // Expects a block in range, which get has checked. A plain block is a direct lookup; a matte
    // block is found by trying each plain one until matteBlock maps it to the wanted number. With
    // nine plain blocks, block 11 is reached from plain block 5, the normal map program, since
    // blocks 0 and 1 take 9 and 10.
    if (block < Pipelines::kFirstMatteBlock)
        return kPrograms[block];
    for (int plain = 0; plain < Pipelines::kFirstMatteBlock; ++plain) {
        // Plain blocks without a twin give -1 here and so can never match a matte block number.
        if (Pipelines::matteBlock(plain) != block)
            continue;
        Program twin = kPrograms[plain];
        // The twin differs from its plain program in the fragment shader alone; vertex shader and
        // inputs stay, so both accept the same vertex data.
        twin.fragment = twin.matteFragment;
        twin.matteFragment = ShaderModules::MODULE_COUNT;
        return twin;
    }
    return kPrograms[0]; // not reached: every matte block has its plain one
}

// The topology argument of get indexes this table: 0 and 1 are lines, 2 and 3 triangles. Its order
// is part of the meaning of a pipeline index, so reordering changes what existing callers draw.
constexpr VkPrimitiveTopology kTopologyTable[Pipelines::kTopologies] = {
    VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};

struct DefaultsBytes {
    float floats[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint8_t colour[4] = {255, 255, 255, 255};
};
static_assert(sizeof(DefaultsBytes) == Pipelines::kDefaultsBytes);
static_assert(offsetof(DefaultsBytes, colour) == Pipelines::kDefaultColourOffset);

// Where each input of a vertex format comes from; the defaults binding
// for what the format lacks.
struct VertexInput {
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
};

// Works out the vertex bindings and attributes for one format and one set of shader inputs.
// Binding 0 is the mesh's own buffer; the defaults binding is added only when some input needs it.
VertexInput vertexInput(int vertexFormat, uint32_t inputs)
{
    using zkdeviceinterface::Device;
    const auto layout = zkdeviceinterface::vertexLayout(Device::VERTEXFORMAT(vertexFormat));
    VertexInput input;
    input.bindings.push_back({0, uint32_t(layout.stride), VK_VERTEX_INPUT_RATE_VERTEX});
    bool defaultsUsed = false;
    auto add = [&](Location location, VkFormat format, int offset, VkFormat defaultFormat, uint32_t defaultOffset) {
        // Inputs the shader does not read are dropped before the offset is looked at, so a missing
        // colour does not call for the defaults binding in a program that ignores colour.
        if (!(inputs & bit(location)))
            return;
        // A negative offset means the format has no such input; 0 is a real offset, the one the
        // position uses.
        if (offset >= 0) {
            input.attributes.push_back({location, 0, format, uint32_t(offset)});
        } else {
            input.attributes.push_back({location, Pipelines::kDefaultsBinding, defaultFormat, defaultOffset});
            defaultsUsed = true;
        }
    };
    // With a three-component position Vulkan supplies 1 for the fourth component if the shader
    // reads one.
    add(POSITION, layout.positionComponents == 4 ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R32G32B32_SFLOAT, 0,
        VK_FORMAT_R32G32B32_SFLOAT, 0);
    add(NORMAL, VK_FORMAT_R32G32B32_SFLOAT, layout.normalOffset, VK_FORMAT_R32G32B32_SFLOAT, 0);
    add(TEXCOORD, VK_FORMAT_R32G32_SFLOAT, layout.texCoordOffset, VK_FORMAT_R32G32_SFLOAT, 0);
    // Example: a format with its normal at byte 12 and no tangent gets both NORMAL and TANGENT
    // from byte 12, the latter with three components, so the shader sees a fourth of 1. If the
    // normal is missing too, the negative offset sends the tangent to the defaults.
    if (layout.tangentOffset >= 0)
        add(TANGENT, VK_FORMAT_R32G32B32A32_SFLOAT, layout.tangentOffset, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
    else // the normal stands in for a missing tangent where there is one
        add(TANGENT, VK_FORMAT_R32G32B32_SFLOAT, layout.normalOffset, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
    add(COLOUR, VK_FORMAT_R8G8B8A8_UNORM, layout.colorOffset, VK_FORMAT_R8G8B8A8_UNORM,
        Pipelines::kDefaultColourOffset);
    // Stride 0 makes each vertex and instance read the same bytes, so a buffer of kDefaultsBytes
    // is enough for a mesh of any size. A draw with such a pipeline needs that buffer bound at
    // kDefaultsBinding.
    if (defaultsUsed)
        input.bindings.push_back({Pipelines::kDefaultsBinding, 0, VK_VERTEX_INPUT_RATE_INSTANCE});
    return input;
}

VkPipelineColorBlendAttachmentState blendAttachment(int blendMode)
{
    VkPipelineColorBlendAttachmentState state{};
    state.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    // Both opaque slots leave blending off. They differ in the discard constant that create sets,
    // not in this state.
    if (blendMode == zkdeviceinterface::Device::BM_OPAQUE || blendMode == Pipelines::kOpaqueMaskedSlot)
        return state;
    state.blendEnable = VK_TRUE;
    state.colorBlendOp = VK_BLEND_OP_ADD;
    // With both factors zero, the blended modes write an alpha of 0 whatever the source and target
    // hold; only colour is really mixed.
    state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    state.alphaBlendOp = VK_BLEND_OP_ADD;
    switch (blendMode) {
    case zkdeviceinterface::Device::BM_ALPHA:
        // Source colour 0.8 with alpha 0.25 over 0.4 gives 0.8 x 0.25 + 0.4 x 0.75 = 0.5.
        state.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        state.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        break;
    case zkdeviceinterface::Device::BM_PREMULTIPLIED_ALPHA:
        // The source colour already carries its alpha: 0.2 with alpha 0.25 over 0.4 gives 0.2 +
        // 0.3 = 0.5, the same as BM_ALPHA with 0.8.
        state.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        break;
    default: // BM_ADDITIVE
        // The target is kept in full: 0.8 with alpha 0.25 over 0.4 gives 0.2 + 0.4 = 0.6.
        state.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        state.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        break;
    }
    return state;
}

} // namespace

// Points at kDefaultsBytes bytes in static storage, so the caller must not free them and may keep
// the pointer.
const uint8_t* Pipelines::defaultsData()
{
    static const DefaultsBytes bytes;
    return reinterpret_cast<const uint8_t*>(&bytes);
}

// True for the masked opaque slot as well as the blended ones; create passes the answer to the
// fragment shader as a specialization constant.
bool Pipelines::dropsTransparentFragments(int blendMode)
{
    return blendMode != zkdeviceinterface::Device::BM_OPAQUE;
}

// Gives -1 for a block out of range, a block that is itself matte, or a plain one without a twin.
int Pipelines::matteBlock(int block)
{
    if (block < 0 || block >= kFirstMatteBlock || !hasMatteTwin(block))
        return -1;
    // The twins follow the plain blocks in the plain blocks' order.
    int twin = kFirstMatteBlock;
    // Counts the twins that come before this one. For block 6, blocks 0, 1 and 5 have twins, so
    // with nine plain blocks the result is 9 + 3 = 12.
    for (int plain = 0; plain < block; ++plain)
        twin += hasMatteTwin(plain) ? 1 : 0;
    return twin;
}

// Makes no Vulkan objects. The render pass is first used when a pipeline is built, so it must
// still exist at each get that fills a slot.
Pipelines::Pipelines(const ShaderModules& shaderModules, VkDevice device, VkRenderPass renderPass,
                     VkSampleCountFlagBits sampleCount)
    : shaderModules_(shaderModules), device_(device), renderPass_(renderPass), sampleCount_(sampleCount)
{
}

// The device must still exist, and the GPU must have finished with the pipelines, as Vulkan
// forbids destroying one that submitted work still uses.
Pipelines::~Pipelines()
{
    pipelineMatrix_.clear();
    if (pipelineCache_)
        vkDestroyPipelineCache(device_, pipelineCache_, nullptr);
}

bool Pipelines::init(const std::vector<uint8_t>& cacheData)
{
    // The layouts come first because create needs the pipeline layout for whatever it builds.
    initLayouts();
    pipelineMatrix_.clear();
    // The slots start empty; the size is what lets get tell an initialised object from one that is
    // not.
    pipelineMatrix_.resize(size_t(kProgramBlocks) * kPipelinesPerBlock);
    VkPipelineCacheCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    info.initialDataSize = cacheData.size();
    info.pInitialData = cacheData.empty() ? nullptr : cacheData.data();
    VkResult result = vkCreatePipelineCache(device_, &info, nullptr, &pipelineCache_);
    // The second try is only for a cache that was given data. Without data the first call already
    // asked for an empty cache, so its failure goes straight to check.
    if (result != VK_SUCCESS && !cacheData.empty()) {
        // Data of another driver or version: start empty instead.
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        result = vkCreatePipelineCache(device_, &info, nullptr, &pipelineCache_);
    }
    check(result, "vk::Device::createPipelineCache");
    return true;
}

// Asks Vulkan for the size, then for the bytes. Returns an empty vector, which init accepts, when
// there is no cache or either call fails. A cache that grew between the two calls gives
// VK_INCOMPLETE and counts as a failure too.
std::vector<uint8_t> Pipelines::cacheData() const
{
    size_t size = 0;
    if (!pipelineCache_ || vkGetPipelineCacheData(device_, pipelineCache_, &size, nullptr) != VK_SUCCESS)
        return {};
    std::vector<uint8_t> data(size);
    if (vkGetPipelineCacheData(device_, pipelineCache_, &size, data.data()) != VK_SUCCESS)
        return {};
    // The second call sets size to the bytes really written, which may be fewer than were
    // reserved.
    data.resize(size);
    return data;
}

// Returns null for an index out of range or before init. The first request for a combination pays
// for building it; later ones return the stored handle, which stays owned by the table. Slot and
// counter are written without a lock, so calls must not overlap.
VkPipeline Pipelines::get(int block, int vertexFormat, int blendMode, int depthMode, int topology)
{
    if (block < 0 || block >= kProgramBlocks || vertexFormat < 0 ||
        vertexFormat >= zkdeviceinterface::Device::VERTEXFORMAT_COUNT || blendMode < 0 || blendMode >= kBlendSlots ||
        depthMode < 0 || depthMode >= kDepthModes || topology < 0 || topology >= kTopologies || pipelineMatrix_.empty())
        return VK_NULL_HANDLE;
    // Blocks lie one after another, each kPipelinesPerBlock slots long, and index gives the place
    // within the block. pipeline uses the same sum, so the two must change together.
    UniquePipeline& slot = pipelineMatrix_[size_t(block) * kPipelinesPerBlock +
                                           size_t(index(vertexFormat, blendMode, depthMode, topology))];
    if (!slot) {
        slot.reset(device_, create(block, vertexFormat, blendMode, depthMode, topology));
        ++builtCount_;
    }
    return slot.get();
}

// Goes through get, so slots already filled are skipped and the result counts new pipelines alone:
// a second call returns 0, as does a call before init.
size_t Pipelines::buildAll()
{
    const size_t before = builtCount_;
    for (int block = 0; block < kProgramBlocks; ++block)
        for (int format = 0; format < zkdeviceinterface::Device::VERTEXFORMAT_COUNT; ++format)
            for (int blend = 0; blend < kBlendSlots; ++blend)
                for (int depth = 0; depth < kDepthModes; ++depth)
                    for (int topology = 0; topology < kTopologies; ++topology)
                        get(block, format, blend, depth, topology);
    return builtCount_ - before;
}

// Does no range checks and relies on those in get. The create infos point at local variables, so
// these must stay alive until vkCreateGraphicsPipelines returns.
VkPipeline Pipelines::create(int block, int vertexFormat, int blendMode, int depthMode, int topology)
{
    const Program program = programOf(block);
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (VkPipelineShaderStageCreateInfo& stage : stages) {
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stage.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = shaderModules_.module(program.vertex);
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = shaderModules_.module(program.fragment);
    // DISCARD_TRANSPARENT (common.glsl) follows the blend slot, which is
    // part of the pipeline's index: the index names the variant.
    const VkBool32 discardTransparent = dropsTransparentFragments(blendMode) ? VK_TRUE : VK_FALSE;
    // The entry's size must be that of VkBool32, which Vulkan requires for a boolean constant. It
    // is attached to the fragment stage only.
    const VkSpecializationMapEntry discardEntry{kDiscardTransparentConstant, 0, sizeof(VkBool32)};
    VkSpecializationInfo specialization{};
    specialization.mapEntryCount = 1;
    specialization.pMapEntries = &discardEntry;
    specialization.dataSize = sizeof(VkBool32);
    specialization.pData = &discardTransparent;
    stages[1].pSpecializationInfo = &specialization;

    // Held in a named variable because the state below points into its two vectors.
    const VertexInput input = vertexInput(vertexFormat, program.inputs);
    VkPipelineVertexInputStateCreateInfo vertexInputState{};
    vertexInputState.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInputState.vertexBindingDescriptionCount = uint32_t(input.bindings.size());
    vertexInputState.pVertexBindingDescriptions = input.bindings.data();
    vertexInputState.vertexAttributeDescriptionCount = uint32_t(input.attributes.size());
    vertexInputState.pVertexAttributeDescriptions = input.attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = kTopologyTable[topology];

    // Viewport and scissor are set per frame.
    const VkViewport viewport{0.0f, 0.0f, 100.0f, 100.0f, 0.0f, 1.0f};
    const VkRect2D scissor{};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo rasterization{};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles that end up clockwise on the framebuffer are dropped, so a transform that mirrors
    // a mesh hides its outer faces. Lines are not culled.
    rasterization.cullMode = VK_CULL_MODE_BACK_BIT;
    rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rasterization.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Must equal the sample count of the render pass attachments, or the pipeline does not fit the
    // pass.
    multisample.rasterizationSamples = sampleCount_;

    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Bit 0 turns on the test and bit 1 the write: mode 1 tests without writing, mode 3 does both,
    // and mode 2 acts like 0 because Vulkan writes no depth while the test is off.
    depth.depthTestEnable = (depthMode & 1) ? VK_TRUE : VK_FALSE;
    depth.depthWriteEnable = (depthMode & 2) ? VK_TRUE : VK_FALSE;
    // Equal depth passes, so the same geometry can be drawn again over itself, for instance with a
    // blended pipeline.
    depth.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    // As in OpenGL, with the test off nothing is written either.

    const VkPipelineColorBlendAttachmentState attachment = blendAttachment(blendMode);
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;

    // Being dynamic, the viewport and scissor values above are ignored and only their count of 1
    // matters. Both must be set in the command buffer before a draw.
    const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInputState;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    // The pipelines share one layout, so bound descriptor sets stay valid when a draw switches
    // from one pipeline to another.
    info.layout = pipelineLayout_.get();
    info.renderPass = renderPass_;
    info.subpass = 0;
    info.basePipelineIndex = -1;
    VkPipeline pipeline = VK_NULL_HANDLE;
    check(vkCreateGraphicsPipelines(device_, pipelineCache_, 1, &info, nullptr, &pipeline),
          "vk::Device::createGraphicsPipeline");
    return pipeline;
}

// Makes the three descriptor set layouts and then the pipeline layout that lists them. Bindings,
// types and stages here must agree with the shaders' declarations.
void Pipelines::initLayouts()
{
    constexpr VkShaderStageFlags kVertex = VK_SHADER_STAGE_VERTEX_BIT;
    constexpr VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
    sceneSetLayout_.reset(device_, makeLayout(device_, {
                                                           binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kVertex),
                                                           binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kFragment),
                                                           binding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kFragment),
                                                       }));
    // The dynamic type takes an offset when the set is bound, so one descriptor set can serve many
    // objects whose data lie in one buffer.
    objectSetLayout_.reset(
        device_, makeLayout(device_, {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kVertex | kFragment)}));
    std::vector<VkDescriptorSetLayoutBinding> textures;
    for (uint32_t unit = 0; unit < kTextureUnits; ++unit)
        textures.push_back(binding(unit, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kFragment));
    // Images and samplers are separate descriptors: unit 1 has its image at binding 1 and its
    // sampler at kSamplerBinding + 1. kSamplerBinding must be at least kTextureUnits, or the two
    // ranges would overlap.
    for (uint32_t unit = 0; unit < kTextureUnits; ++unit)
        textures.push_back(binding(kSamplerBinding + unit, VK_DESCRIPTOR_TYPE_SAMPLER, kFragment));
    textureSetLayout_.reset(device_, makeLayout(device_, textures));

    // The place in this array is the set number in the shaders: 0 scene, 1 object, 2 textures.
    const VkDescriptorSetLayout sets[] = {sceneSetLayout_.get(), objectSetLayout_.get(), textureSetLayout_.get()};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = 3;
    info.pSetLayouts = sets;
    check(vkCreatePipelineLayout(device_, &info, nullptr, pipelineLayout_.replace(device_)),
          "vk::Device::createPipelineLayout");
}

// Looks up a slot without building it; index is the combined number within a block, as get
// computes it. Null means out of range or not built yet.
VkPipeline Pipelines::pipeline(int block, int index) const
{
    if (block < 0 || block >= kProgramBlocks || index < 0 || index >= kPipelinesPerBlock)
        return VK_NULL_HANDLE;
    const size_t slot = size_t(block) * kPipelinesPerBlock + size_t(index);
    // The size test covers a call before init, when the table is still empty.
    return slot < pipelineMatrix_.size() ? pipelineMatrix_[slot].get() : VK_NULL_HANDLE;
}

} // namespace zkvulkan
