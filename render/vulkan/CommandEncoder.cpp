/*
 * Turns device state calls into Vulkan commands as late as possible. Most setters only store
 * values and raise one of three dirty flags, for pipeline, object constants and textures. Both
 * draw calls check their range, then go through prepareDraw, which lowers a flag only after the
 * matching bind is recorded, so whatever a dropped draw could not bind stays pending for the next
 * one. Buffers have no flag: their current handle is compared with the one last recorded, because
 * it can change between draws. The projection calls bind set 0 at once, and no draw binds that set
 * itself.
 */
#include "render/vulkan/CommandEncoder.h"

#include <cstdio>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "foundation/Log.h"
#include "render/vulkan/Pipelines.h"
#include "render/vulkan/TextureDescriptors.h"
#include "render/vulkan/UniformBuffers.h"
#include "render/vulkan/VertexBuffers.h"
#include "render/vulkan/VulkanObjectHost.h"

namespace zkvulkan {

namespace {

using zkdeviceinterface::Device;

constexpr float kInitialShininess = 10.0f;
// The drawable types are treated as one run of enum values. The pipeline lookup gets the distance
// from the first, so PT_LINES becomes 0.
constexpr int kFirstDrawablePrimitive = Device::PT_LINES;
constexpr int kLastDrawablePrimitive = Device::PT_TRIANGLE_STRIP;
// Must agree with the VK_INDEX_TYPE_UINT16 given when the index buffer is bound.
constexpr VkDeviceSize kIndexBytes = sizeof(uint16_t);

// One line per kind of dropped draw, the first time only.
void reportOnce(std::atomic<bool>& reported, const char* what)
{
    // exchange returns the old value, so even with several callers at once exactly one sees false
    // and logs.
    if (!reported.exchange(true))
        LOG_WARNING("Vulkan renderer: %s; the draw is dropped\n", what);
}

// Shared by the whole process, not held by an encoder: an encoder records one frame, so a member
// flag would let the same warning return every frame.
std::atomic<bool> g_primitiveReported{false};
std::atomic<bool> g_rangeReported{false};
std::atomic<bool> g_pipelineReported{false};

// Taking the array by reference keeps sizeof(out) at 16 bytes; a plain pointer parameter would
// shrink it to the size of a pointer.
void store(float (&out)[4], const glm::vec4& value)
{
    std::memcpy(out, glm::value_ptr(value), sizeof(out));
}

} // namespace

CommandEncoder::CommandEncoder(VulkanObjectHost* renderer, VkCommandBuffer commandBuffer,
                               TextureDescriptorLifetime* textureLifetime, UniformBufferLifetime* uniformLifetime,
                               VkDescriptorSet sceneSet3D, VkDescriptorSet sceneSet2D)
    : renderer_(renderer), textureLifetime_(textureLifetime), uniformLifetime_(uniformLifetime),
      sceneSet3D_(sceneSet3D), sceneSet2D_(sceneSet2D), sampler_(renderer->repeatSampler()),
      commandBuffer_(commandBuffer)
{
    // No entry of views_ is ever null: an empty unit holds the default view, which bindPipeline
    // and unitSampler recognise by comparison.
    views_.fill(renderer->defaultTextureView());
    const glm::mat4 identity(1.0f);
    std::memcpy(constants_.modelView, glm::value_ptr(identity), sizeof(constants_.modelView));
    std::memcpy(constants_.textureMatrix, glm::value_ptr(identity), sizeof(constants_.textureMatrix));
    store(constants_.ambient, glm::vec4(0, 0, 0, 1));
    store(constants_.diffuse, glm::vec4(0, 0, 0, 1));
    // Black specular has to agree with matte_ starting as true, since setSpecular marks the
    // pipeline only when that flag flips.
    store(constants_.specular, glm::vec4(0, 0, 0, 1));
    store(constants_.color, glm::vec4(1, 1, 1, 1));
    constants_.shininess = kInitialShininess;
}

void CommandEncoder::updateModelView()
{
    // Multiplied in double and rounded to float afterwards, so large translations cancel first.
    // With a view offset of -10000000.25 and a world offset of 10000000.5 the result is 0.25;
    // rounding both to float beforehand would give 0.
    const glm::mat4 modelView(view_ * world_);
    std::memcpy(constants_.modelView, glm::value_ptr(modelView), sizeof(constants_.modelView));
    constantsDirty_ = true;
}

void CommandEncoder::setViewMatrix(const glm::dmat4& view)
{
    view_ = view;
    updateModelView();
}

void CommandEncoder::setWorldMatrix(const glm::dmat4& world)
{
    world_ = world;
    updateModelView();
}

void CommandEncoder::setDepthMode(bool test, bool write)
{
    // Bit 0 is the test and bit 1 the write: test only is 1, write only is 2, both are 3, which is
    // also the starting value.
    depthMode_ = (test ? 1 : 0) + (write ? 2 : 0);
    pipelineDirty_ = true;
}

bool CommandEncoder::bindVertexBuffer(void* buffer, int)
{
    // The void pointer must have been made from a Buffer pointer, because the static_cast cannot
    // check it; only then can dynamic_cast look at the real type. Null fails like a foreign
    // buffer, and a failure leaves the earlier binding in place.
    auto* vertices = dynamic_cast<VulkanVertexBuffer*>(static_cast<zkdeviceinterface::Buffer*>(buffer));
    if (!vertices || vertices->isIndexBuffer())
        return true;
    // Only another layout needs another pipeline.
    if (!vertexBuffer_ || vertices->vertexFormat() != boundVertexFormat_)
        pipelineDirty_ = true;
    vertexBuffer_ = vertices;
    boundVertexFormat_ = vertices->vertexFormat();
    // A null handle is not a failure here. The buffer stays selected and prepareDraw asks again,
    // dropping the draw if there is still none.
    const VkBuffer handle = vertices->useInFrame(renderer_->recordingSerial());
    if (handle && handle != recordedVertexBuffer_) {
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commandBuffer_, 0, 1, &handle, &offset);
        recordedVertexBuffer_ = handle;
        ++counters_.vertexBufferBinds;
    }
    return false;
}

