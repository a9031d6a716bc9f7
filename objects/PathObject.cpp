/*
 * Turns a path's data text into time-sorted points and back, interpolates between them, draws the
 * resulting line in build mode, and lets the building tools and the path editor change single
 * points. load parses the text into points_; from there the same interpolation serves both the
 * animators' queries and the drawn vertices. PathBuildInputHandler edits points_ in place through
 * pointsLocked() and then has the text rewritten from them, so the record follows the points.
 * Interpolation searches for neighbouring times, so whatever adds or retimes a point must keep the
 * list in time order. Methods with "internal" in their name expect the caller to hold the path's
 * mutex.
 */
#include "objects/PathObject.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"
#include "render/device/Device.h"

namespace zkobjects {

namespace {

// Compared with the whole first line, so even a trailing space or carriage return makes load
// reject the text.
constexpr char kVersionLine[] = "1";
// Measured in the segment's own 0 to 1 parameter, not in seconds: on a segment lasting 4 seconds
// it is 4 milliseconds.
constexpr double kCurveTangentStep = 0.001;
constexpr float kLerpCosine = 0.9999999f; // nearer than this, slerp is a plain weighted sum
constexpr float kAxisLimit = 0.001f;      // below this sin(angle/2) the axis is written as it is
constexpr float kPickRadius = 0.05f;
constexpr float kPickHeight = 0.05f;
// Half of kPickHeight: Bullet centres a cone on its origin, so this lift puts the cone's base at
// the path's height. Change the two together.
constexpr float kPickLift = 0.025f;

// 12 bytes of position, 4 of colour and 8 of texture coordinates. The vertices are copied to the
// device as raw bytes, so padding would shift each one after the first.
static_assert(sizeof(PathObject::CurveVertex) == 24, "the curve's vertex format is 24 bytes");

// Interpolates between two unit rotations at constant angular speed, with u = 0 giving a and u = 1
// giving b or its negative.
zkmath::Quaternion slerpShorter(const zkmath::Quaternion& a, zkmath::Quaternion b, float u)
{
    float cosine = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // A quaternion and its negative are the same rotation. Flipping b when the cosine is negative
    // makes the turn take the shorter way round.
    if (cosine < 0.0f) {
        b = b * -1.0f;
        cosine = -cosine;
    }
    // For nearly equal rotations the sine below approaches zero and the division would lose its
    // precision, or give NaN when both are the same.
    if (cosine > kLerpCosine)
        return a * (1.0f - u) + b * u;
    const float angle = std::acos(std::min(cosine, 1.0f));
    const float sine = std::sin(angle);
    // The weights keep the result at unit length: halfway across an angle of 60 degrees each is
    // sin 30 / sin 60, about 0.577, and together they exceed 1.
    return a * (std::sin((1.0f - u) * angle) / sine) + b * (std::sin(u * angle) / sine);
}

// The name has one line of the data text to itself. A break inside it would push the mode line
// down and load could no longer read the text, so "a\nb" is written as "a b".
std::string withoutLineBreaks(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

std::istream& operator>>(std::istream& in, PathObjectPoint& point)
{
    // Filled first and assigned only when all eight numbers were read, so a failed read leaves the
    // caller's point untouched.
    PathObjectPoint read;
    glm::vec3 axis;
    float angle = 0.0f;
    if (in >> read.timeOffset >> read.position.x >> read.position.y >> read.position.z >> axis.x >> axis.y >> axis.z >>
        angle) {
        // An axis of 0 1 0 with an angle of 1.5708 gives x, y, z, w of 0, 0.707, 0, 0.707. An axis
        // of zeros with angle 0 gives the identity.
        const float s = std::sin(angle / 2.0f);
        read.rotation = zkmath::Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f));
        point = read;
    }
    return in;
}

std::ostream& operator<<(std::ostream& out, const PathObjectPoint& point)
{
    // |w| may exceed 1 by rounding (edited rotations): acos and the root
    // would give NaN.
    const float w = std::clamp(point.rotation.w, -1.0f, 1.0f);
    const float angle = 2.0f * std::acos(w);
    // The length of the vector part of a unit quaternion, sin(angle/2), worked out from w. For w =
    // 0.7071 the angle is 1.5708 and s is 0.7071, which scales the axis back to length 1.
    const float s = std::sqrt(std::max(0.0f, 1.0f - w * w));
    glm::vec3 axis(point.rotation.x, point.rotation.y, point.rotation.z);
    // The identity has s = 0 and would divide by zero. It is written with a zero axis and angle 0,
    // which reads back as the identity.
    if (s >= kAxisLimit)
        axis /= s;
    return out << point.timeOffset << ' ' << point.position.x << ' ' << point.position.y << ' ' << point.position.z
               << ' ' << axis.x << ' ' << axis.y << ' ' << axis.z << ' ' << angle;
}

// Strictly less, as the sort and the search need. Points with equal times count as equivalent, so
// load keeps them in text order and a retimed point goes after those already there.
bool sortByTimeOffset(const PathObjectPoint& a, const PathObjectPoint& b)
{
    return a.timeOffset < b.timeOffset;
}

PathObject::PathObject(StandardObjectServices* services) : BaseObject(services)
{
    // Reads the record, changes only its type and stores it again, so the other fields keep what
    // BaseObject gave them.
    ObjectData record;
    getObjectData(&record);
    record.type = OBJECT_TYPE_PATH;
    setObjectData(record);
}

PathObject::~PathObject() = default;

// Parses into locals first and stores them only at the end, so each early return leaves the path
// as it was.
void PathObject::load(bool /*select*/)
{
    std::istringstream in(data());
    // Keeps the point as decimal mark whatever the global locale is; internalUpdateObjectData
    // writes with the same setting.
    in.imbue(std::locale::classic());
    std::string line;
    if (!std::getline(in, line) || line != kVersionLine)
        return;
    std::string name;
    std::getline(in, name);
    unsigned int mode = 0;
    unsigned int loopWord = 0;
    if (!(in >> mode >> loopWord) || mode > unsigned(kModeCurved))
        return;
    std::vector<PathObjectPoint> points;
    PathObjectPoint point;
    // Stops at the first point that does not parse completely. The points before it are kept and
    // the rest of the text is dropped; no points at all gives an empty path.
    while (in >> point)
        points.push_back(point);
    std::stable_sort(points.begin(), points.end(), sortByTimeOffset);

    // Throws std::bad_weak_ptr when nobody holds the path any more.
    const auto self = std::static_pointer_cast<PathObject>(shared_from_this());
    zk::UserContext* context = servicesAlive() ? services()->getUserContext(owner()) : nullptr;
    {
        // The mode goes in with the points: the frame evaluates the curve
        // under this mutex and must never see one without the other.
        ZKMutex::Lock lock(mutex_);
        mode_ = int(mode);
        // Only the lowest bit counts: 3 sets loop, 2 does not.
        loop_ = (loopWord & 1u) != 0;
        points_ = std::move(points);
        if (context) {
            // Unset comes before set: with an unchanged name the other order would end with the
            // registration taken away.
            context->unsetPath(name_, self);
            context->setPath(name, self);
        }
        name_ = name;
    }
    // Called after the block because it takes the mutex itself.
    updateRigidBody();
}

// For callers that do not hold the mutex; those that do call internalUpdateObjectData directly.
void PathObject::updateObjectData()
{
    ZKMutex::Lock lock(mutex_);
    internalUpdateObjectData();
}

// Writes the format that load reads. A linear looping path called "ride" without points becomes
// the three lines "1", "ride" and "0 1". Only the record's data field is replaced.
void PathObject::internalUpdateObjectData()
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << kVersionLine << '\n' << withoutLineBreaks(name_) << '\n' << mode_ << ' ' << (loop_ ? 1 : 0) << '\n';
    for (const PathObjectPoint& point : points_)
        out << point << '\n';
    ObjectData record;
    getObjectData(&record);
    record.data = out.str();
    setObjectData(record);
}

