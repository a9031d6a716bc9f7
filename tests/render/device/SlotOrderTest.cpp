// The virtual operations keep their slot order: the order is part of the
// contract between the engine and every back end. Read from member
// function pointers as the Itanium C++ ABI (g++, clang on Linux) lays them
// out: a virtual one holds 1 + its byte offset in the virtual table.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "render/device/CompatibilityDevice.h"

namespace {

using namespace zkdeviceinterface;

// Turns a pointer to a virtual member function into its index in the virtual table. With 8-byte
// pointers, slot 3 lies at byte offset 24 and is stored as 25, and (25 - 1) / 8 gives 3 again.
template <typename F>
long slotOf(F function)
{
    // Mirrors the two words of a member function pointer in this ABI. The second one, the
    // adjustment of the object pointer, is copied only to make the sizes match.
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } representation;
    // Stops the build on a compiler whose member function pointers have another size, where the
    // copy below would read nonsense.
    static_assert(sizeof(F) == sizeof(Representation));
    std::memcpy(&representation, &function, sizeof representation);
    // A function that is not virtual is stored as its address, whose low bit is clear. The -1
    // matches no expected slot, so an operation that loses its virtual fails the tests.
    if ((representation.pointer & 1) == 0)
        return -1; // not virtual
    return static_cast<long>((representation.pointer - 1) / sizeof(void*));
}

using D = Device;
using PT = Device::PRIMITIVETYPE;

// The expected slot of an operation is its position in this list. Slot 0 belongs to initialize, so
// Device has no virtual destructor ahead of its operations; a destructor or an operation added
// there would shift all that follow.
TEST(SlotOrder, DeviceHasItsThirtyEightOperationsInOrder)
{
    // Overloaded names need the cast to pick one signature, since a plain &D::setMaterial would be
    // ambiguous. Each overload has a slot of its own.
    const long slots[] = {
        slotOf(&D::initialize),
        slotOf(&D::applySettings),
        slotOf(&D::reloadShaders),
        slotOf(&D::release),
        slotOf(&D::getDeviceCaps),
        slotOf(&D::setWorldMatrix),
        slotOf(&D::getWorldMatrix),
        slotOf(&D::setDepthMode),
        slotOf(&D::getFrustum),
        slotOf(&D::getPickingRay),
        slotOf(&D::createVertexBuffer),
        slotOf(&D::createIndexBuffer),
        slotOf(&D::internalBindVertexBuffer),
        slotOf(&D::bindIndexBuffer),
        slotOf(&D::drawPrimitive),
        slotOf(static_cast<void (D::*)(PT, int, int)>(&D::drawIndexedPrimitive)),
        slotOf(static_cast<void (D::*)(PT, int, int, int)>(&D::drawIndexedPrimitive)),
        slotOf(&D::resize),
        slotOf(&D::setViewDistance),
        slotOf(static_cast<void (D::*)(const Material&)>(&D::setMaterial)),
        slotOf(static_cast<void (D::*)(const DeviceMaterial&)>(&D::setMaterial)),
        slotOf(&D::setColorMaterial),
        slotOf(&D::createTexture),
        slotOf(&D::createDynamicTexture),
        slotOf(&D::setTexture),
        slotOf(&D::setTextureMatrix),
        slotOf(&D::getGamma),
        slotOf(&D::setTextureClamp),
        slotOf(&D::setRenderMode),
        slotOf(&D::setBlending),
        slotOf(&D::projectPoint),
        slotOf(static_cast<void (D::*)()>(&D::set2DProjection)),
        slotOf(&D::set3DProjection),
        slotOf(&D::copyPixels),
        slotOf(&D::createMD5RenderData),
        slotOf(&D::createSky),
        slotOf(&D::renderFrame),
        slotOf(&D::getFrameDiagnosticsText),
    };
    // The loop below runs to a fixed 38, so the test must stop here if the list has another
    // length.
    ASSERT_EQ(std::size(slots), 38u);
    for (long i = 0; i < 38; ++i)
        EXPECT_EQ(slots[i], i);
}

TEST(SlotOrder, CompatibilityOperationsFollowTheDevices)
{
    using C = CompatibilityDevice;
    // Virtual functions that a derived class introduces are appended after those of its base, so
    // these eleven take slots 38 to 48. An operation added to Device moves them all. The
    // set2DProjection with two integers is a new function with its own slot, not an override of
    // the one without arguments in Device.
    const long slots[] = {
        slotOf(&C::clear),
        slotOf(&C::beginScene),
        slotOf(&C::endScene),
        slotOf(&C::present),
        slotOf(&C::setPerspectiveProjection),
        slotOf(&C::setOrthographicProjection),
        slotOf(static_cast<void (C::*)(int, int)>(&C::set2DProjection)),
        slotOf(&C::setViewMatrix),
        slotOf(&C::setLight),
        slotOf(&C::setLightCount),
        slotOf(&C::setFog),
    };
    for (long i = 0; i < long(std::size(slots)); ++i)
        EXPECT_EQ(slots[i], 38 + i);
}

