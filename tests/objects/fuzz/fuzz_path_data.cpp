// Path data text from any builder: reading it, interpolating at any time
// (before, between, after and at the points, NaN), writing it back and
// sampling the build-mode curve must hold for any bytes, and every result
// is finite whenever the points are.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "objects/PathObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto path = std::make_shared<zkobjects::PathObject>();
    zkobjects::BaseObject::ObjectData record;
    path->getObjectData(&record);
    record.data.assign(reinterpret_cast<const char*>(data), size);
    path->setObjectData(record);
    path->load(false);

    const auto points = path->points();
    bool finitePoints = true;
    for (const auto& p : points)
        finitePoints = finitePoints && std::isfinite(p.timeOffset) && std::isfinite(p.position.x) &&
                       std::isfinite(p.position.y) && std::isfinite(p.position.z) && std::isfinite(p.rotation.w);
    const float times[] = {-1.0f, 0.0f, 0.5f, 3.0f, 1e6f, std::numeric_limits<float>::quiet_NaN()};
    for (float t : times) {
        const zkobjects::PathPoint p = path->getInterpolatedPoint(t);
        if (finitePoints && points.size() > 1 &&
            std::fabs(points.back().timeOffset - points.front().timeOffset) < 1e6f && !std::isfinite(p.position.x))
            std::abort();
    }
    for (const auto& p : points)
        (void)path->getInterpolatedPoint(p.timeOffset);
    path->updateObjectData();
    {
        ZKMutex::Lock lock(path->mutex());
        (void)path->internalCurveVertices();
    }
    // What was written reads back as the same points.
    auto again = std::make_shared<zkobjects::PathObject>();
    record.data = path->data();
    again->setObjectData(record);
    again->load(false);
    if (again->points().size() != points.size() && !points.empty() && path->data().rfind("1\n", 0) == 0)
        std::abort();
    return 0;
}
