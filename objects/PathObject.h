#pragma once
// A path object (type 3): a named, time-stamped list of positions and
// rotations kept in its data text. It is invisible in the world and draws
// its curve in build mode; the owner's objects follow it through path
// animators, which ask it for the interpolated point at a time (linear, or
// a Catmull-Rom curve looking along its direction). Point positions are
// offsets; only the build-mode drawing places them at the path's position.
//
// Data text (classic locale, lines ended by a line feed):
//   1                       the format version, exactly
//   <name>                  the whole line
//   <mode> <loop>           0 linear or 1 curved; loop is the lowest bit
//   <t> <x> <y> <z> <ax> <ay> <az> <angle>   per point (any white space
//                           separates numbers from line 3 on)
//
// Threads: load where the world loads objects (main thread); the animators'
// queries and the drawing on the frame thread. mutex() guards mode, loop,
// name and points; the user context's path mutex is taken inside it.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/Quaternion.h"
#include "objects/Animators.h"
#include "objects/BaseObject.h"

namespace zkobjects {

struct PathObjectPoint {
    float timeOffset = 0.0f;
    glm::dvec3 position{0.0};
    zkmath::Quaternion rotation; // identity
};

// One point in the text form (no line feed). Reading makes the rotation
// (axis sin(angle/2), cos(angle/2)) without normalising the axis.
std::istream& operator>>(std::istream& in, PathObjectPoint& point);
std::ostream& operator<<(std::ostream& out, const PathObjectPoint& point);
bool sortByTimeOffset(const PathObjectPoint& a, const PathObjectPoint& b);

class PathObject : public BaseObject, public IInterpolatedPath {
public:
    static constexpr int kModeLinear = 0;
    static constexpr int kModeCurved = 1;
    static constexpr int kSamplesLinear = 1; // drawn samples per segment
    static constexpr int kSamplesCurved = 8;

    // One vertex of the build-mode curve (the device's VF_V3F_C4UB_T2F).
    struct CurveVertex {
        float position[3];
        unsigned char colour[4];
        float texCoord[2];
    };

    explicit PathObject(StandardObjectServices* services = nullptr);
    ~PathObject() override;

    // Reads the data text; an unreadable text (or a mode above 1) leaves
    // the path as it was. Registers the path under its name in the owner's
    // user context. Throws std::bad_weak_ptr when nobody holds the path.
    void load(bool select) override;
    void render() override {}
    // The placeholder, then the curve from the path's position.
    void renderDesignMode() override;
    void updateObjectData() override;
    int getSingleObjectEditorType() const override { return zk::OBJECT_EDITOR_PATH; }
    void setupPropertyEditor(zk::IObjectProperties* properties) override;
    bool updateFromPropertyEditor(zk::IObjectProperties* properties) override;
    // Places the pick body (made on first use) at the position.
    void updateRigidBody() override;
    std::unique_ptr<zk::BuildInputHandler> createBuildInputHandler() override;
    // The place and turn of the path, or while its build input handler
    // edits it the matrix that handler gives (the selected point's).
    glm::dmat4 getWorldMatrix() override;
    // Main thread: the building tools' matrix, or none to go back to the
    // path's own place.
    void setEditMatrix(const std::optional<glm::dmat4>& matrix);
    // Translation to the position times the record's rotation.
    glm::dmat4 ownMatrix() const;

    // The position and rotation of the path at a time (animator seconds).
    PathPoint getInterpolatedPoint(float time) const override;

    // --- with mutex() held (the building tools edit points this way) -----
    ZKMutex& mutex() const { return mutex_; }
    PathObjectPoint internalGetInterpolatedPoint(float time) const;
    // Writes mode, loop, name and points back into the data text.
    void internalUpdateObjectData();
    std::vector<PathObjectPoint>& pointsLocked() { return points_; }
    // The curve as drawn: samples of every segment (the first of each red,
    // the others white), then the last point.
    std::vector<CurveVertex> internalCurveVertices() const;

    // Copies, each under the mutex.
    std::string name() const;
    int mode() const;
    bool loop() const;
    std::vector<PathObjectPoint> points() const;

private:
    // The position of the curve at u in [0, 1] between b and c.
    glm::dvec3 curvePosition(int i, double u) const;

    std::optional<glm::dmat4> editMatrix_;
    mutable ZKMutex mutex_;
    int mode_ = kModeLinear;
    bool loop_ = false;
    std::string name_;
    std::vector<PathObjectPoint> points_;
};

} // namespace zkobjects

namespace zk {

// The building tools' handler of the selected path: it edits the path point
// by point. Moves go along the selected point's own axis that best matches
// the view's grid direction, turns are about the point's own axes, Delete
// removes the point and Copy inserts one after it; without a selected point
// Delete and Copy are left to the building tools (the whole path). The
// selection box follows the selected point (updateObjectTransform). It also
// takes the path editor's point edits. Point indices outside the path are
// ignored, as are numbers that are not finite. Every change of the points
// is written into the data text at once, so that what is sent is what is
// shown however the edit came.
class PathBuildInputHandler : public BuildInputHandler, public IPathObjectEditor::Callbacks {
public:
    explicit PathBuildInputHandler(std::shared_ptr<zkobjects::PathObject> path);
    // Withdraws from the path editor and gives the path its own matrix back.
    ~PathBuildInputHandler() override;
    PathBuildInputHandler(const PathBuildInputHandler&) = delete;
    PathBuildInputHandler& operator=(const PathBuildInputHandler&) = delete;

    const std::shared_ptr<zkobjects::PathObject>& path() const { return path_; }
    // -1 when no point is selected.
    int selectedPoint() const { return selectedPoint_; }

    // --- BuildInputHandler ---------------------------------------------------
    bool getMultiSelectAllowed() const override { return false; }
    void moveSelectionForward(double distance, double yaw) override;
    void moveSelectionRight(double distance, double yaw) override;
    void moveSelectionUp(double distance) override;
    void rotateSelection(float x, float y, float z, float degrees) override;
    bool deleteSelection() override;
    bool duplicateSelection() override;
    void registerPropertiesWindow(IObjectProperties* properties) override;

    // --- the path editor's callbacks -----------------------------------------
    void selectPoint(int index) override;
    int setPointTimestamp(int index, double time) override;
    void setPointPosition(int index, double x, double y, double z) override;
    void setPointRotation(int index, double x, double y, double z, double w) override;
    zkobjects::PathObjectPoint insertPoint(int index) override;

    // The path's world matrix (what its selection box is drawn with): at
    // the selected point, turned like it; else the path's own place.
    void updateObjectTransform();

private:
    // Moves the selected point along its axis nearest to the direction.
    void moveSelectedPoint(const glm::dvec3& direction, double distance);
    bool validIndex(int index, std::size_t count) const { return index >= 0 && std::size_t(index) < count; }

    std::shared_ptr<zkobjects::PathObject> path_;
    int selectedPoint_ = -1;
    IObjectProperties* properties_ = nullptr;
};

} // namespace zk