// Evaluates the Catmull-Rom segment from point i to point i + 1, so i must be at most n - 2. At u
// = 0 it gives B and at u = 1 it gives C, with A and D only shaping the bend. For 0, 1, 3, 4 along
// one axis, u = 0.5 gives 2.
glm::dvec3 PathObject::curvePosition(int i, double u) const
{
    const int n = int(points_.size());
    const PathObjectPoint& b = points_[std::size_t(i)];
    const PathObjectPoint& c = points_[std::size_t(i + 1)];
    // With loop set the last point stands for the first, so the neighbours
    // across the seam are the second-to-last and the second.
    const PathObjectPoint& a = i >= 1 ? points_[std::size_t(i - 1)]
                                      : (loop_ && n >= 2 ? points_[std::size_t(n - 2)] : b);
    // Without loop an end point stands in for its missing neighbour. With loop and four points,
    // segment 0 takes point 2 as its A and segment 2 takes point 1 as its D.
    const PathObjectPoint& d = i + 2 < n ? points_[std::size_t(i + 2)] : (loop_ ? points_[1] : c);
    const glm::dvec3 A = a.position, B = b.position, C = c.position, D = d.position;
    return 0.5 * (2.0 * B + (C - A) * u + (2.0 * A - 5.0 * B + 4.0 * C - D) * (u * u) +
                  (-A + 3.0 * B - 3.0 * C + D) * (u * u * u));
}