// Interfaces with a virtual destructor start with its two entries.
TEST(SlotOrder, ObjectInterfaces)
{
    // The expected slot is written out in each row, because the table mixes interfaces that each
    // count from their own start.
    struct Row {
        const char* name;
        long actual;
        long expected;
    };
    // The ABI gives a virtual destructor two entries, one that only destroys the object and one
    // that also frees it, so the first operation after it has slot 2. DynamicTexture begins at 3
    // here because slot 2 is already taken before its own operations.
    const Row rows[] = {
        {"Buffer::map", slotOf(&Buffer::map), 2},
        {"Buffer::unmap", slotOf(&Buffer::unmap), 3},
        {"Buffer::copy", slotOf(&Buffer::copy), 4},
        {"Buffer::release", slotOf(&Buffer::release), 5},
        {"Texture::release", slotOf(&Texture::release), 2},
        {"DynamicTexture::initialize", slotOf(&Device::DynamicTexture::initialize), 3},
        {"DynamicTexture::copySubImage", slotOf(&Device::DynamicTexture::copySubImage), 4},
        {"DynamicTexture::resize", slotOf(&Device::DynamicTexture::resize), 5},
        {"ISky::release", slotOf(&ISky::release), 2},
        {"ISky::render", slotOf(&ISky::render), 3},
        {"ISky::update", slotOf(&ISky::update), 4},
        {"ISky::setSettings", slotOf(&ISky::setSettings), 5},
        {"IMD5RenderData::release", slotOf(&IMD5RenderData::release), 2},
        {"IMD5RenderData::createInstance", slotOf(&IMD5RenderData::createInstance), 3},
        {"IMD5RenderData::device", slotOf(&IMD5RenderData::device), 4},
        {"IMD5RenderData::groups", slotOf(&IMD5RenderData::groups), 5},
        {"IMD5RenderData::joints", slotOf(&IMD5RenderData::joints), 6},
        {"IMD5RenderData::numGroups", slotOf(&IMD5RenderData::numGroups), 7},
        {"IMD5RenderData::numJoints", slotOf(&IMD5RenderData::numJoints), 8},
        {"IMD5RenderData::radius", slotOf(&IMD5RenderData::radius), 9},
        {"IMD5RenderData::boundingBoxMin", slotOf(&IMD5RenderData::boundingBoxMin), 10},
        {"IMD5RenderData::boundingBoxMax", slotOf(&IMD5RenderData::boundingBoxMax), 11},
        {"IMD5Instance::release", slotOf(&IMD5Instance::release), 2},
        {"IMD5Instance::setup", slotOf(&IMD5Instance::setup), 3},
        {"IMD5Instance::setPose", slotOf(&IMD5Instance::setPose), 4},
        {"IMD5Instance::renderMesh", slotOf(&IMD5Instance::renderMesh), 5},
        // Interfaces without a virtual destructor start at 0.
        {"IRenderHandler::updateScene", slotOf(&IRenderHandler::updateScene), 0},
        {"IRenderHandler::renderOpaqueDeferred", slotOf(&IRenderHandler::renderOpaqueDeferred), 1},
        {"IRenderHandler::renderOpaqueForward", slotOf(&IRenderHandler::renderOpaqueForward), 2},
        {"IRenderHandler::renderBackground", slotOf(&IRenderHandler::renderBackground), 3},
        {"IRenderHandler::renderTransparencies", slotOf(&IRenderHandler::renderTransparencies), 4},
        {"IRenderHandler::render2D", slotOf(&IRenderHandler::render2D), 5},
        {"IInitResult::addError", slotOf(&IInitResult::addError), 0},
        {"IInitResult::addWarning", slotOf(&IInitResult::addWarning), 1},
        {"IInitResult::hasErrors", slotOf(&IInitResult::hasErrors), 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

// Records whose layout other code relies on.
TEST(RecordLayout, SizesOfFixedRecords)
{
    // Adds up to 80 bytes. The comparison is exact, so a member that is added, removed or padded
    // differently fails it.
    EXPECT_EQ(sizeof(Material), 4 * 16 + 4 + 12);
    EXPECT_EQ(sizeof(ProjectionDescription), 28u);
    EXPECT_EQ(sizeof(PositionalLight), 48u);
    // The 45 flags end at byte 45, and the alignment of the count moves it up to 48. Up to three
    // more one-byte flags would fit into that gap without changing this offset, so the check does
    // not notice them.
    EXPECT_EQ(offsetof(DeviceCaps, lightCount), 48u); // 45 one-byte flags, then the count
    EXPECT_EQ(sizeof(MD5DataDescription::Vertex), 68u);
    EXPECT_EQ(sizeof(MD5DataDescription::Joint), 128u);
}

} // namespace
