#pragma once
// Shared pieces of the OpenGL 4 device tests: the device test bed
// (tests/render/devicetable) on a core context, and the OpenGL 4 device
// made with the installed shader files.

#include <GL/glew.h>

#include <string>

#include "render/gl4/OpenGL4Device.h"
#include "tests/render/devicetable/DeviceTestBed.h"
#include "tests/render/devicetable/RendererTable.h"

namespace gl4test {

using devicetest::basicScene;
using devicetest::BufferPtr;
using devicetest::drawQuad;
using devicetest::GlBed;
using devicetest::Handler;
using devicetest::kSize;
using devicetest::makeQuad;
using devicetest::makeSolidTexture;
using devicetest::MapConfig;
using devicetest::readPixel;
using devicetest::solidColour;
using devicetest::srgbByte;
using devicetest::TexturePtr;
using devicetest::useFramebuffer;

// The core-profile bed of this binary.
GlBed& bed();

// The installed shader folder of the build tree.
std::string shaderFolder();

// A scratch folder unique to the calling test.
std::string makeScratchFolder();

using DevicePtr = devicetest::DevicePtrOf<zkgl4::OpenGL4Device>;

// A device initialised on the bed's framebuffer and sized to it.
DevicePtr makeDevice(zkdeviceinterface::InitResult& result, MapConfig config = {}, bool srgbFramebuffer = true);

// The OpenGL 4 renderer in the renderer table.
extern const devicetest::RendererProfile kOpenGL4Profile;

} // namespace gl4test
