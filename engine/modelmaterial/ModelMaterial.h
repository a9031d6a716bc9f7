#pragma once
// The plain material of a model drawn with one lighting material (MD5 and
// MD2 models): grey ambient and diffuse factors, specular, shininess and
// opacity as the appearance commands set them, turned into the device
// material for parts tinted by a colour (white: the model's own look).
//
// Threads: a plain value, used under the owning object's mutex.

#include <glm/vec3.hpp>

#include "render/device/Device.h"

namespace zk::engine {

class ModelMaterial {
public:
    // ambient and diffuse: the grey factors of the model kind; specular
    // black, shininess 1, emissive black, opaque.
    ModelMaterial(float ambient, float diffuse);

    void setAmbient(float factor) { ambient_ = factor; }
    void setDiffuse(float factor) { diffuse_ = factor; }
    // Grey specular of that intensity; its alpha is 1 when enabled, else 0.
    void setSpecular(float intensity, float shininess, bool enabled);
    void setOpacity(float opacity) { opacity_ = opacity; }

    float ambient() const { return ambient_; }
    float diffuse() const { return diffuse_; }
    float opacity() const { return opacity_; }
    bool transparent() const { return opacity_ < 1.0f; }

    // Ambient and diffuse colours are the factors times colour; the
    // diffuse alpha is the opacity.
    zkdeviceinterface::Material forColor(const glm::vec3& colour) const;

private:
    float ambient_;
    float diffuse_;
    float specular_ = 0.0f;
    float specularAlpha_ = 1.0f;
    float shininess_ = 1.0f;
    float opacity_ = 1.0f;
};

// A colour command's bytes as a colour of 0 to 1.
glm::vec3 colorFromBytes(unsigned char red, unsigned char green, unsigned char blue);

} // namespace zk::engine
