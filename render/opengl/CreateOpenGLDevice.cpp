#include "render/opengl/CreateOpenGLDevice.h"

#include "render/opengl/OpenGLDevice.h"

namespace zkopengl {

zkdeviceinterface::Device* createFixedFunctionDevice()
{
    return new COpenGLDevice();
}

} // namespace zkopengl
