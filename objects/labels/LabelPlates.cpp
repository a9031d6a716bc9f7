/*
 * Draws a plate as one unit rectangle stretched twice, first in the rim's colour and then,
 * smaller, in the fill's. The device objects are made once in the constructor, and rectangle_
 * alone tells draw whether the set is complete.
 */
#include "objects/labels/LabelPlates.h"

#include <glm/gtc/matrix_transform.hpp>

#include "foundation/Log.h"
#include "objects/labels/RenderThreadRelease.h"
#include "objects/labels/TextObject.h"

namespace zkobjects {

namespace {

using zkdeviceinterface::Device;

zkdeviceinterface::Texture* makeColour(Device& device, const unsigned char (&colour)[4])
{
    Device::TextureLevel level{1, 1, colour};
    return device.createTexture(Device::TF_RGBA8, 1, &level, "label plate");
}

} // namespace

LabelPlates::LabelPlates(Device* device, std::shared_ptr<zk::engine::IRenderTaskQueue> queue)
    : device_(device), queue_(std::move(queue))
{
    make();
}

LabelPlates::~LabelPlates()
{
    // Null owners pass through here too, when there was no device or it made only some of the
    // objects.
    freeOnRenderThread(queue_, std::move(fill_));
    freeOnRenderThread(queue_, std::move(rim_));
    freeOnRenderThread(queue_, std::move(rectangle_));
}

void LabelPlates::make()
{
    if (!device_)
        return;
    fill_.reset(makeColour(*device_, kFill));
    rim_.reset(makeColour(*device_, kRimColour));
    // One pixel square, from its anchor towards +x and -y as a label's.
    const TextObject::Rectangle unit = TextObject::rectangle(1.0, 1.0, 1.0, 1.0);
    rectangle_.reset(
        device_->createVertexBuffer(sizeof(unit), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, unit.data()));
    if (!fill_ || !rim_ || !rectangle_) {
        // Dropping the rectangle when a texture failed lets draw test one pointer for all three.
        rectangle_.reset();
        LOG_WARNING("Labels: the device made no plate; labels show without one");
    }
}

void LabelPlates::fill(const LabelBlockLayout::Box& box, double depth, zkdeviceinterface::Texture* colour)
{
    // The rectangle runs up from its anchor, hence the bottom left corner: a box 10, 20, 110, 50
    // is anchored at 10, 50 and scaled by 100 and 30.
    const glm::dmat4 at = glm::translate(glm::dmat4(1.0), glm::dvec3(box.left, box.bottom, depth));
    device_->setWorldMatrix(glm::scale(at, glm::dvec3(box.right - box.left, box.bottom - box.top, 1.0)));
    device_->setTexture(colour, Device::UNIT_COLOR);
    device_->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, TextObject::kVertexCount);
}

void LabelPlates::draw(const LabelBlockLayout::Box& box, double depth)
{
    if (!rectangle_)
        return;
    device_->setRenderMode(Device::RM_WHITE);
    if (device_->bindVertexBuffer(rectangle_.get(), Device::VF_V3F_N3F_T2F))
        return;
    device_->setTexture(nullptr, Device::UNIT_MASK);
    fill(box, depth, rim_.get());
    // Drawn after the rim at the same depth, kRim smaller on each side, so a one-pixel border
    // stays in view.
    fill({box.left + kRim, box.top + kRim, box.right - kRim, box.bottom - kRim}, depth, fill_.get());
}

} // namespace zkobjects
