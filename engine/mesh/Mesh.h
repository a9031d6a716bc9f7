#pragma once
// CMesh: the interface of everything drawable that a world object holds
// (RWX, OBJ, MD2 and MD5 models, particle emitters, the placeholder, the
// skybox, 2D quads, terrain, object groups). Objects draw it, read its
// triangles for collision shapes and forward the appearance commands of the
// action language to its setters.
//
// Threads: a mesh may be made on a loader thread; afterwards its owner
// serialises every call (the object's mutex), and render() runs on the
// render thread, where the mesh is also destroyed. The interface has no
// lock of its own.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "objectpath/textures/Texture.h"

class CMesh {
public:
    // The axis-aligned box of the model in model space.
    struct BoundingBox {
        glm::vec3 minimum{0.0f};
        glm::vec3 maximum{0.0f};
    };

    using TexturePtr = std::shared_ptr<zk::engine::Texture>;

    CMesh() = default;
    CMesh(const CMesh&) = delete;
    CMesh& operator=(const CMesh&) = delete;

    // The virtual operations keep this slot order; every kind relies on it.
    virtual ~CMesh();
    // Draws in model space with the device the mesh was made for; the
    // caller has set the world matrix. Render thread.
    virtual void render() = 0;
    // Building mode; kinds may add a marker. Base: render().
    virtual void renderDesignMode();

    // Triangle geometry for collision shapes. When isTriangleMesh() is true,
    // getVertices() returns the first vertex and sets stride to the bytes of
    // one vertex (each starts with its position as three floats); the
    // triangles are the 16-bit indices in threes or, when getIndexCount()
    // is 0, the vertices themselves in threes.
    virtual bool isTriangleMesh() const;
    virtual unsigned int getVertexCount() const;
    virtual const float* getVertices(int& stride) const; // base: null, stride untouched
    virtual unsigned int getIndexCount() const;
    virtual const std::uint16_t* getIndices() const;

    // Setters: the parts named by selector (see PartSelector.h); an empty
    // texture pointer removes the texture. Base: nothing.
    virtual void setMatCapMaterial(TexturePtr matcap, TexturePtr normalMap, const std::string& selector);
    virtual void setTexture(TexturePtr texture, const std::string& selector);
    virtual void setMaskTexture(TexturePtr mask, const std::string& selector);
    virtual void setMaterialLocked(bool locked, const std::string& selector);
    virtual void setNormalMap(TexturePtr map, const std::string& selector);
    virtual void setSpecularMap(TexturePtr map, const std::string& selector);
    virtual void setAmbient(float factor, const std::string& selector);
    virtual void setDiffuse(float factor, const std::string& selector);
    // intensity: grey specular strength; alphaFlag: the specular alpha
    // becomes the intensity (RWX, OBJ) or 1 (MD5) when set, else 0.
    virtual void setSpecular(float intensity, float shininess, bool alphaFlag, const std::string& selector);
    virtual void setOpacity(float opacity, const std::string& selector);
    // The object should turn the mesh to face the camera.
    virtual bool isFacer() const;
    // tint: keep the textures and tint them; otherwise the textures go. An
    // alpha below 255 scales the parts' model opacity (RWX). The second
    // flag is read by no kind.
    virtual void setColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha, bool tint,
                          bool second, const std::string& selector);
    // Some part is drawn with blending (mask, opacity below 1, alpha texture).
    virtual bool hasTransparentParts() const;
    // An action command offered to the mesh: command in lower case, the
    // unparsed rest of the text; true when the mesh understood it.
    virtual bool meshCommand(const std::string& command, const std::string& arguments);
    virtual unsigned int getGroupCount() const;
    // The colour texture of a group (empty when none or out of range).
    virtual TexturePtr getTexture(unsigned int group) const;
    virtual BoundingBox boundingBox() const;

    // Distance from the model's origin to its farthest vertex, in model
    // units (0 until a kind sets it). Objects scale it for culling.
    float boundingRadius() const { return boundingRadius_; }

protected:
    float boundingRadius_ = 0.0f;
};
