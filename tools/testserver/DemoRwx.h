// RWX text of simple shapes for the demo's models: one clump per model,
// with child clumps for the joints of animated avatars.
//
// Threads: one writer per thread.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quelora::testserver::demo {

class Rwx {
public:
    struct Point {
        double x, y, z;
    };

    Rwx() { text_ << "modelbegin\nclumpbegin\n"; }

    Rwx& material(const std::string& texture, double r = 1, double g = 1, double b = 1, const std::string& mask = "")
    {
        text_ << "color " << r << " " << g << " " << b << "\n";
        text_ << "surface 0.7 0.4 0\n";
        text_ << "texture " << (texture.empty() ? "null" : texture);
        if (!mask.empty())
            text_ << " mask " << mask;
        text_ << "\n";
        return *this;
    }
    // Smooth shading for the faces that follow: a vertex shared by faces
    // takes their mean normal.
    Rwx& smooth()
    {
        text_ << "lightsampling vertex\n";
        return *this;
    }
    // The tag of the faces that follow (0: none), written after each face.
    Rwx& tag(int number)
    {
        faceTag_ = number;
        return *this;
    }
    int vertex(double x, double y, double z, double u, double v)
    {
        text_ << "vertex " << x << " " << y << " " << z << " uv " << u << " " << v << "\n";
        return ++vertices_;
    }
    // A quad from four corners (counter-clockwise seen from outside).
    Rwx& quad(const double c[4][3], double uScale = 1, double vScale = 1)
    {
        const double uv[4][2] = {{0, vScale}, {uScale, vScale}, {uScale, 0}, {0, 0}};
        int n[4];
        for (int i = 0; i < 4; ++i)
            n[i] = vertex(c[i][0], c[i][1], c[i][2], uv[i][0], uv[i][1]);
        text_ << "quad " << n[0] << " " << n[1] << " " << n[2] << " " << n[3];
        if (faceTag_ != 0)
            text_ << " tag " << faceTag_;
        text_ << "\n";
        return *this;
    }
    // A triangle of vertices made with vertex() (counter-clockwise seen from
    // outside), sharing them with other faces.
    Rwx& face(int a, int b, int c)
    {
        text_ << "triangle " << a << " " << b << " " << c;
        if (faceTag_ != 0)
            text_ << " tag " << faceTag_;
        text_ << "\n";
        return *this;
    }
    Rwx& triangle(const double a[3], const double b[3], const double c[3])
    {
        const int n1 = vertex(a[0], a[1], a[2], 0, 1);
        const int n2 = vertex(b[0], b[1], b[2], 1, 1);
        const int n3 = vertex(c[0], c[1], c[2], 0.5, 0);
        text_ << "triangle " << n1 << " " << n2 << " " << n3 << "\n";
        return *this;
    }
    // An axis-aligned box on the ground, centred on x and z.
    Rwx& box(double w, double h, double d, double y0 = 0, double uvRepeat = 1)
    {
        return cuboid({-w / 2, y0, -d / 2}, {w / 2, y0 + h, d / 2}, uvRepeat);
    }
    // An axis-aligned box between two corners.
    Rwx& cuboid(const Point& low, const Point& high, double uvRepeat = 1)
    {
        const double x0 = low.x, y0 = low.y, z0 = low.z, x1 = high.x, y1 = high.y, z1 = high.z;
        const double faces[6][4][3] = {
            {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, // front
            {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}}, // back
            {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, // left
            {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}}, // right
            {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}, // top
            {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, // bottom
        };
        for (const auto& face : faces)
            quad(face, uvRepeat, uvRepeat);
        return *this;
    }
    // A child clump whose origin, the joint's pivot, lies at offset in its
    // parent's frame; the clump carries the joint's number as its tag, so
    // that animations move it. Vertices are numbered per clump.
    Rwx& beginJoint(int joint, const Point& offset)
    {
        text_ << "transformbegin\ntranslate " << offset.x << " " << offset.y << " " << offset.z << "\nclumpbegin\ntag "
              << joint << "\n";
        parentVertices_.push_back(vertices_);
        vertices_ = 0;
        return *this;
    }
    Rwx& endJoint()
    {
        text_ << "clumpend\ntransformend\n";
        vertices_ = parentVertices_.back();
        parentVertices_.pop_back();
        return *this;
    }
    std::string text() const { return text_.str() + "clumpend\nmodelend\n"; }

private:
    std::ostringstream text_;
    int vertices_ = 0;
    int faceTag_ = 0;
    std::vector<int> parentVertices_;
};

} // namespace quelora::testserver::demo
