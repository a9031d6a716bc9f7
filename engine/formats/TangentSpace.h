#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace zkmath {

// One corner of a textured triangle: position and texture coordinate.
struct TangentCorner {
    glm::vec3 position;
    glm::vec2 texCoord;
};

// Tangent and bitangent of a textured triangle (the directions in which u
// and v grow). Both stay zero when the texture coordinates span no area.
inline void generateTangent(const TangentCorner& a, const TangentCorner& b, const TangentCorner& c, glm::vec3& tangent,
                            glm::vec3& bitangent)
{
    const glm::vec3 e1 = b.position - a.position;
    const glm::vec3 e2 = c.position - a.position;
    const float du1 = b.texCoord.x - a.texCoord.x;
    const float dv1 = b.texCoord.y - a.texCoord.y;
    const float du2 = c.texCoord.x - a.texCoord.x;
    const float dv2 = c.texCoord.y - a.texCoord.y;
    const float r = du1 * dv2 - du2 * dv1;
    if (r == 0.0f) {
        tangent = glm::vec3(0.0f);
        bitangent = glm::vec3(0.0f);
        return;
    }
    tangent = (dv2 * e1 - dv1 * e2) / r;
    bitangent = (du2 * e1 - du1 * e2) / r;
}

} // namespace zkmath
