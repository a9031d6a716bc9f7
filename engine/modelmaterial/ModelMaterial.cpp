/*
 * Combines the stored factors with a tint into a new device material at each request, so a
 * setter's change shows only in materials made after it.
 */
#include "engine/modelmaterial/ModelMaterial.h"

namespace zk::engine {

namespace {
constexpr float kByteScale = 255.0f;
}

ModelMaterial::ModelMaterial(float ambient, float diffuse) : ambient_(ambient), diffuse_(diffuse) {}

void ModelMaterial::setSpecular(float intensity, float shininess, bool enabled)
{
    specular_ = intensity;
    specularAlpha_ = enabled ? 1.0f : 0.0f;
    shininess_ = shininess;
}

zkdeviceinterface::Material ModelMaterial::forColor(const glm::vec3& colour) const
{
    zkdeviceinterface::Material material;
    material.ambient = glm::vec4(colour * ambient_, 1.0f);
    // Only this alpha carries the opacity: colour (1, 0.5, 0) with factor 0.8 and opacity 0.5
    // gives (0.8, 0.4, 0, 0.5).
    material.diffuse = glm::vec4(colour * diffuse_, opacity_);
    material.specular = glm::vec4(specular_, specular_, specular_, specularAlpha_);
    material.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.shininess = shininess_;
    return material;
}

glm::vec3 colorFromBytes(unsigned char red, unsigned char green, unsigned char blue)
{
    // The bytes become floats before the division, so 51 gives 0.2 and not 0.
    return glm::vec3(red, green, blue) / kByteScale;
}

} // namespace zk::engine
