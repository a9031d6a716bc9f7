#include "render/device/Device.h"

#include <cstring>

namespace zkdeviceinterface {

void Device::applySettings(IConfigSource*) {}

void Device::reloadShaders(IInitResult* result)
{
    if (result)
        result->addError(kNoShaderReloadMessage);
}

void Device::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count, int baseVertex)
{
    // Devices without base-vertex draws can only honour a zero base.
    if (baseVertex == 0)
        drawIndexedPrimitive(type, first, count);
}

void Device::setViewDistance(float) {}

void Device::setMaterial(const DeviceMaterial&) {}

void Device::setColorMaterial(float ambient, float diffuse, float specular, float specularAlpha, float shininess,
                              glm::vec4 color)
{
    Material material;
    material.ambient = glm::vec4(glm::vec3(color) * ambient, color.a);
    material.diffuse = glm::vec4(glm::vec3(color) * diffuse, color.a);
    material.specular = glm::vec4(specular, specular, specular, specularAlpha);
    material.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.shininess = shininess;
    setMaterial(material);
}

void Device::setTextureMatrix(const glm::mat4&) {}

void Device::set2DProjection() {}

void Device::set3DProjection() {}

bool Device::copyPixels(void*, unsigned, unsigned)
{
    return false;
}

IMD5RenderData* Device::createMD5RenderData(const MD5DataDescription&)
{
    return nullptr;
}

ISky* Device::createSky()
{
    return nullptr;
}

const char* Device::getFrameDiagnosticsText()
{
    return kNoDiagnosticsText;
}

bool Device::bindVertexBuffer(Buffer* buffer, VERTEXFORMAT format)
{
    if (buffer == m_currentVertexBuffer)
        return false;
    return internalBindVertexBuffer(buffer, vertexStride(format));
}

size_t textureLevelBytes(Device::TEXTUREFORMAT format, int width, int height)
{
    if (width < 0 || height < 0)
        return 0;
    const TextureFormatInfo info = textureFormatInfo(format);
    size_t w = static_cast<size_t>(width);
    size_t h = static_cast<size_t>(height);
    size_t unit = static_cast<size_t>(info.bytesPerPixel);
    if (info.bytesPerBlock != 0) {
        w = (w + 3) / 4;
        h = (h + 3) / 4;
        unit = static_cast<size_t>(info.bytesPerBlock);
    }
    // int sizes cannot overflow 64 bits here, but keep the bound explicit.
    size_t pixels = 0;
    size_t bytes = 0;
    if (__builtin_mul_overflow(w, h, &pixels) || __builtin_mul_overflow(pixels, unit, &bytes))
        return 0;
    return bytes;
}

glm::dmat4 viewWithoutTranslation(const glm::dmat4& view)
{
    glm::dmat4 result = view;
    result[3] = glm::dvec4(0.0, 0.0, 0.0, 1.0);
    return result;
}

void copyMD5Name(char (&destination)[MD5DataDescription::NAME_CAPACITY], const char* text)
{
    const size_t length = text ? strnlen(text, MD5DataDescription::NAME_CAPACITY - 1) : 0;
    if (length)
        std::memcpy(destination, text, length);
    std::memset(destination + length, 0, MD5DataDescription::NAME_CAPACITY - length);
}

} // namespace zkdeviceinterface
