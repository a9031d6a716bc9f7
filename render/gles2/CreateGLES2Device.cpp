/*
 * Allocates the ES 2 device on the heap; its release() deletes it.
 */
#include "render/gles2/CreateGLES2Device.h"

#include "render/gles2/GLES2Device.h"

namespace zkgles2 {

zkdeviceinterface::Device* createGLES2Device()
{
    return new CGLES2Device();
}

} // namespace zkgles2
