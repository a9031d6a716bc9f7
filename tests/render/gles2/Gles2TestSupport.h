#pragma once
// Shared pieces of the ES 2 style device tests: its renderer-table profiles
// (OpenGL ES and desktop compatibility contexts) and a fixture with a fresh
// device per test.

#include <gtest/gtest.h>

#include <GL/glew.h>

#include "render/gles2/GLES2Device.h"
#include "tests/render/devicetable/DeviceFixture.h"
#include "tests/render/devicetable/DeviceTestBed.h"
#include "tests/render/devicetable/RendererTable.h"

namespace gles2test {

using namespace devicetest;

extern const RendererProfile kEsProfile;
extern const RendererProfile kCompatibilityProfile;

using Gles2DevicePtr = DevicePtrOf<CGLES2Device>;

// A device on the bed's plain framebuffer (it encodes sRGB itself).
Gles2DevicePtr makeGles2Device(zkdeviceinterface::InitResult& result, const MapConfig& config = {});

class Gles2Test : public DeviceFixture<CGLES2Device> {
protected:
    Gles2Test() : DeviceFixture(ContextKind::Es2) {}
    Gles2DevicePtr makeTestDevice(zkdeviceinterface::InitResult& result) override { return makeGles2Device(result); }
};

} // namespace gles2test