// Finds the segment that holds the time and interpolates within it. No points give a default
// point, a single point is returned whatever the time.
PathObjectPoint PathObject::internalGetInterpolatedPoint(float time) const
{
    const int n = int(points_.size());
    if (n == 0)
        return PathObjectPoint{};
    if (n == 1)
        return points_[0];
    int i = 0;
    // A segment includes its start time but not its end time. Two points with equal times
    // therefore never form the chosen segment, which keeps the division below from being by zero.
    // With times 0, 2, 2, 5, the time 2 selects the segment from the third point, so the path
    // jumps there.
    while (i + 1 < n && !(points_[std::size_t(i)].timeOffset <= time && time < points_[std::size_t(i + 1)].timeOffset))
        ++i;
    // No segment holds the time. That gives the last point, for times before the first point as
    // well as for times from the last one on.
    if (i + 1 >= n)
        return points_[std::size_t(n - 1)];

    const PathObjectPoint& b = points_[std::size_t(i)];
    const PathObjectPoint& c = points_[std::size_t(i + 1)];
    // The fraction of the segment that has passed: between times 2 and 6, the time 3 gives 0.25.
    const double u = double(time - b.timeOffset) / double(c.timeOffset - b.timeOffset);
    PathObjectPoint result;
    result.timeOffset = time;
    if (mode_ == kModeLinear) {
        result.position = b.position + u * (c.position - b.position);
        result.rotation = slerpShorter(b.rotation, c.rotation, float(u));
    } else {
        result.position = curvePosition(i, u);
        // The direction comes from two places just before and just after u. At a segment's start
        // this evaluates the cubic slightly below 0, which the formula allows.
        const glm::dvec3 direction = curvePosition(i, u + kCurveTangentStep) - curvePosition(i, u - kCurveTangentStep);
        // In curved mode the rotations stored with the points play no part; the direction alone
        // decides.
        result.rotation = zkmath::Quaternion::lookAt(glm::vec3(direction), glm::vec3(0.0f, 1.0f, 0.0f));
    }
    return result;
}

PathPoint PathObject::getInterpolatedPoint(float time) const
{
    ZKMutex::Lock lock(mutex_);
    const PathObjectPoint point = internalGetInterpolatedPoint(time);
    return PathPoint{point.position, point.rotation};
}

