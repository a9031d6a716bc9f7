#include "engine/formats/PolygonSplitter.h"

#include <cmath>

namespace zkmodelio {

namespace {

// A corner counts as a turn when the sine of its angle, seen along the
// dominant axis, is above this; flatter corners go to the tessellator.
constexpr double kMinTurnSine = 1e-6;
// The tessellator's triangles must cover the outline's area to this share.
constexpr double kCoveredShare = 1.0 - 1e-4;

struct Vec {
    double x, y, z;
};

Vec operator-(const glm::vec3& a, const glm::vec3& b)
{
    return {static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y, static_cast<double>(a.z) - b.z};
}

Vec cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Vec& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Twice the vector area of the outline (Newell's normal), taken about the
// first corner so that far-off models keep their precision.
Vec areaNormal(std::span<const glm::vec3> corners)
{
    if (corners.size() == 4) // the same sum: the diagonals' cross product
        return cross(corners[2] - corners[0], corners[3] - corners[1]);
    Vec normal{0, 0, 0};
    const std::size_t n = corners.size();
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Vec c = cross(corners[i] - corners[0], corners[i + 1] - corners[0]);
        normal.x += c.x;
        normal.y += c.y;
        normal.z += c.z;
    }
    return normal;
}

double triangleArea2(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    return length(cross(b - a, c - a));
}

} // namespace

bool PolygonSplitter::split(std::span<const glm::vec3> corners, std::span<const int> ids, std::vector<int>& out)
{
    if (corners.size() != ids.size() || corners.size() < 3)
        return false;
    for (const glm::vec3& p : corners)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;

    if (convex(corners)) {
        for (std::size_t i = 1; i + 1 < ids.size(); ++i)
            out.insert(out.end(), {ids[0], ids[i], ids[i + 1]});
        return true;
    }
    triangles_.clear();
    if (!tessellator_.triangulate(corners, triangles_)) {
        // A quad twisted out of its plane can look self-intersecting along
        // every axis; it is still drawn, as two triangles.
        if (corners.size() != 4)
            return false;
        fan(corners.size(), triangles_);
    } else if (lostGeometry(corners, triangles_)) {
        triangles_.clear();
        fanWithoutRepeats(corners, triangles_);
    }
    for (int corner : triangles_)
        out.push_back(ids[static_cast<std::size_t>(corner)]);
    return true;
}

namespace {

// The convexity test seen along one axis: U and V are the two others, in
// the order that makes their cross product point along it; sign is +1 when
// the outline's normal points along the axis, -1 when against.
template <float glm::vec3::*U, float glm::vec3::*V>
bool convexAlong(std::span<const glm::vec3> corners, double sign)
{
    const std::size_t n = corners.size();
    int xFlips = 0;
    int yFlips = 0;
    double lastDx = 0.0;
    double lastDy = 0.0;
    double inX = static_cast<double>(corners[0].*U) - corners[n - 1].*U;
    double inY = static_cast<double>(corners[0].*V) - corners[n - 1].*V;
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec3& b = corners[i];
        const glm::vec3& c = corners[i + 1 < n ? i + 1 : 0];
        const double outX = static_cast<double>(c.*U) - b.*U, outY = static_cast<double>(c.*V) - b.*V;
        const double turn = (inX * outY - inY * outX) * sign;
        const double scale2 = (inX * inX + inY * inY) * (outX * outX + outY * outY);
        if (!(turn > 0.0) || !(turn * turn > kMinTurnSine * kMinTurnSine * scale2))
            return false;
        inX = outX;
        inY = outY;
        // An outline that turns one way throughout may still go round twice
        // (a pentagram); then each direction of travel flips more than twice.
        // Four corners or fewer cannot.
        if (n <= 4)
            continue;
        if (outX != 0.0) {
            xFlips += lastDx != 0.0 && (outX > 0.0) != (lastDx > 0.0);
            lastDx = outX;
        }
        if (outY != 0.0) {
            yFlips += lastDy != 0.0 && (outY > 0.0) != (lastDy > 0.0);
            lastDy = outY;
        }
    }
    return xFlips <= 2 && yFlips <= 2;
}

} // namespace

bool PolygonSplitter::convex(std::span<const glm::vec3> corners)
{
    // Look along the dominant axis of the normal, as the tessellator does;
    // a convex outline there is covered by any split of it, the fan too.
    const Vec normal = areaNormal(corners);
    const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    if (ax >= ay && ax >= az)
        return normal.x != 0.0 && convexAlong<&glm::vec3::y, &glm::vec3::z>(corners, normal.x > 0.0 ? 1.0 : -1.0);
    if (ay >= az)
        return convexAlong<&glm::vec3::z, &glm::vec3::x>(corners, normal.y > 0.0 ? 1.0 : -1.0);
    return normal.z != 0.0 && convexAlong<&glm::vec3::x, &glm::vec3::y>(corners, normal.z > 0.0 ? 1.0 : -1.0);
}

bool PolygonSplitter::lostGeometry(std::span<const glm::vec3> corners, const std::vector<int>& triangles)
{
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < corners.size(); ++i)
        if (corners[i] != corners[(i + corners.size() - 1) % corners.size()])
            ++distinct;
    if (distinct < 3 || triangles.size() / 3 >= distinct - 2)
        return false;
    // Triangles that fit together over an outline cover at least its vector
    // area, however it bends; less means part of it is missing.
    double covered = 0.0;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        covered += triangleArea2(corners[static_cast<std::size_t>(triangles[t])],
                                 corners[static_cast<std::size_t>(triangles[t + 1])],
                                 corners[static_cast<std::size_t>(triangles[t + 2])]);
    const double area = length(areaNormal(corners));
    return area > 0.0 && covered < area * kCoveredShare;
}

void PolygonSplitter::fan(std::size_t count, std::vector<int>& triangles)
{
    for (std::size_t i = 1; i + 1 < count; ++i) {
        triangles.push_back(0);
        triangles.push_back(static_cast<int>(i));
        triangles.push_back(static_cast<int>(i + 1));
    }
}

void PolygonSplitter::fanWithoutRepeats(std::span<const glm::vec3> corners, std::vector<int>& triangles)
{
    std::vector<int> kept;
    kept.reserve(corners.size());
    for (std::size_t i = 0; i < corners.size(); ++i)
        if (kept.empty() || corners[i] != corners[static_cast<std::size_t>(kept.back())])
            kept.push_back(static_cast<int>(i));
    while (kept.size() > 1 &&
           corners[static_cast<std::size_t>(kept.back())] == corners[static_cast<std::size_t>(kept.front())])
        kept.pop_back();
    for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
        const int a = kept.front(), b = kept[i], c = kept[i + 1];
        if (triangleArea2(corners[static_cast<std::size_t>(a)], corners[static_cast<std::size_t>(b)],
                          corners[static_cast<std::size_t>(c)]) > 0.0)
            triangles.insert(triangles.end(), {a, b, c});
    }
}

} // namespace zkmodelio
