/*
 * Supplies the fallback behaviour of a mesh: setters ignore their arguments and queries answer
 * false, zero, null or empty. A derived class overrides just what it supports, and callers can use
 * the whole interface on any mesh.
 */
#include "engine/mesh/Mesh.h"

CMesh::~CMesh() = default;

// Looks the same as normal rendering unless a derived class overrides it, because render is called
// virtually.
void CMesh::renderDesignMode()
{
    render();
}

bool CMesh::isTriangleMesh() const
{
    return false;
}

unsigned int CMesh::getVertexCount() const
{
    return 0;
}

// The int reference is left unwritten, so a caller must test the returned pointer before using it.
const float* CMesh::getVertices(int&) const
{
    return nullptr;
}

unsigned int CMesh::getIndexCount() const
{
    return 0;
}

const std::uint16_t* CMesh::getIndices() const
{
    return nullptr;
}

// MD5Mesh does not override this or the mask, normal and specular map setters, so those calls
// leave it unchanged.
void CMesh::setMatCapMaterial(TexturePtr, TexturePtr, const std::string&) {}

void CMesh::setTexture(TexturePtr, const std::string&) {}

void CMesh::setMaskTexture(TexturePtr, const std::string&) {}

void CMesh::setMaterialLocked(bool, const std::string&) {}

void CMesh::setNormalMap(TexturePtr, const std::string&) {}

void CMesh::setSpecularMap(TexturePtr, const std::string&) {}

void CMesh::setAmbient(float, const std::string&) {}

void CMesh::setDiffuse(float, const std::string&) {}

void CMesh::setSpecular(float, float, bool, const std::string&) {}

void CMesh::setOpacity(float, const std::string&) {}

bool CMesh::isFacer() const
{
    return false;
}

void CMesh::setColor(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, bool, bool, const std::string&) {}

bool CMesh::hasTransparentParts() const
{
    return false;
}

bool CMesh::meshCommand(const std::string&, const std::string&)
{
    return false;
}

unsigned int CMesh::getGroupCount() const
{
    return 0;
}

CMesh::TexturePtr CMesh::getTexture(unsigned int) const
{
    return {};
}

CMesh::BoundingBox CMesh::boundingBox() const
{
    return {};
}
