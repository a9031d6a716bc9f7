#pragma once
// The building tools' selection: the selected world objects in the order
// they were picked, and a pivot (a position and a rotation) about which the
// whole selection moves and turns. Every edit saves the object's original
// record first (once per selection) so that the edit can be undone or
// reverted when the server refuses it.
//
// Threads: main thread (input, network answers and the frame run there).

#include <ctime>
#include <list>
#include <memory>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "objects/BaseObject.h"
namespace zk {
class IObjectProperties;
}

class CBuildSelection {
public:
    // One selected object.
    struct CSelectedObject {
        CSelectedObject(std::shared_ptr<zkobjects::BaseObject> object, bool isNew);

        // Edited since it was selected (original saved).
        bool changed = false;
        // Exists only on the client (a copy or a loaded group member); it is
        // added to the server when uploaded.
        bool isNew = false;
        // Every move updates it and copies it into the object.
        glm::dvec3 position{0.0};
        std::shared_ptr<zkobjects::BaseObject> object;
        // The record when it was selected: what an upload compares with.
        zkobjects::BaseObject::ObjectData selectedRecord;
        // An input handler (a path's points, the terrain's cells) was offered
        // an edit since it was selected: the upload compares the record.
        bool handlerEdited = false;
    };

    // Alignment puts the pivot on multiples of 1/kGridDivisions units.
    static constexpr double kGridDivisions = 20.0;
    // Degrees to radians as the rotation steps use it (single precision).
    static constexpr float kDegreesToRadians = 0.017453292f;
    // findNearestObjectAxis starts with this distance.
    static constexpr float kNoAxisDistance = 1000.0f;

    // The factory (not owned) makes the copies of createDuplicate.
    explicit CBuildSelection(zkobjects::IObjectFactory* factory);

    // Appends the object (both flags clear) unless it is present; the pivot
    // follows.
    void add(std::shared_ptr<zkobjects::BaseObject> object);
    // Appends an object that exists only here (new flag set), as a loaded
    // group does: no pivot recalculation.
    void appendNew(std::shared_ptr<zkobjects::BaseObject> object);
    void remove(const std::shared_ptr<zkobjects::BaseObject>& object);
    bool contains(const std::shared_ptr<zkobjects::BaseObject>& object) const;
    bool find(const std::shared_ptr<zkobjects::BaseObject>& object, CSelectedObject** entry);
    // Releases every entry; the pivot stays where it was.
    void clear();
    int count() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    std::shared_ptr<zkobjects::BaseObject> firstObject() const;
    std::shared_ptr<zkobjects::BaseObject> lastObject() const;
    std::list<CSelectedObject>& entries() { return entries_; }
    const std::list<CSelectedObject>& entries() const { return entries_; }

    glm::dvec3 pivotPosition() const { return pivotPosition_; }
    glm::quat pivotRotation() const { return pivotRotation_; }
    // The centre of the box around the working positions; the rotation of
    // the last entry's object. Nothing happens without entries.
    void recalculatePivot();

    // Moves every entry (original saved first, changed set, time now).
    void move(double dx, double dy, double dz);
    // Turns the selection about the pivot: the axis (x, y, z) is taken in
    // the pivot's frame.
    void rotate(float x, float y, float z, float degrees);
    // Moves the selection so that the pivot lands on the grid.
    void alignToGrid();
    // Every object to no rotation.
    void resetRotation();
    // Lets every object push its position and rotation into the editor.
    void liveUpdate(zk::IObjectProperties* properties);

    // Copies of every object (new, not on the server, owned by owner, time
    // now, loaded selected) in a selection of their own.
    CBuildSelection createDuplicate(int owner) const;
    // Replaces an entry's object, keeping its flags and working position;
    // false when the old object is not selected.
    bool replaceObject(const std::shared_ptr<zkobjects::BaseObject>& old,
                       std::shared_ptr<zkobjects::BaseObject> replacement);

    // Of the object's six axes (+x, +y, +z, -x, -y, -z, turned by rotation),
    // the one nearest to the direction: moves follow the object's own axes.
    static glm::vec3 findNearestObjectAxis(const glm::quat& rotation, const glm::vec3& direction);
    // v turned by q as v + 2w(u x v) + 2u x (u x v), also for a q that is not
    // of unit length (the pivot's rotation is not renormalised).
    static glm::vec3 rotateVector(const glm::quat& q, const glm::vec3& v);
    // The axis and angle (radians) of a unit quaternion; never NaN, and
    // exact for small angles.
    static void axisAngle(const glm::quat& q, glm::vec3* axis, float* angle);

    // Seconds since 1970 for the objects' time; tests may replace it.
    void setClock(std::time_t (*clock)(std::time_t*)) { clock_ = clock; }

private:
    // Saves the original at the first edit and marks the entry changed.
    static void beginEdit(CSelectedObject& entry);
    int now() const { return static_cast<int>(clock_(nullptr)); }

    zkobjects::IObjectFactory* factory_;
    std::list<CSelectedObject> entries_;
    glm::dvec3 pivotPosition_{0.0};
    glm::quat pivotRotation_{1.0f, 0.0f, 0.0f, 0.0f};
    std::time_t (*clock_)(std::time_t*) = &std::time;
};
