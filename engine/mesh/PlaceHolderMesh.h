#pragma once
// The placeholder: one small triangle that stands in for an object whose
// model is not there (yet). One instance serves the whole process, bound to
// the device it was first asked for.
//
// Threads: instance() and render() on the render thread (instance() is
// also safe elsewhere); releaseInstance() on the render thread before the
// placeholder's device is released.

#include <mutex>

#include "engine/mesh/Mesh.h"
#include "render/device/Device.h"

class CSimplePlaceHolderMesh final : public CMesh {
public:
    // The process-wide placeholder, made with `device` on the first call;
    // later calls ignore their argument. Null only when no placeholder
    // exists yet and device is null.
    static CSimplePlaceHolderMesh* instance(zkdeviceinterface::Device* device);
    // Drops the placeholder together with its buffer; the next instance()
    // makes a new one with the device it is given. The world calls this
    // before it releases the device the placeholder was made with.
    static void releaseInstance();

    ~CSimplePlaceHolderMesh() override;
    void render() override;

    zkdeviceinterface::Device* device() const { return device_; }

private:
    explicit CSimplePlaceHolderMesh(zkdeviceinterface::Device* device);

    zkdeviceinterface::Device* device_;
    zkdeviceinterface::Material material_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertexBuffer_;
};
