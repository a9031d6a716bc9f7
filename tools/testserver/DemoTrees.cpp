#include "tools/testserver/DemoTrees.h"

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "tools/testserver/DemoNoise.h"
#include "tools/testserver/DemoRwx.h"

namespace quelora::testserver::demo {

namespace {

using Point = Rwx::Point;

// The crown's texture repeats this many times up the tree's height and
// this many times around it in each half turn (it mirrors at every half
// turn, so that no seam runs down the crown).
constexpr double kTilesUp = 5.0;
constexpr double kTilesAroundHalf = 5.0;
// How far a lump's points stray in or out of its ellipsoid (a share of its
// radius), and how much flatter than round it is.
constexpr double kLumpiness = 0.16;
constexpr double kLumpFlattening = 0.85;
// A tier of needles: its sides, how far its hem strays in and out (a share
// of its radius) and up and down (a share of its height), and how high its
// hollow underside reaches into it (a share of its height).
constexpr int kTierSides = 10;
constexpr double kHemRaggedness = 0.16;
constexpr double kHemUnevenness = 0.08;
constexpr double kUndersideRise = 0.3;

Point operator+(const Point& a, const Point& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Point operator-(const Point& a, const Point& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Point operator*(const Point& a, double f)
{
    return {a.x * f, a.y * f, a.z * f};
}
double dot(const Point& a, const Point& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Point cross(const Point& a, const Point& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Point normalised(const Point& a)
{
    return a * (1.0 / std::sqrt(dot(a, a)));
}

// The faces of a crown. They share their vertices, so that the crown is
// shaded smoothly; each vertex's texture coordinates follow from where it
// lies (around the tree's axis and up it), so that neighbouring faces
// always agree.
class Crown {
public:
    Crown(Rwx& rwx, double height) : rwx_(rwx), height_(height) {}

    int vertex(const Point& p)
    {
        const double around = std::fabs(std::atan2(p.z, p.x)) / std::numbers::pi;
        const int number = rwx_.vertex(p.x, p.y, p.z, around * kTilesAroundHalf, p.y / height_ * kTilesUp);
        if (positions_.size() <= static_cast<size_t>(number))
            positions_.resize(static_cast<size_t>(number) + 1);
        positions_[static_cast<size_t>(number)] = p;
        return number;
    }

    // A triangle of three vertices, wound to face `outward`.
    void face(int a, int b, int c, const Point& outward)
    {
        const Point& pa = positions_[static_cast<size_t>(a)];
        const Point normal = cross(positions_[static_cast<size_t>(b)] - pa, positions_[static_cast<size_t>(c)] - pa);
        if (dot(normal, outward) < 0.0)
            std::swap(b, c);
        rwx_.face(a, b, c);
    }

private:
    Rwx& rwx_;
    double height_;
    std::vector<Point> positions_; // by vertex number
};

// A unit sphere of 80 triangles: an icosahedron with each face split in
// four, the new corners pushed out onto the sphere.
struct Sphere {
    std::vector<Point> points;
    std::vector<std::array<int, 3>> faces;
};

Sphere makeSphere()
{
    Sphere sphere;
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    for (const double a : {-1.0, 1.0})
        for (const double b : {-t, t}) {
            sphere.points.push_back(normalised({a, b, 0.0}));
            sphere.points.push_back(normalised({0.0, a, b}));
            sphere.points.push_back(normalised({b, 0.0, a}));
        }
    // The icosahedron's faces: every three corners at its edge length
    // from one another.
    const auto length = [&](size_t i, size_t j) {
        const Point d = sphere.points[i] - sphere.points[j];
        return std::sqrt(dot(d, d));
    };
    const double edge = length(0, 3); // (-1, -t, 0) and (-1, t, 0)
    const auto isEdge = [&](size_t i, size_t j) { return std::fabs(length(i, j) - edge) < 1e-6; };
    std::vector<std::array<int, 3>> corners;
    const size_t n = sphere.points.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
                if (isEdge(i, j) && isEdge(j, k) && isEdge(i, k))
                    corners.push_back({int(i), int(j), int(k)});
    std::map<std::pair<int, int>, int> middles;
    const auto middle = [&](int a, int b) {
        const std::pair<int, int> key = std::minmax(a, b);
        const auto found = middles.find(key);
        if (found != middles.end())
            return found->second;
        sphere.points.push_back(normalised(sphere.points[size_t(a)] + sphere.points[size_t(b)]));
        const int made = int(sphere.points.size()) - 1;
        middles.emplace(key, made);
        return made;
    };
    for (const auto& [a, b, c] : corners) {
        const int ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
        sphere.faces.push_back({a, ab, ca});
        sphere.faces.push_back({b, bc, ab});
        sphere.faces.push_back({c, ca, bc});
        sphere.faces.push_back({ab, bc, ca});
    }
    return sphere;
}

// A lumpy ellipsoid of leaves.
void lump(Crown& crown, const Point& centre, const Point& radii, int seed)
{
    static const Sphere sphere = makeSphere();
    std::vector<int> numbers;
    for (size_t i = 0; i < sphere.points.size(); ++i) {
        const Point& p = sphere.points[i];
        const double swell = 1.0 + kLumpiness * (noise(int(i), seed, 11) - 0.5);
        numbers.push_back(crown.vertex(centre + Point{p.x * radii.x, p.y * radii.y, p.z * radii.z} * swell));
    }
    for (const auto& [a, b, c] : sphere.faces)
        crown.face(numbers[size_t(a)], numbers[size_t(b)], numbers[size_t(c)],
                   sphere.points[size_t(a)] + sphere.points[size_t(b)] + sphere.points[size_t(c)]);
}

// A cone of needles on the tree's axis with a ragged hem and a hollow
// underside.
void tier(Crown& crown, double baseY, double topY, double radius, int seed)
{
    const double height = topY - baseY;
    std::vector<int> side;
    std::vector<int> under; // the same places: the underside is shaded apart
    for (int i = 0; i < kTierSides; ++i) {
        const double angle = 2.0 * std::numbers::pi * (i + 0.5 * noise(i, seed, 12)) / kTierSides;
        const double r = radius * (1.0 + kHemRaggedness * (noise(i, seed, 13) - 0.5));
        const Point hem{r * std::cos(angle), baseY + height * kHemUnevenness * (noise(i, seed, 14) - 0.5),
                        r * std::sin(angle)};
        side.push_back(crown.vertex(hem));
        under.push_back(crown.vertex(hem));
    }
    const int hollow = crown.vertex({0.0, baseY + height * kUndersideRise, 0.0});
    for (int i = 0; i < kTierSides; ++i) {
        const int j = (i + 1) % kTierSides;
        const double middle = 2.0 * std::numbers::pi * (i + 0.5) / kTierSides;
        // A tip of its own for each face: one shared tip would take the
        // mean normal of the whole tier and light it as flat.
        const int tip = crown.vertex({0.0, topY, 0.0});
        crown.face(side[size_t(i)], side[size_t(j)], tip, {std::cos(middle), radius / height, std::sin(middle)});
        crown.face(under[size_t(i)], under[size_t(j)], hollow, {0.0, -1.0, 0.0});
    }
}

} // namespace

std::string firModel(double height)
{
    Rwx m;
    m.material("bark").box(height * 0.055, height * 0.3, height * 0.055);
    m.material("needles").smooth();
    Crown crown(m, height);
    // Base, top and radius of each tier, in tree heights; the top tier is
    // broad enough that its tip stays a point.
    const double tiers[][3] = {{0.13, 0.56, 0.30}, {0.35, 0.79, 0.235}, {0.60, 1.0, 0.16}};
    int seed = 0;
    for (const auto& [base, top, radius] : tiers)
        tier(crown, base * height, top * height, radius * height, ++seed);
    return m.text();
}

std::string oakModel(double height)
{
    Rwx m;
    m.material("bark").box(height * 0.05, height * 0.55, height * 0.05);
    m.material("leaves").smooth();
    Crown crown(m, height);
    // Centre and radius of each lump, in tree heights: a core on the trunk,
    // three lumps around it and one on top (400 triangles in all, drawn
    // about as fast as the crossed cards were on a software renderer), each
    // well into the core (so that no narrow gap opens between two of them
    // from any side) and none hanging below the core (so that none leaves a
    // slit beside the trunk).
    const double lumps[][4] = {
        {0.0, 0.60, 0.0, 0.26},     {0.17, 0.55, 0.04, 0.18},  {-0.12, 0.56, 0.13, 0.17},
        {-0.05, 0.54, -0.17, 0.18}, {0.02, 0.79, -0.01, 0.19},
    };
    int seed = 0;
    for (const auto& [x, y, z, r] : lumps)
        lump(crown, Point{x, y, z} * height, Point{r, r * kLumpFlattening, r} * height, ++seed);
    return m.text();
}

} // namespace quelora::testserver::demo