void CommandEncoder::bindIndexBuffer(zkdeviceinterface::Buffer* buffer)
{
    // Null or a buffer that holds no indices clears the selection, so later indexed draws are
    // dropped. Nothing is recorded until drawIndexedPrimitive knows the handle in use.
    auto* indices = dynamic_cast<VulkanVertexBuffer*>(buffer);
    indexBuffer_ = indices && indices->isIndexBuffer() ? indices : nullptr;
}

void CommandEncoder::forget(const VulkanVertexBuffer* buffer)
{
    // With the pointer null, the next bindVertexBuffer marks the pipeline dirty whatever format it
    // brings.
    if (vertexBuffer_ == buffer)
        vertexBuffer_ = nullptr;
    if (indexBuffer_ == buffer)
        indexBuffer_ = nullptr;
}

void CommandEncoder::drawPrimitive(Device::PRIMITIVETYPE type, int first, int count)
{
    // An empty draw is not an error and does not count as dropped.
    if (count <= 0)
        return;
    if (!vertexBuffer_) {
        ++counters_.droppedDraws;
        return;
    }
    const auto stride = uint64_t(zkdeviceinterface::vertexStride(Device::VERTEXFORMAT(vertexBuffer_->vertexFormat())));
    // The division leaves out an incomplete last vertex: 100 bytes at a stride of 32 hold 3
    // vertices, so first 1 with count 2 passes and count 3 does not.
    const uint64_t vertices = vertexBuffer_->size() / stride;
    // The sign is tested first because a negative value wraps when made unsigned: first -1 with
    // count 2 would add up to 1 and pass. The 64-bit sum cannot overflow for two non-negative
    // ints.
    if (first < 0 || uint64_t(first) + uint64_t(count) > vertices) {
        reportOnce(g_rangeReported, "a draw reaches past the end of its buffer");
        ++counters_.droppedDraws;
        return;
    }
    // prepareDraw has already counted the drop when it returns false.
    if (!prepareDraw(type))
        return;
    vkCmdDraw(commandBuffer_, uint32_t(count), 1, uint32_t(first), 0);
    ++counters_.draws;
}