void PathObject::renderDesignMode()
{
    BaseObject::render();
    // The placeholder leaves its matrix behind; the selection box keeps
    // following the point being edited.
    if (editMatrix_)
        worldMatrix_ = *editMatrix_;
    zkdeviceinterface::Device* device = servicesAlive() ? services()->getGraphicsDevice() : nullptr;
    if (!device)
        return;
    ZKMutex::Lock lock(mutex_);
    const int n = int(points_.size());
    if (n == 0)
        return;
    const int samples = mode_ == kModeLinear ? kSamplesLinear : kSamplesCurved;
    // Called with the mutex held from above, so the count n and the vertices belong to the same
    // state of the points.
    const std::vector<CurveVertex> vertices = internalCurveVertices();

    using Device = zkdeviceinterface::Device;
    // Room for n * samples vertices, a little more than needed: three points of a curved path
    // reserve 24 and use 2 * 8 + 1 = 17.
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer(
        device->createVertexBuffer(std::size_t(n) * std::size_t(samples) * sizeof(CurveVertex), Device::VF_V3F_C4UB_T2F,
                                   Device::USAGE_DYNAMIC, nullptr));
    if (!buffer)
        return;
    buffer->copy(0, vertices.size() * sizeof(CurveVertex), vertices.data());
    // Both texture stages are emptied so that the line shows its vertex colours alone.
    device->setTexture(nullptr, 0);
    device->setTexture(nullptr, 1);
    device->setRenderMode(Device::RM_VERTEXCOLOR);
    // The vertices are offsets narrowed to float; the path's position stays in double precision in
    // the matrix.
    device->setWorldMatrix(glm::translate(glm::dmat4(1.0), position()));
    // Zero is the return value with which drawing goes ahead.
    if (!device->bindVertexBuffer(buffer.get(), Device::VF_V3F_C4UB_T2F))
        device->drawPrimitive(Device::PT_LINE_STRIP, 0, int(vertices.size()));
}

std::vector<PathObject::CurveVertex> PathObject::internalCurveVertices() const
{
    std::vector<CurveVertex> vertices;
    const int n = int(points_.size());
    if (n == 0)
        return vertices;
    const int samples = mode_ == kModeLinear ? kSamplesLinear : kSamplesCurved;
    vertices.reserve(std::size_t(n) * std::size_t(samples));
    auto add = [&](const glm::dvec3& p, bool segmentStart) {
        const unsigned char green = segmentStart ? 0 : 255;
        vertices.push_back(CurveVertex{{float(p.x), float(p.y), float(p.z)}, {255, green, green, 255}, {0.0f, 0.0f}});
    };
    for (int i = 0; i + 1 < n; ++i) {
        const float t0 = points_[std::size_t(i)].timeOffset;
        // Times 0 and 4 with eight samples give 0, 0.5 and so on up to 3.5. The end time is left
        // to the next segment's first sample. Equal times make the step zero and put all samples
        // in one place, so the vertex count depends only on the number of points and the mode.
        const float step = (points_[std::size_t(i + 1)].timeOffset - t0) / float(samples);
        for (int j = 0; j < samples; ++j)
            add(internalGetInterpolatedPoint(t0 + float(j) * step).position, j == 0);
    }
    // No segment adds its own end, so the last point is added here; it is also the only vertex of
    // a path with one point.
    add(points_[std::size_t(n - 1)].position, false);
    return vertices;
}

// Both sides act only while the path editor is the one shown: with several
// paths selected no editor is shown, and each path keeps its own name.
static zk::IPathObjectEditor* shownPathEditor(zk::IObjectProperties* properties)
{
    // Null properties give a null editor too, so both callers take their branch without an editor.
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_PATH)
        return nullptr;
    return properties->getPathObjectEditor();
}

