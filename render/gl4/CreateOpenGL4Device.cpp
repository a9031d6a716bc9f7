/*
 * Allocates the OpenGL 4 device and hands ownership to the caller.
 */
#include "render/gl4/CreateOpenGL4Device.h"

#include "render/gl4/OpenGL4Device.h"

namespace zkgl4 {

zkdeviceinterface::Device* createOpenGL4Device()
{
    return new OpenGL4Device();
}

} // namespace zkgl4