void CommandEncoder::drawIndexedPrimitive(Device::PRIMITIVETYPE type, int first, int count, int baseVertex)
{
    if (count <= 0)
        return;
    if (!vertexBuffer_ || !indexBuffer_) {
        ++counters_.droppedDraws;
        return;
    }
    // Counts indices, not vertices: a buffer of 12 bytes holds 6.
    const uint64_t indices = indexBuffer_->size() / kIndexBytes;
    if (first < 0 || uint64_t(first) + uint64_t(count) > indices) {
        reportOnce(g_rangeReported, "a draw reaches past the end of its buffer");
        ++counters_.droppedDraws;
        return;
    }
    if (!prepareDraw(type))
        return;
    // Asked for at the draw and not at bindIndexBuffer, since the handle can differ after a write.
    const VkBuffer handle = indexBuffer_->useInFrame(renderer_->recordingSerial());
    if (handle != recordedIndexBuffer_) {
        vkCmdBindIndexBuffer(commandBuffer_, handle, 0, VK_INDEX_TYPE_UINT16);
        recordedIndexBuffer_ = handle;
    }
    // The buffer is bound at offset 0, so `first` alone selects the starting index; Vulkan adds
    // baseVertex to each index it reads.
    vkCmdDrawIndexed(commandBuffer_, uint32_t(count), 1, uint32_t(first), baseVertex, 0);
    ++counters_.draws;
}

// RM_WHITE and RM_MATERIALCOLOR share block 4. They differ in the constants, which bindPipeline
// sets itself for RM_WHITE.
int CommandEncoder::programBlock(int renderMode)
{
    switch (renderMode) {
    case Device::RM_NORMALMAP:
        return 5;
    case Device::RM_NORMALMAP_SPECULARMAP:
        return 6;
    case Device::RM_BACKGROUND:
        return 2;
    case Device::RM_WHITE:
        return 4;
    case Device::RM_VERTEXCOLOR:
        return 3;
    case Device::RM_MATERIALCOLOR:
        return 4;
    case Device::RM_PRELIGHT:
        return 1;
    case Device::RM_NORMALMAP_PRELIGHT:
        return 7;
    case Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP:
        return 8;
    default:
        return 0; // RM_DEFAULT, RM_TERRAIN_GRID and anything unknown
    }
}

int CommandEncoder::drawBlock() const
{
    const int block = programBlock(renderMode_);
    // A negative result means the block has no matte twin, and the draw keeps the normal one.
    const int matte = matte_ ? Pipelines::matteBlock(block) : -1;
    return matte >= 0 ? matte : block;
}