void PathObject::setupPropertyEditor(zk::IObjectProperties* properties)
{
    zk::IPathObjectEditor* editor = shownPathEditor(properties);
    if (!editor) {
        BaseObject::setupPropertyEditor(properties);
        return;
    }
    ZKMutex::Lock lock(mutex_);
    editor->setName(name_);
    // Hands over a pointer into points_, which is valid only while the list does not change; the
    // mutex is held across the call.
    editor->setPoints(points_.data(), points_.size());
    editor->setOwner(owner());
    ObjectData record;
    getObjectData(&record);
    editor->setBuildDate(record.time);
    editor->setData(record.data);
    editor->setObjectType(record.type);
}

// Takes only the name from the editor; point edits arrive through PathBuildInputHandler's
// callbacks. Returns true when the data text was rewritten and there is something to send.
bool PathObject::updateFromPropertyEditor(zk::IObjectProperties* properties)
{
    zk::IPathObjectEditor* editor = shownPathEditor(properties);
    if (!editor)
        return false;
    std::string name = editor->getName();
    ZKMutex::Lock lock(mutex_);
    if (name == name_)
        return false; // an unchanged name is no edit to send
    // The registration under the new name follows at the next load.
    name_ = std::move(name);
    internalUpdateObjectData();
    return true;
}

// Builds the body on the first call and afterwards only moves it, so pointers to the body stay
// valid.
void PathObject::updateRigidBody()
{
    ZKMutex::Lock lock(mutex_);
    if (!collision_) {
        auto body = std::make_unique<CollisionBody>();
        auto cone = std::make_unique<btConeShape>(kPickRadius, kPickHeight);
        cone->setMargin(0.0f);
        btTransform start;
        start.setIdentity();
        body->motionState = std::make_unique<btDefaultMotionState>(start);
        // Mass 0 makes the body static in Bullet. The info holds plain pointers to the motion
        // state and the cone, so CollisionBody must keep both for as long as the body; moving the
        // cone's unique_ptr afterwards does not change its address.
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, body->motionState.get(), cone.get(), btVector3(0, 0, 0));
        body->shape = std::move(cone);
        body->body = std::make_unique<btRigidBody>(info);
        // Cast to BaseObject first: the user pointer is a void pointer and PathObject has two
        // bases, so code that reads it must cast back to exactly this type.
        body->body->setUserPointer(static_cast<BaseObject*>(this));
        collision_ = std::move(body);
    }
    const glm::dvec3 where = position();
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(float(where.x), float(where.y) + kPickLift, float(where.z)));
    collision_->body->setWorldTransform(transform);
}

// The handler shares ownership, so the path lives at least as long as its handler. The path must
// already be held by a shared_ptr.
std::unique_ptr<zk::BuildInputHandler> PathObject::createBuildInputHandler()
{
    return std::make_unique<zk::PathBuildInputHandler>(std::static_pointer_cast<PathObject>(shared_from_this()));
}

glm::dmat4 PathObject::ownMatrix() const
{
    glm::vec3 axis;
    float angle = 0.0f;
    rotationRecord(&axis, &angle);
    // Rotation applies first, then the translation, so the path turns about its own position.
    return glm::translate(glm::dmat4(1.0), position()) * glm::dmat4(glm::mat4_cast(rotationFromRecord(axis, angle)));
}

glm::dmat4 PathObject::getWorldMatrix()
{
    return editMatrix_ ? *editMatrix_ : ownMatrix();
}

void PathObject::setEditMatrix(const std::optional<glm::dmat4>& matrix)
{
    editMatrix_ = matrix;
    // Set here as well as in renderDesignMode, so the box moves at once and not only after the
    // next drawing.
    worldMatrix_ = matrix ? *matrix : ownMatrix();
}

std::string PathObject::name() const
{
    ZKMutex::Lock lock(mutex_);
    return name_;
}

int PathObject::mode() const
{
    ZKMutex::Lock lock(mutex_);
    return mode_;
}

bool PathObject::loop() const
{
    ZKMutex::Lock lock(mutex_);
    return loop_;
}

