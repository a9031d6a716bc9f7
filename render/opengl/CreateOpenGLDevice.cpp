/*
 * Allocates the two OpenGL devices with plain new and returns them as the device interface.
 */
#include "render/opengl/CreateOpenGLDevice.h"

#include "render/opengl/PixelShadedDevice.h"

namespace zkopengl {

zkdeviceinterface::Device* createFixedFunctionDevice()
{
    return new COpenGLDevice();
}

zkdeviceinterface::Device* createPixelShadedDevice()
{
    return new COpenGLPixelShadedDevice();
}

} // namespace zkopengl