bool CommandEncoder::bindPipeline(Device::PRIMITIVETYPE type)
{
    // Must come before drawBlock(), because it can flip matte_. It gives ambient (1,1,1,1),
    // diffuse (0,0,0,1) and specular (0,0,0,0), and it overwrites the stored material, so a mode
    // used afterwards needs its material set again.
    if (renderMode_ == Device::RM_WHITE)
        setColorMaterial(1, 0, 0, 0, 1, glm::vec4(1.0f));
    // Stays null if get() throws, so an exception and a null result end in the same check below.
    // pipelineDirty_ then remains set and the next draw tries again.
    VkPipeline pipeline = VK_NULL_HANDLE;
    try {
        // A masked draw drops its transparent fragments whatever its blend
        // mode: the pipeline is chosen from the draw's own textures.
        const bool masked = views_[zkdeviceinterface::Device::UNIT_MASK] != renderer_->defaultTextureView();
        pipeline = renderer_->pipelines().get(drawBlock(), vertexBuffer_->vertexFormat(),
                                              Pipelines::blendSlot(blendMode_, masked), depthMode_,
                                              int(type) - kFirstDrawablePrimitive);
    } catch (const std::exception& e) {
        LOG_ERROR("Vulkan renderer: pipeline not made: %s\n", e.what());
    }
    if (!pipeline) {
        reportOnce(g_pipelineReported, "no pipeline for a draw's state");
        return false;
    }
    // Setters mark the pipeline dirty without comparing values, so the lookup often ends at the
    // pipeline already bound; the bind is then skipped.
    if (pipeline != pipeline_) {
        vkCmdBindPipeline(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        pipeline_ = pipeline;
        ++counters_.pipelineBinds;
    }
    boundPrimitive_ = type;
    pipelineDirty_ = false;
    return true;
}

// The order matters: the pipeline comes before the constants, because bindPipeline may rewrite
// them for RM_WHITE and the same draw must upload the result.
bool CommandEncoder::prepareDraw(Device::PRIMITIVETYPE type)
{
    if (type < kFirstDrawablePrimitive || type > kLastDrawablePrimitive) {
        reportOnce(g_primitiveReported, "points and triangle fans have no pipeline on this device");
        ++counters_.droppedDraws;
        return false;
    }
    // A write since the bind may have moved the buffer to another version.
    const VkBuffer vertices = vertexBuffer_->useInFrame(renderer_->recordingSerial());
    if (!vertices) {
        ++counters_.droppedDraws;
        return false;
    }
    if (vertices != recordedVertexBuffer_) {
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(commandBuffer_, 0, 1, &vertices, &offset);
        recordedVertexBuffer_ = vertices;
        ++counters_.vertexBufferBinds;
    }
    // The primitive type is part of the pipeline choice but arrives with the draw, so no setter
    // can flag it. boundPrimitive_ starts at -1, which matches no drawable type.
    if ((pipelineDirty_ || type != boundPrimitive_) && !bindPipeline(type)) {
        ++counters_.droppedDraws;
        return false;
    }
    if (constantsDirty_) {
        // Earlier draws in this command buffer read their constants only when the GPU runs them,
        // so changed values go into a newly allocated slice and not over the old one.
        const UniformSlice slice = uniformLifetime_ ? uniformLifetime_->allocate(commandBuffer_) : UniformSlice{};
        if (!slice.descriptorSet || !slice.data) {
            ++counters_.droppedDraws;
            return false;
        }
        std::memcpy(slice.data, &constants_, sizeof(constants_));
        // Set 1 has one dynamic offset, which selects this draw's slice within the descriptor
        // set's buffer.
        vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_->pipelineLayout(), 1, 1,
                                &slice.descriptorSet, 1, &slice.offset);
        constantsDirty_ = false;
        ++counters_.constantBinds;
    }
    if (texturesDirty_) {
        // Runs parallel to views_: entry n is the sampler for the view of unit n.
        TextureDescriptorLifetime::Samplers samplers;
        for (int unit = 0; unit < kTextureUnits; ++unit)
            samplers[size_t(unit)] = unitSampler(unit);
        const VkDescriptorSet set = textureLifetime_
                                        ? textureLifetime_->getDescriptorSetForImages(views_.data(), samplers)
                                        : VK_NULL_HANDLE;
        // texturesDirty_ stays set here, so the next draw asks for the set again.
        if (!set) {
            ++counters_.droppedDraws;
            return false;
        }
        vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_->pipelineLayout(), 2, 1,
                                &set, 0, nullptr);
        texturesDirty_ = false;
        ++counters_.textureBinds;
    }
    return true;
}