std::vector<PathObjectPoint> PathObject::points() const
{
    ZKMutex::Lock lock(mutex_);
    return points_;
}

} // namespace zkobjects

// --- the building tools' handler -----------------------------------------------

namespace zk {

namespace {

using zkobjects::PathObjectPoint;

// The best axis starts this far away; a later axis wins only when nearer.
constexpr double kNoAxisDistance = 1000.0;
// Any positive length gives the same choice. Against a target of length 2, a unit axis pointing
// the same way is 1 away, one at a right angle about 2.236 and an opposite one 3, so the nearest
// end is the smallest angle.
constexpr double kAxisTarget = 2.0; // the axes' ends are compared with twice the direction
constexpr float kDegreesToRadians = 0.017453292f;

bool pathFinite(std::initializer_list<double> values)
{
    for (double value : values)
        if (!std::isfinite(value))
            return false;
    return true;
}

// glm's constructor takes w first, while zkmath::Quaternion takes it last.
glm::dquat toDouble(const zkmath::Quaternion& q)
{
    return glm::dquat(q.w, q.x, q.y, q.z);
}

} // namespace

// The path must not be null: its mutex is taken at once. With no point selected yet, this installs
// the path's own matrix as the edit matrix.
PathBuildInputHandler::PathBuildInputHandler(std::shared_ptr<zkobjects::PathObject> path) : path_(std::move(path))
{
    updateObjectTransform();
}

PathBuildInputHandler::~PathBuildInputHandler()
{
    // The editor must not call back into a handler that is gone.
    if (properties_)
        if (IPathObjectEditor* editor = properties_->getPathObjectEditor())
            editor->setCallbackHandler(nullptr);
    if (path_)
        path_->setEditMatrix(std::nullopt);
}

void PathBuildInputHandler::moveSelectionForward(double distance, double yaw)
{
    const glm::ivec2 step = quarterStep(yaw);
    moveSelectedPoint(glm::dvec3(step.x, 0.0, step.y), distance);
}

void PathBuildInputHandler::moveSelectionRight(double distance, double yaw)
{
    const glm::ivec2 step = quarterStep(yaw);
    // The forward step turned a quarter: forward (0, -1) in x and z gives right (1, 0).
    moveSelectedPoint(glm::dvec3(-step.y, 0.0, step.x), distance);
}

void PathBuildInputHandler::moveSelectionUp(double distance)
{
    moveSelectedPoint(glm::dvec3(0.0, 1.0, 0.0), distance);
}

// Moves along one of the point's own axes and not along the direction itself: for a point turned
// 30 degrees about the vertical, a forward move runs 30 degrees off the grid.
void PathBuildInputHandler::moveSelectedPoint(const glm::dvec3& direction, double distance)
{
    {
        ZKMutex::Lock lock(path_->mutex());
        std::vector<PathObjectPoint>& points = path_->pointsLocked();
        // An invalid selection or distance moves nothing, though the text is still rewritten below
        // from the unchanged points.
        if (validIndex(selectedPoint_, points.size()) && std::isfinite(distance)) {
            PathObjectPoint& point = points[std::size_t(selectedPoint_)];
            const glm::dquat turn = toDouble(point.rotation);
            const glm::dvec3 target = kAxisTarget * glm::normalize(direction);
            static const glm::dvec3 kAxes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
            double best = kNoAxisDistance;
            glm::dvec3 chosen(0.0);
            for (const glm::dvec3& axis : kAxes) {
                const glm::dvec3 turned = turn * axis;
                const double away = glm::length(turned - target);
                // Strictly nearer, so on an exact tie the axis listed first wins.
                if (away < best) {
                    best = away;
                    chosen = turned;
                }
            }
            point.position += chosen * distance;
        }
        path_->internalUpdateObjectData();
    }
    // Comes after the block because updateObjectTransform takes the mutex itself; the other edits
    // here keep the same order.
    updateObjectTransform();
}

void PathBuildInputHandler::rotateSelection(float x, float y, float z, float degrees)
{
    if (selectedPoint_ < 0)
        return;
    {
        ZKMutex::Lock lock(path_->mutex());
        std::vector<PathObjectPoint>& points = path_->pointsLocked();
        if (!validIndex(selectedPoint_, points.size()) || !pathFinite({x, y, z, degrees}))
            return;
        const float half = degrees * kDegreesToRadians * 0.5f;
        const float s = std::sin(half);
        const zkmath::Quaternion turn(x * s, y * s, z * s, std::cos(half));
        zkmath::Quaternion& rotation = points[std::size_t(selectedPoint_)].rotation;
        zkmath::Quaternion turned = rotation * turn; // about the point's own axes
        // Each turn adds a little rounding, so the product is brought back to unit length. A
        // length of zero or one that is not finite cannot be scaled, and the rotation falls back
        // to the identity.
        const float length = std::sqrt(turned.x * turned.x + turned.y * turned.y + turned.z * turned.z +
                                       turned.w * turned.w);
        if (length > 0.0f && std::isfinite(length))
            turned.normalize();
        else
            turned = zkmath::Quaternion();
        rotation = turned;
        path_->internalUpdateObjectData();
    }
    updateObjectTransform();
}

bool PathBuildInputHandler::deleteSelection()
{
    if (selectedPoint_ < 0)
        return false;
    {
        ZKMutex::Lock lock(path_->mutex());
        std::vector<PathObjectPoint>& points = path_->pointsLocked();
        if (validIndex(selectedPoint_, points.size()))
            points.erase(points.begin() + selectedPoint_);
        // After deleting the last of three points, index 2 becomes 1. Deleting the only point
        // gives -1, which means no selection.
        if (std::size_t(selectedPoint_) >= points.size())
            selectedPoint_ = int(points.size()) - 1;
        path_->internalUpdateObjectData();
    }
    updateObjectTransform();
    return true;
}

bool PathBuildInputHandler::duplicateSelection()
{
    if (selectedPoint_ < 0) {
        selectedPoint_ = 0;
        return false;
    }
    std::vector<PathObjectPoint> shown;
    {
        ZKMutex::Lock lock(path_->mutex());
        std::vector<PathObjectPoint>& points = path_->pointsLocked();
        // An index can outlive the points it referred to. An emptied path then starts again with
        // one default point.
        if (points.empty()) {
            points.emplace_back();
            selectedPoint_ = 0;
        } else {
            // A selection left behind by a reload that shortened the path
            // copies the last point.
            const std::size_t at = std::min(std::size_t(selectedPoint_), points.size() - 1);
            const PathObjectPoint& from = points[at];
            PathObjectPoint copy = from;
            // After the last point the copy keeps its place and comes one second later. Between
            // two points it takes the middle of their times and positions, so times 2 and 4 give 3
            // and the order holds; the rotation stays that of the point copied.
            if (at + 1 == points.size()) {
                copy.timeOffset = from.timeOffset + 1.0f;
            } else {
                const PathObjectPoint& next = points[at + 1];
                copy.timeOffset = (from.timeOffset + next.timeOffset) / 2.0f;
                copy.position = (from.position + next.position) / 2.0;
            }
            points.insert(points.begin() + std::ptrdiff_t(at + 1), copy);
            selectedPoint_ = int(at + 1);
        }
        shown = points;
    }
    // The editor gets a copy made under the mutex, so the pointer stays valid whatever happens to
    // the path's list meanwhile.
    if (IPathObjectEditor* editor = properties_ ? properties_->getPathObjectEditor() : nullptr) {
        editor->setPoints(shown.data(), shown.size());
        editor->selectPoint(std::size_t(selectedPoint_));
    }
    path_->updateObjectData();
    updateObjectTransform();
    return true;
}

// Keeps a plain pointer that the destructor uses again, so the window must outlive the handler or
// be replaced here with null first.
void PathBuildInputHandler::registerPropertiesWindow(IObjectProperties* properties)
{
    properties_ = properties;
    if (IPathObjectEditor* editor = properties ? properties->getPathObjectEditor() : nullptr)
        editor->setCallbackHandler(this);
}

void PathBuildInputHandler::selectPoint(int index)
{
    {
        ZKMutex::Lock lock(path_->mutex());
        // An index outside the path clears the selection.
        selectedPoint_ = validIndex(index, path_->pointsLocked().size()) ? index : -1;
    }
    updateObjectTransform();
}

// Gives the point a new time and returns its index afterwards, since it may change places. With
// times 0, 1, 2, moving index 0 to 1.5 returns 1. An invalid index returns -1, and a time that is
// not finite returns the index unchanged.
int PathBuildInputHandler::setPointTimestamp(int index, double time)
{
    ZKMutex::Lock lock(path_->mutex());
    std::vector<PathObjectPoint>& points = path_->pointsLocked();
    if (!validIndex(index, points.size()))
        return -1;
    const float stamp = static_cast<float>(time);
    // A time that is no number would break the points' order.
    if (!std::isfinite(stamp))
        return index;
    PathObjectPoint point = points[std::size_t(index)];
    // Taken out before the search, so the search runs over a sorted list and the index found is
    // the final one.
    points.erase(points.begin() + index);
    point.timeOffset = stamp;
    const auto before = std::upper_bound(points.begin(), points.end(), point, zkobjects::sortByTimeOffset);
    const int placed = int(before - points.begin());
    points.insert(before, point);
    path_->internalUpdateObjectData();
    return placed;
}

void PathBuildInputHandler::setPointPosition(int index, double x, double y, double z)
{
    {
        ZKMutex::Lock lock(path_->mutex());
        std::vector<PathObjectPoint>& points = path_->pointsLocked();
        if (!validIndex(index, points.size()) || !pathFinite({x, y, z}))
            return;
        points[std::size_t(index)].position = glm::dvec3(x, y, z);
    }
    // Reached only for an accepted edit; a rejected one returns above and leaves the text alone.
    path_->updateObjectData();
}

void PathBuildInputHandler::setPointRotation(int index, double x, double y, double z, double w)
{
    {
        ZKMutex::Lock lock(path_->mutex());
        std::vector<PathObjectPoint>& points = path_->pointsLocked();
        if (!validIndex(index, points.size()) || !pathFinite({x, y, z, w}))
            return;
        points[std::size_t(index)].rotation = zkmath::Quaternion(float(x), float(y), float(z), float(w));
    }
    path_->updateObjectData();
}

// Supplies a default point, at time 0 and offset zero with no turn; the path's own list is not
// changed.
PathObjectPoint PathBuildInputHandler::insertPoint(int /*index*/)
{
    return PathObjectPoint{};
}

// Installs a snapshot, not a live link: after the path or the selected point moves, it must be
// called again for the box to follow.
void PathBuildInputHandler::updateObjectTransform()
{
    std::optional<PathObjectPoint> point;
    {
        ZKMutex::Lock lock(path_->mutex());
        const std::vector<PathObjectPoint>& points = path_->pointsLocked();
        if (validIndex(selectedPoint_, points.size()))
            point = points[std::size_t(selectedPoint_)];
    }
    // The point was copied out above, so the matrices are worked out with the mutex released.
    const glm::dmat4 own = path_->ownMatrix();
    if (!point) {
        path_->setEditMatrix(own);
        return;
    }
    // The point's offset turns with the path; the point's own rotation is
    // not combined with the path's.
    const glm::dvec3 at = glm::dvec3(own * glm::dvec4(point->position, 1.0));
    // For a path at (10, 0, 0) turned 180 degrees about the vertical, a point with offset (1, 0,
    // 0) puts the box at (9, 0, 0).
    path_->setEditMatrix(glm::translate(glm::dmat4(1.0), at) * glm::mat4_cast(toDouble(point->rotation)));
}

} // namespace zk
