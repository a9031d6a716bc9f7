/*
 * Creates, hands out and draws a single black triangle. The owning pointer changes only under a
 * mutex, while an atomic copy of it lets later lookups return without locking. The buffer is
 * filled once in the constructor, so render() only sets state and draws. Releasing clears both
 * pointers, so a pointer obtained before releaseInstance() must not be used after it.
 */
#include "engine/mesh/PlaceHolderMesh.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "foundation/Log.h"

using zkdeviceinterface::Device;

namespace {

constexpr float kShininess = 1.0f;

// Position, normal (none: the shape is unlit), texture coordinate.
constexpr float kVertices[3][8] = {
    {0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f},
    {-0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};
static_assert(sizeof(kVertices) == 96, "three VF_V3F_N3F_T2F vertices");

std::mutex instanceMutex;
std::unique_ptr<CSimplePlaceHolderMesh> instanceOwner; // under instanceMutex
std::atomic<CSimplePlaceHolderMesh*> instancePointer{nullptr};

} // namespace

CSimplePlaceHolderMesh* CSimplePlaceHolderMesh::instance(Device* device)
{
    if (CSimplePlaceHolderMesh* existing = instancePointer.load(std::memory_order_acquire))
        return existing;
    // Two threads may both miss the atomic pointer; the second to get the lock finds instanceOwner
    // set and makes no second triangle.
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instanceOwner && device) {
        instanceOwner.reset(new CSimplePlaceHolderMesh(device));
        // Pairs with the acquire load above: a thread that sees this pointer also sees the
        // finished object behind it.
        instancePointer.store(instanceOwner.get(), std::memory_order_release);
    }
    return instanceOwner.get();
}

void CSimplePlaceHolderMesh::releaseInstance()
{
    // Lives outside the locked block, so the triangle and its buffer are destroyed after the mutex
    // is free again.
    std::unique_ptr<CSimplePlaceHolderMesh> released;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        instancePointer.store(nullptr, std::memory_order_release);
        released = std::move(instanceOwner);
    }
}

CSimplePlaceHolderMesh::CSimplePlaceHolderMesh(Device* device) : device_(device)
{
    const glm::vec4 black(0.0f, 0.0f, 0.0f, 1.0f);
    material_.ambient = black;
    material_.diffuse = black;
    material_.specular = black;
    material_.emissive = black;
    material_.shininess = kShininess;
    vertexBuffer_.reset(
        device_->createVertexBuffer(sizeof(kVertices), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, kVertices));
    if (!vertexBuffer_) // reported once; the placeholder then draws nothing
        LOG_ERROR("Could not create vertex buffer for placeholder mesh\n");
}

CSimplePlaceHolderMesh::~CSimplePlaceHolderMesh() = default;

void CSimplePlaceHolderMesh::render()
{
    if (!vertexBuffer_)
        return;
    device_->setRenderMode(Device::RM_DEFAULT);
    device_->setMaterial(material_);
    device_->setTexture(nullptr, Device::UNIT_COLOR);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    // A true result counts as failure, and the draw is skipped.
    if (device_->bindVertexBuffer(vertexBuffer_.get(), Device::VF_V3F_N3F_T2F))
        return;
    device_->drawPrimitive(Device::PT_TRIANGLES, 0, 3);
}