void CommandEncoder::setMaterial(const zkdeviceinterface::Material& material)
{
    store(constants_.ambient, material.ambient);
    store(constants_.diffuse, material.diffuse);
    setSpecular(material.specular);
    // Resets a tint left by setColorMaterial; this material brings its colours in the other
    // fields.
    store(constants_.color, glm::vec4(1.0f));
    constants_.shininess = material.shininess;
    constantsDirty_ = true;
}

void CommandEncoder::setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha,
                                      float shininess, const glm::vec4& color)
{
    // The factor scales red, green and blue but not alpha: colour (0.5, 1, 0, 0.8) with ambient
    // 0.4 stores (0.2, 0.4, 0, 0.8). Specular below takes no tint from the colour.
    store(constants_.ambient, glm::vec4(glm::vec3(color) * ambient, color.a));
    store(constants_.diffuse, glm::vec4(glm::vec3(color) * diffuse, color.a));
    setSpecular(glm::vec4(specular, specular, specular, specularAlpha));
    store(constants_.color, color);
    constants_.shininess = shininess;
    constantsDirty_ = true;
}

// Marks the pipeline only when black and non-black change places. Marking the constants is left to
// the callers, which both do it.
void CommandEncoder::setSpecular(const glm::vec4& specular)
{
    store(constants_.specular, specular);
    const bool matte = !zkdeviceinterface::hasSpecularColor(specular);
    if (matte != matte_) {
        matte_ = matte;
        pipelineDirty_ = true;
    }
}

void CommandEncoder::setTexture(VkImageView view, int unit)
{
    if (unit < 0 || unit >= kTextureUnits)
        return;
    // Null becomes the default view here, which keeps views_ free of null handles.
    views_[unit] = view ? view : renderer_->defaultTextureView();
    texturesDirty_ = true;
    if (unit == zkdeviceinterface::Device::UNIT_MASK)
        pipelineDirty_ = true; // a mask changes the blend slot of an opaque draw
}

// prepareDraw passes views_ as a bare pointer, so the two counts must agree or the reader would
// run past the array.
static_assert(CommandEncoder::kTextureUnits == TextureDescriptorLifetime::kUnits);

VkSampler CommandEncoder::unitSampler(int unit) const
{
    if (unit < 0 || unit >= kTextureUnits)
        return VK_NULL_HANDLE;
    return views_[size_t(unit)] == renderer_->defaultTextureView() ? renderer_->whiteSampler() : sampler_;
}

void CommandEncoder::setTextureMatrix(const glm::mat4& matrix)
{
    // glm stores columns one after another. After the transpose a translation sits in elements 3,
    // 7 and 11 of the float array instead of 12, 13 and 14.
    const glm::mat4 transposed = glm::transpose(matrix);
    std::memcpy(constants_.textureMatrix, glm::value_ptr(transposed), sizeof(constants_.textureMatrix));
    constantsDirty_ = true;
}

void CommandEncoder::setTextureClamp(bool clamp)
{
    // One choice serves all units that hold a real texture. Samplers are part of the texture set,
    // so a change needs a new set at the next draw.
    sampler_ = clamp ? renderer_->clampSampler() : renderer_->repeatSampler();
    texturesDirty_ = true;
}

void CommandEncoder::setRenderMode(zkdeviceinterface::Device::RENDERMODE mode)
{
    renderMode_ = static_cast<uint8_t>(mode);
    pipelineDirty_ = true;
}

void CommandEncoder::setBlending(zkdeviceinterface::Device::BLENDMODE mode)
{
    blendMode_ = mode;
    pipelineDirty_ = true;
}

void CommandEncoder::set2DProjection()
{
    // Every bind uses the same pipeline layout, so replacing set 0 leaves sets 1 and 2 bound and
    // no dirty flag has to be raised.
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_->pipelineLayout(), 0, 1,
                            &sceneSet2D_, 0, nullptr);
}

void CommandEncoder::set3DProjection()
{
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, renderer_->pipelineLayout(), 0, 1,
                            &sceneSet3D_, 0, nullptr);
}

} // namespace zkvulkan
