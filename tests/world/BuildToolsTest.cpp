// The building tools without a network: key steps, the pivot maths as
// tables, undo and redo, the properties window's editor types, validation,
// object groups saved and loaded, selection by cell with negative
// coordinates, and the selection boxes drawn on the recording device.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include <glm/gtc/quaternion.hpp>

#include "objects/PathObject.h"
#include "objects/UserContext.h"
#include "objects/avatars/AvatarObject.h"
#include "objects/dumps/PropdumpLoader.h"
#include "objects/dumps/ZkptsvWriter.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/world/WorldTestSupport.h"
#include "world/BuildManager.h"
#include "world/WorldInput.h"

namespace {

using zkobjects::BaseObject;
using ObjectData = BaseObject::ObjectData;

constexpr double kNear = 1e-6;
constexpr float kPi = 3.14159265f;

// Stands in for std::time with the same signature, so an edit's time stamp is a known number. Like
// std::time it accepts a null pointer and then only returns the value.
std::time_t fixedClock(std::time_t* out)
{
    constexpr std::time_t kNow = 1800000000;
    if (out)
        *out = kNow;
    return kNow;
}

// The time here differs from the fixed clock's, so a test can tell an untouched or restored record
// (1234567) from a moved one (1800000000). The default owner, 3, is the local user that enter()
// sets.
zk::ObjectData record(int id, int type, glm::dvec3 position, int owner = 3)
{
    zk::ObjectData data;
    data.id = id;
    data.type = type;
    data.owner = owner;
    data.time = 1234567;
    data.position = position;
    data.model = "tree.rwx";
    data.description = "a tree";
    data.action = "create color red";
    return data;
}

int timeOf(const std::shared_ptr<BaseObject>& object)
{
    ObjectData data;
    object->getObjectData(&data);
    return data.time;
}

// Positive angles turn +x towards -z: 90 degrees takes (1, 0, 0) to (0, 0, -1).
glm::quat turnY(float degrees)
{
    return glm::angleAxis(glm::radians(degrees), glm::vec3(0, 1, 0));
}

// Counts what the multi editors were told.
class MultiStandardEditor final : public zk::IMultiStandardObjectEditor {
public:
    std::string getModel() const override { return {}; }
    std::string getAction() const override { return {}; }
    std::string getDescription() const override { return {}; }
    void setModel(const std::string&) override {}
    void setAction(const std::string&) override {}
    void setDescription(const std::string&) override {}
    // The last count told is kept, not a sum, so a test reads how many objects the editor believes
    // are selected.
    void setObjectCount(int n) override { count = n; }
    bool getModelEnabled() const override { return false; }
    bool getDescriptionEnabled() const override { return false; }
    bool getActionEnabled() const override { return false; }
    // Counted apart from the object count, so a test can see that a change of selection resets the
    // editor once and not repeatedly.
    void reset() override { ++resets; }
    int count = 0;
    int resets = 0;
};

class MultiGenericEditor final : public zk::IMultiGenericObjectEditor {
public:
    void setObjectCount(int n) override { count = n; }
    int count = 0;
};

// Gives each test a world with no session and short ways to its build manager and selection.
// Objects come from worldObject() when the world must know them, or from loose() when only the
// maths matters. enter() has to run first, because the other helpers go through the world it
// makes.
class BuildToolsTest : public worldtest::WorldTest {
protected:
    // No permission is granted here. Tests that select through the world must call
    // setPermissions() first, while those that call the manager's addToSelection() or
    // toggleSelected() directly need no right.
    World& enter()
    {
        World& w = makeWorld();
        w.setLocalUser(3, "Me");
        w.reset();
        manager().setClock(&fixedClock);
        return w;
    }
    BuildManager& manager() { return *world->buildManager(); }
    CBuildSelection& selection() { return manager().selection(); }
    // Goes in by the world's object event and is then looked up by id, so the returned object is
    // the one the world holds, not a copy made by the test.
    std::shared_ptr<BaseObject> worldObject(int id, int type, glm::dvec3 position)
    {
        world->eventObject(record(id, type, position));
        return world->findObject(id);
    }
    // A plain object (type 1) held only by the test.
    std::shared_ptr<BaseObject> loose(glm::dvec3 position, glm::quat rotation = glm::quat(1, 0, 0, 0))
    {
        // The object never passes through eventObject(), so it is not found by id, and it lives as
        // long as the test or the selection holds it.
        std::shared_ptr<BaseObject> object = world->createObjectForType(1);
        ObjectData data;
        object->getObjectData(&data);
        data.position = position;
        // Turns the quaternion into the record's axis and angle. The angle is twice acos(w) and s
        // is the sine of half of it: for 90 degrees about +y, w and s are both about 0.7071,
        // giving 1.5708 radians and the axis (0, 1, 0). The clamp matters because acos of a w just
        // above 1 is not a number.
        const float angle = 2.0f * std::acos(std::clamp(rotation.w, -1.0f, 1.0f));
        const float s = std::sqrt(std::max(0.0f, 1.0f - rotation.w * rotation.w));
        // Without a turn s is 0 and the division would give an axis of NaNs, so the axis and the
        // angle are both set to zero instead.
        data.rotationAxis = s > 1e-6f ? glm::vec3(rotation.x, rotation.y, rotation.z) / s : glm::vec3(0.0f);
        data.rotationAngle = s > 1e-6f ? angle : 0.0f;
        object->setObjectData(data);
        object->updateRotation();
        return object;
    }
};

// Shift alone makes both steps ten times finer, and Shift with Option finer still. Option alone
// leaves the steps as they are, which is why the second row equals the first.
TEST_F(BuildToolsTest, ModifiersChooseTheSteps)
{
    const struct {
        bool shift, option;
        double distance;
        float degrees;
    } cases[] = {
        {false, false, 0.05, 15.0f}, {false, true, 0.05, 15.0f}, {true, false, 0.005, 1.5f}, {true, true, 0.001, 0.1f}};
    enter();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shift) + std::to_string(c.option));
        // One flag for each key, indexed by key code. Only the two modifiers are set, so the key
        // being pressed is told by the first argument of handleKeyPress() and not by this table.
        bool keys[20] = {};
        keys[BuildManager::kShiftKey] = c.shift;
        keys[BuildManager::kOptionKey] = c.option;
        const BuildManager::Steps steps = BuildManager::stepsFor(keys);
        EXPECT_DOUBLE_EQ(steps.distance, c.distance);
        EXPECT_FLOAT_EQ(steps.degrees, c.degrees);

        // Up moves by the step; a turn left by the angle; keys from 14 on do nothing.
        selection().clear();
        // A fresh object for each case starts at height 2 with no rotation, so the results below
        // are single steps and not sums over the cases.
        auto object = loose({1, 2, 3});
        manager().addToSelection(object, {});
        manager().handleKeyPress(BuildManager::BUILD_UP, keys, 0.0f);
        EXPECT_NEAR(object->position().y, 2.0 + c.distance, kNear);
        manager().handleKeyPress(BuildManager::BUILD_TURN_LEFT, keys, 0.0f);
        ObjectData turned;
        object->getObjectData(&turned);
        EXPECT_NEAR(glm::degrees(turned.rotationAngle), c.degrees, 1e-4);
        EXPECT_NEAR(turned.rotationAxis.y, 1.0f, 1e-5);
        const glm::dvec3 before = object->position();
        // Besides 14, this tries the last index of the key table and a negative code, neither of
        // which may move anything.
        for (int key : {14, 19, -1})
            manager().handleKeyPress(key, keys, 0.0f);
        EXPECT_EQ(object->position(), before);
    }
}

// The view yaw gives a wanted direction, (sin yaw, 0, -cos yaw), and the move then takes whichever
// of the object's own horizontal axes lies closest to it. At yaw 30 that direction is (0.5, 0,
// -0.87), so -z wins; at yaw 60 it is (0.87, 0, -0.5), so +x wins.
TEST_F(BuildToolsTest, MovesFollowTheObjectsNearestAxisNeverADiagonal)
{
    // In the last row the object's +x axis points along (0.866, 0, -0.5) and its +z axis along
    // (0.5, 0, 0.866). Against the wanted +x they score 0.866 and 0.5, so the first is taken and
    // the move is slanted in the world though straight for the object.
    const struct {
        float objectYaw; // degrees about +y
        double viewYaw;
        glm::vec3 axis;
    } cases[] = {
        {0, 0, {0, 0, -1}},
        {0, 90, {1, 0, 0}},
        {0, 180, {0, 0, 1}},
        {0, 270, {-1, 0, 0}},
        {0, 30, {0, 0, -1}},
        {0, 60, {1, 0, 0}},
        {90, 90, {1, 0, 0}},
        // Turned 30 degrees: its own +x axis is nearest to +x.
        {30, 90, {0.8660254f, 0, -0.5f}},
    };
    enter();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.objectYaw) + " " + std::to_string(c.viewYaw));
        selection().clear();
        auto object = loose({0, 0, 0}, turnY(c.objectYaw));
        manager().addToSelection(object, {});
        manager().moveSelectionForward(1.0, c.viewYaw);
        const glm::dvec3 moved = object->position();
        EXPECT_NEAR(moved.x, c.axis.x, 1e-5);
        EXPECT_NEAR(moved.y, c.axis.y, 1e-5);
        EXPECT_NEAR(moved.z, c.axis.z, 1e-5);
        // A mix of two axes could pass near the expected direction with a wrong length; the length
        // check rules out that steps on two axes were added up.
        EXPECT_NEAR(glm::length(moved), 1.0, 1e-5) << "one axis, unit length";
    }
    // Sideways is the view yaw plus 90.
    selection().clear();
    // With yaw 0 the sideways direction is that of yaw 90, which is +x, so a step of 0.5 ends at x
    // = 0.5.
    auto object = loose({0, 0, 0});
    manager().addToSelection(object, {});
    manager().moveSelectionLeftRight(0.5, 0.0);
    EXPECT_NEAR(object->position().x, 0.5, kNear);
}

// The centre is that of the box around the positions, not their average. With all three objects x
// runs from 0 to 4, y from 0 to 2 and z from -2 to 1, which gives (2, 1, -0.5), where the average
// would have x = 5/3.
TEST_F(BuildToolsTest, PivotIsTheBoxCentreWithTheLastRotation)
{
    enter();
    auto a = loose({0, 0, 0});
    auto b = loose({4, 2, -2}, turnY(45));
    auto c = loose({1, 1, 1});
    selection().add(a);
    EXPECT_EQ(selection().pivotPosition(), glm::dvec3(0, 0, 0));
    selection().add(b);
    selection().add(b); // once only
    EXPECT_EQ(selection().count(), 2);
    EXPECT_EQ(selection().pivotPosition(), glm::dvec3(2, 1, -1));
    // The rotation is that of the object added last: 45 degrees from b here, and none once c,
    // which is not turned, has joined.
    EXPECT_NEAR(glm::angle(selection().pivotRotation()), glm::radians(45.0f), 1e-5);
    selection().add(c);
    EXPECT_EQ(selection().pivotPosition(), glm::dvec3(2, 1, -0.5));
    EXPECT_NEAR(glm::angle(selection().pivotRotation()), 0.0f, 1e-5);
    // Removing an object works the pivot out again from those that stay, so z goes from -0.5 back
    // to -1.
    selection().remove(c);
    EXPECT_EQ(selection().pivotPosition(), glm::dvec3(2, 1, -1));
    selection().clear();
    EXPECT_EQ(selection().pivotPosition(), glm::dvec3(2, 1, -1)) << "clearing keeps the pivot";
}

// Each coordinate of the pivot goes to the nearest multiple of 0.05, with halves rounded away from
// zero. So 0.024 (0.48 steps) becomes 0, 0.025 (half a step) becomes 0.05 and -0.025 becomes
// -0.05, while -0.074 (1.48 steps) becomes -0.05.
TEST_F(BuildToolsTest, AlignPutsThePivotOnTheGrid)
{
    const struct {
        glm::dvec3 pivot, aligned;
    } cases[] = {
        {{0.024, 0.025, -0.025}, {0, 0.05, -0.05}},
        {{1.26, -0.074, 3.0}, {1.25, -0.05, 3.0}},
        {{-7.5249, 0, 0.07499}, {-7.5, 0, 0.05}},
    };
    enter();
    for (const auto& c : cases) {
        selection().clear();
        // The two objects sit one unit to either side of the wanted pivot, so the centre of their
        // box is exactly the table's value and neither object is itself at the point being
        // rounded.
        auto a = loose(c.pivot - glm::dvec3(1, 0, 0));
        auto b = loose(c.pivot + glm::dvec3(1, 0, 0));
        manager().addToSelection(a, {});
        manager().addToSelection(b, {});
        manager().alignToGrid();
        EXPECT_NEAR(selection().pivotPosition().x, c.aligned.x, 1e-9);
        EXPECT_NEAR(selection().pivotPosition().y, c.aligned.y, 1e-9);
        EXPECT_NEAR(selection().pivotPosition().z, c.aligned.z, 1e-9);
        // Both objects must move by the same amount. Rounding each position on its own could
        // change the distance between them.
        EXPECT_NEAR(b->position().x - a->position().x, 2.0, 1e-9) << "offsets kept";
        // Aligning counts as an edit, so the state before it has to be kept for undo.
        EXPECT_TRUE(a->hasOriginalData());
    }
}

// The pivot of objects at x = 0 and x = 2 is x = 1, so half a turn about +y makes them change
// places. The angle is passed in degrees but stored in radians, hence the comparison with pi.
TEST_F(BuildToolsTest, RotationTurnsAboutThePivotAndStaysANumber)
{
    enter();
    auto a = loose({0, 0, 0});
    auto b = loose({2, 0, 0});
    manager().addToSelection(a, {});
    manager().addToSelection(b, {});
    manager().rotateSelection(0, 1, 0, 180);
    EXPECT_NEAR(a->position().x, 2.0, kNear);
    EXPECT_NEAR(b->position().x, 0.0, kNear);
    EXPECT_NEAR(a->position().z, 0.0, kNear);
    ObjectData data;
    a->getObjectData(&data);
    EXPECT_NEAR(data.rotationAngle, kPi, 1e-5);
    // Half a turn about +y and one about -y are the same rotation, so the sign of the axis is left
    // open.
    EXPECT_NEAR(std::abs(data.rotationAxis.y), 1.0f, 1e-5);
    EXPECT_EQ(timeOf(a), 0) << "turns leave the time; moves set it";

    // The axis and angle of rounding-worn quaternions stay numbers.
    glm::vec3 axis;
    float angle = 0;
    // The w given here is the next float above 1, as rounding can leave it after many
    // multiplications. An unguarded acos would return NaN for it.
    CBuildSelection::axisAngle(glm::quat(1.0000001f, 0, 0, 0), &axis, &angle);
    EXPECT_FALSE(std::isnan(angle));
    EXPECT_FLOAT_EQ(angle, 0.0f);
    // The seed is fixed, so a failure can be run again with the same numbers.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    // Many tiny turns about random axes let rounding errors pile up in the stored rotations. One
    // NaN would spread through every later turn, so checking once after the loop is enough.
    for (int i = 0; i < 500; ++i)
        manager().rotateSelection(unit(random), unit(random), unit(random), unit(random) * 0.01f);
    for (auto& object : {a, b}) {
        object->getObjectData(&data);
        EXPECT_TRUE(std::isfinite(data.rotationAngle));
        EXPECT_TRUE(std::isfinite(data.rotationAxis.x) && std::isfinite(data.rotationAxis.y) &&
                    std::isfinite(data.rotationAxis.z));
    }
    // Reset: no rotation left.
    selection().clear();
    // Only a is selected again, so the reset works on a single object that still carries the worn
    // rotation from the loop.
    manager().addToSelection(a, {});
    manager().resetRotation();
    EXPECT_NEAR(glm::angle(a->rotation()), 0.0f, 1e-6);
}

// One undo takes back all edits since the object was selected, not just the last key press: two
// steps up and a turn go together, and redo brings all of them back at once.
TEST_F(BuildToolsTest, UndoGoesBackBeforeTheFirstEditAndRedoReapplies)
{
    World& w = enter();
    auto object = worldObject(5, 1, {1, 0, 1});
    bool keys[20] = {};
    // The entry for user 0 is enough for the local user 3 to build. Without it selectObject()
    // would select nothing and the key presses would have no object to act on.
    w.setPermissions({{0, "build"}});
    w.selectObject(object, {}, true);
    ASSERT_TRUE(w.buildMode());
    w.buildKeyPress(BuildManager::BUILD_UP);
    w.buildKeyPress(BuildManager::BUILD_UP);
    manager().handleKeyPress(BuildManager::BUILD_TURN_LEFT, keys, 0);
    // Two steps of 0.05 with no modifier held.
    EXPECT_NEAR(object->position().y, 0.1, kNear);
    EXPECT_EQ(timeOf(object), 1800000000);
    // A copy made on the way is new: undo lets it go.
    auto added = worldtest::loadNewEntry(manager(), 0, {9, 9, 9});
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(selection().count(), 2);

    // The two entries are treated differently: the object the world holds goes back to its old
    // record, while the new one has no earlier state and simply leaves the selection.
    manager().undo();
    EXPECT_EQ(selection().count(), 1);
    EXPECT_EQ(object->position(), glm::dvec3(1, 0, 1));
    // The old time stamp returns with the position, so the record is as it was before the edits
    // and not a fresh change that happens to have the old place.
    EXPECT_EQ(timeOf(object), 1234567);
    EXPECT_NEAR(glm::angle(object->rotation()), 0.0f, 1e-6);
    // Undo also drops the kept original, so the object counts as unedited until the next edit
    // saves one again.
    EXPECT_FALSE(object->hasOriginalData());
    // The selection entry keeps its own copy of the position, which has to follow the object back.
    EXPECT_EQ(selection().entries().front().position, glm::dvec3(1, 0, 1));

    ASSERT_TRUE(manager().canRedo());
    manager().redo();
    EXPECT_NEAR(object->position().y, 0.1, kNear);
    EXPECT_NEAR(glm::degrees(glm::angle(object->rotation())), 15.0f, 1e-3);
    // Redo must mark the entry as changed again. With the flag left clear, the edit would show on
    // screen but not count as something to send.
    EXPECT_TRUE(selection().entries().front().changed);
    manager().undo();
    EXPECT_EQ(object->position(), glm::dvec3(1, 0, 1));

    // A new edit ends redo.
    manager().redo();
    // After a new step the undone state no longer follows from the present one, so it may not be
    // offered for redo.
    w.buildKeyPress(BuildManager::BUILD_DOWN);
    EXPECT_FALSE(manager().canRedo());
}

// The test's own pointer keeps the object alive after the world has dropped it, which is what lets
// its position be checked. It stays at y = 1, where the move left it, because undo works only on
// objects the world still knows.
TEST_F(BuildToolsTest, UndoNeverRevertsAnObjectThatHasGone)
{
    World& w = enter();
    auto object = worldObject(6, 1, {2, 0, 2});
    manager().addToSelection(object, {});
    manager().moveSelectionUpDown(1.0);
    w.deleteObject(6); // the server deleted it meanwhile
    ASSERT_EQ(w.findObject(6), nullptr);
    manager().undo();
    EXPECT_EQ(object->position(), glm::dvec3(2, 1, 2)) << "not touched";
    EXPECT_TRUE(selection().empty()) << "let go";
    // A restore of it does nothing either.
    manager().restoreObject(object);
    EXPECT_EQ(object->position(), glm::dvec3(2, 1, 2));
}

// Walks the selection through one standard object, two, a mixed three and a path, and checks the
// editor shown at each stage. Objects of type 0 share the multi standard editor; adding the
// emitter (type 2) forces the generic one, and taking it out brings the former back.
TEST_F(BuildToolsTest, ThePropertiesWindowShowsTheEditorOfTheSelection)
{
    enter();
    zktest::ObjectPropertiesDouble window;
    MultiStandardEditor multiStandard;
    MultiGenericEditor multiGeneric;
    window.multiStandard = &multiStandard;
    window.multiGeneric = &multiGeneric;
    // The window and its editors are locals of the test and only a pointer to them is handed over.
    // Everything has to be deselected and this pointer cleared before the test returns.
    gui().properties = &window;

    auto first = worldObject(11, 0, {0, 0, 0});
    auto second = worldObject(12, 0, {1, 0, 0});
    auto emitter = worldObject(13, 2, {2, 0, 0});
    auto path = worldObject(14, 3, {3, 0, 0});
    manager().toggleSelected(first, {}, true);
    // Only the last two entries are compared, since selecting may show other states before. The
    // window is first emptied and then given the new editor.
    ASSERT_GE(window.shown.size(), 2u);
    EXPECT_EQ(std::vector<zk::ObjectEditorType>(window.shown.end() - 2, window.shown.end()),
              (std::vector<zk::ObjectEditorType>{zk::OBJECT_EDITOR_NONE, zk::OBJECT_EDITOR_STANDARD}));
    // Starting from an empty list allows the next comparison to be exact.
    window.shown.clear();
    manager().toggleSelected(second, {}, false);
    EXPECT_EQ(window.shown,
              (std::vector<zk::ObjectEditorType>{zk::OBJECT_EDITOR_NONE, zk::OBJECT_EDITOR_MULTI_STANDARD}));
    EXPECT_EQ(multiStandard.count, 2);
    EXPECT_EQ(multiStandard.resets, 1);
    manager().toggleSelected(emitter, {}, false);
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_MULTI_GENERIC);
    EXPECT_EQ(multiGeneric.count, 3);
    // Without replace, a click on an object that is already selected takes it out, so the count
    // goes from three to two.
    manager().toggleSelected(emitter, {}, false); // leaves
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_MULTI_STANDARD);
    // A path is edited alone, with its own input handler.
    manager().toggleSelected(path, {}, false);
    // The path is added without replace, yet the two standard objects have to give way to it.
    EXPECT_EQ(selection().count(), 1);
    EXPECT_NE(manager().inputHandler(), nullptr);
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_PATH);
    manager().toggleSelected(first, {}, false);
    EXPECT_EQ(selection().count(), 1) << "nothing joins it";
    // A count of one with no input handler left means the path was let go when the standard object
    // came in.
    EXPECT_EQ(manager().inputHandler(), nullptr);
    manager().toggleSelected(second, {}, false);
    manager().deselectAll();
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_NONE);
    // Clicking a selected object with replace keeps the selection.
    manager().toggleSelected(first, {}, true);
    // If the second click toggled as it does without replace, the selection would now be empty.
    manager().toggleSelected(first, {}, true);
    EXPECT_EQ(selection().count(), 1);
    manager().deselectAll();
    gui().properties = nullptr;
}

// A path editor that shows a name and hands it back.
class PathEditor final : public zk::IPathObjectEditor {
public:
    void setName(const std::string& n) override { name = n; }
    std::string getName() const override { return name; }
    void setPoints(zkobjects::PathObjectPoint*, std::size_t) override {}
    void selectPoint(std::size_t) override {}
    void setCallbackHandler(Callbacks*) override {}
    std::string name;
};

// Uploading reads the editor's values back into the object, and the entry counts as changed only
// when they differ from what the path held. Merely looking at a path must therefore send nothing.
TEST_F(BuildToolsTest, SelectingAPathAndLettingGoChangesNothing)
{
    enter();
    zktest::ObjectPropertiesDouble window;
    PathEditor editor;
    window.path = &editor;
    gui().properties = &window;
    zk::ObjectData path = record(71, 3, {1, 0, 1});
    path.data = "1\ntour\n0 0\n0 0 0 0 0 1 0 0\n";
    world->eventObject(path);
    world->findObject(71)->updateObjectData(); // the text as the path writes it
    manager().toggleSelected(world->findObject(71), {}, true);
    EXPECT_EQ(editor.name, "tour");
    // This reference points into the selection, so it may be used only while the path stays
    // selected.
    auto& entry = selection().entries().front();
    manager().uploadObject(entry);
    EXPECT_FALSE(entry.changed) << "the editor showed what the path holds";
    // Changing the text in the editor alone does nothing to the entry; the difference is noticed
    // by the next uploadObject().
    editor.name = "grand tour";
    manager().uploadObject(entry);
    EXPECT_TRUE(entry.changed);
    // The path's handler keeps the window: it goes first.
    manager().deselectAll();
    gui().properties = nullptr;
}

// With no window there is no editor to read from, so changes to the points must be found by
// comparing the path's own data with the record kept at selection.
TEST_F(BuildToolsTest, APathsPointEditsCountWithoutAPropertiesWindow)
{
    enter();
    zk::ObjectData path = record(72, 3, {1, 0, 1});
    // The path needs more than one point here, because the test later selects the point with index
    // 1.
    path.data = "1\ntour\n0 0\n0 0 0 0 0 1 0 0\n2 2 0 0 0 1 0 0\n";
    world->eventObject(path);
    world->findObject(72)->updateObjectData();
    ASSERT_EQ(gui().properties, nullptr);
    manager().toggleSelected(world->findObject(72), {}, true);
    // The cast shows that selecting a path installs the handler made for paths, through which
    // single points can be chosen.
    auto* handler = dynamic_cast<zk::PathBuildInputHandler*>(manager().inputHandler());
    ASSERT_NE(handler, nullptr);
    auto& entry = selection().entries().front();
    bool keys[20] = {};

    // No point selected: the path rewrites the same text, which is no change.
    manager().handleKeyPress(BuildManager::BUILD_FORWARD, keys, 0.0f);
    manager().uploadObject(entry);
    EXPECT_FALSE(entry.changed);

    handler->selectPoint(1);
    manager().handleKeyPress(BuildManager::BUILD_UP, keys, 0.0f);
    manager().uploadObject(entry);
    EXPECT_TRUE(entry.changed) << "the moved point is sent";
    // A refusal puts the path back as it was selected.
    manager().restoreObject(entry.object);
    ObjectData restored;
    entry.object->getObjectData(&restored);
    // The entry is still read after the restore, so restoring puts the record back without taking
    // the path out of the selection.
    EXPECT_EQ(restored.data, entry.selectedRecord.data);
    manager().deselectAll();
}

// Tries every way of selecting listed in the table, first with nothing selected and then beside a
// selected tree. The avatar must neither get in nor push the tree out, even by the ways that
// replace the selection.
TEST_F(BuildToolsTest, AvatarsAreNeverSelected)
{
    World& w = enter();
    w.setPermissions({{3, "build"}});
    auto avatar = std::make_shared<zkobjects::AvatarObject>(7, "Bob", YAML::Node(), w.services());
    avatar->setPosition({0.5, 0.0, 0.5});
    // Both positions have the floor (0, 0) in x and z. The cell ways would pick up this tree if
    // they accepted an avatar as their starting point, so an empty selection shows that they stop
    // at once.
    auto tree = worldObject(91, 1, {0.25, 0.0, 0.75}); // in the avatar's cell
    {
        zk::UserContext* context = w.getUserContext(3);
        // The lock must be held while the names are changed. The inner block releases it before
        // the selections below, one of which looks the name up.
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        context->addNamedObject("bob", avatar.get());
    }
    const struct {
        const char* road;
        std::function<void()> select;
    } roads[] = {
        {"click", [&] { w.selectObject(avatar, {}, true); }},
        {"click to join", [&] { w.selectObject(avatar, {}, false); }},
        {"cell", [&] { w.selectObjectsInCellOfObject(avatar, {}, true); }},
        {"cell, adding", [&] { w.selectObjectsInCellOfObject(avatar, {}, false); }},
        {"name", [&] { w.selectObjectsByName(3, "bob"); }},
    };
    for (const auto& road : roads) {
        // Each way starts with nothing selected and outside build mode, so what the one before it
        // did cannot hide a failure.
        manager().deselectAll();
        w.leaveBuildMode();
        road.select();
        EXPECT_TRUE(selection().empty()) << road.road;
        EXPECT_FALSE(w.buildMode()) << road.road;
        // Beside a selected object the avatar neither joins nor replaces it.
        w.selectObject(tree, {}, true);
        road.select();
        EXPECT_EQ(selection().count(), 1) << road.road;
        EXPECT_TRUE(selection().contains(tree)) << road.road;
    }
    {
        // The names hold a bare pointer to the avatar, so it is taken out before the avatar itself
        // goes at the end of the test.
        zk::UserContext* context = w.getUserContext(3);
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        context->removeNamedObject("bob", avatar.get());
    }
    manager().deselectAll();
}

// Each case changes one thing in a record that is accepted as it stands, so a refusal can only
// come from that change.
TEST_F(BuildToolsTest, ValidationRefusesWhatTheServerWouldStoreBroken)
{
    const ObjectData good = [] {
        ObjectData data;
        data.model = "tree.rwx";
        data.position = {1e6, -3, 2};
        data.rotationAxis = {10, 20, 30};
        // Positive infinity is a marker and not an error: it says that the axis holds three Euler
        // angles. Negative infinity and NaN have no such meaning and are refused below.
        data.rotationAngle = std::numeric_limits<float>::infinity(); // Euler angles
        return data;
    }();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        // A plain function pointer allows only lambdas that capture nothing, so the NaN is passed
        // in as the second argument.
        void (*change)(ObjectData&, float);
        const char* refusal; // empty: accepted
    } cases[] = {
        {"as is", [](ObjectData&, float) {}, ""},
        {"longest texts",
         [](ObjectData& d, float) {
             // 255 bytes is the longest text accepted; the case after this one shows 256 refused.
             d.action.assign(255, 'a');
             // Zero bytes are fine in the data but not in the description, as the zero byte case
             // shows.
             d.data.assign(1000, '\0');
         },
         ""},
        {"long model", [](ObjectData& d, float) { d.model.assign(256, 'm'); }, "model name is longer"},
        {"long action", [](ObjectData& d, float) { d.action.assign(300, 'a'); }, "action is longer"},
        {"zero byte", [](ObjectData& d, float) { d.description = std::string("a\0b", 3); }, "zero byte"},
        {"huge data", [](ObjectData& d, float) { d.data.assign(70000, 'x'); }, "data is longer"},
        {"too large",
         [](ObjectData& d, float) {
             // 65500 bytes of data pass the data's own limit. Only together with the model name of
             // 200 bytes does the record become too large, so this reaches the check of the total.
             d.data.assign(65500, 'x');
             d.model.assign(200, 'm');
         },
         "too large"},
        {"nan position", [](ObjectData& d, float n) { d.position.y = n; }, "position"},
        {"beyond floats", [](ObjectData& d, float) { d.position.x = 1e300; }, "position"},
        {"nan angle", [](ObjectData& d, float n) { d.rotationAngle = n; }, "rotation"},
        {"negative infinity", [](ObjectData& d, float) { d.rotationAngle = -std::numeric_limits<float>::infinity(); },
         "rotation"},
        {"infinite axis", [](ObjectData& d, float) { d.rotationAxis.z = std::numeric_limits<float>::infinity(); },
         "rotation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectData data = good;
        c.change(data, nan);
        const std::string refusal = BuildManager::validate(data);
        // Accepted records need a comparison of their own, because searching for an empty text
        // succeeds in any refusal.
        if (*c.refusal == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

// Saves two objects as text and loads them back, with values chosen to break a careless writer:
// fractions without an exact decimal form, an infinite angle, separators inside a text and raw
// bytes.
TEST_F(BuildToolsTest, ASavedGroupLoadsBackTheSame)
{
    enter();
    auto a = worldObject(21, 0, {-3.25, 0.5, 7.125});
    auto b = worldObject(22, 3, {-1.0 / 3.0, 2, 0.1});
    ObjectData data;
    b->getObjectData(&data);
    data.rotationAxis = {10, 20, 30};
    data.rotationAngle = std::numeric_limits<float>::infinity();
    // A tab, a line break and a backslash would each split or garble a line of tab-separated text
    // if they were written as they are.
    data.description = "tab\there\nnew line \\ slash";
    // The explicit length of ten takes in the zero byte, the byte 0xff and the literal's own
    // closing zero. Without it the string would end after "route".
    data.data = std::string("1\nroute\0\xff", 10);
    b->setObjectData(data);
    manager().addToSelection(a, {});
    manager().addToSelection(b, {});
    // The records are copied before the group is saved and deselected, so the comparison rests on
    // what was there at the time of saving.
    std::vector<ObjectData> saved;
    for (auto& object : {a, b}) {
        object->getObjectData(&data);
        saved.push_back(data);
    }
    std::stringstream file;
    ASSERT_TRUE(manager().saveSelection(file));
    manager().deselectAll();

    EXPECT_EQ(manager().loadObjectGroup(file, BuildManager::GroupFormat::TabSeparated), 2);
    ASSERT_EQ(selection().count(), 2);
    // The loaded entries must come in the order they were saved, since the loop steps through both
    // lists together.
    auto entry = selection().entries().begin();
    for (const ObjectData& original : saved) {
        SCOPED_TRACE(original.id);
        // Loaded objects are additions and not changes to the ones saved, although those are still
        // in the world.
        EXPECT_TRUE(entry->isNew);
        entry->object->getObjectData(&data);
        EXPECT_EQ(data.type, original.type);
        EXPECT_NEAR(data.position.x, original.position.x, 1e-12);
        EXPECT_NEAR(data.position.y, original.position.y, 1e-12);
        EXPECT_NEAR(data.position.z, original.position.z, 1e-12);
        EXPECT_EQ(data.rotationAxis, original.rotationAxis);
        EXPECT_EQ(data.rotationAngle, original.rotationAngle);
        EXPECT_EQ(data.model, original.model);
        EXPECT_EQ(data.description, original.description);
        EXPECT_EQ(data.action, original.action);
        EXPECT_EQ(data.data, original.data);
        EXPECT_EQ(data.owner, 3) << "the loading user's";
        EXPECT_FALSE(entry->object->inWorld());
        ++entry;
    }

    // A propdump group: model objects only, Euler angles, no data.
    std::stringstream propdump;
    PropdumpWriter writer(propdump);
    PropdumpLoader::Object model;
    model.x = 1;
    model.yaw = 90;
    model.model = "house.rwx";
    ASSERT_TRUE(writer.writeObject(model));
    // The same record with type 3 is written second. It has to be skipped on loading, which is why
    // the count is 1 and not 2.
    PropdumpLoader::Object path = model;
    path.type = 3;
    ASSERT_TRUE(writer.writeObject(path));
    selection().clear();
    EXPECT_EQ(manager().loadObjectGroup(propdump, BuildManager::GroupFormat::Propdump), 1);
    selection().lastObject()->getObjectData(&data);
    EXPECT_EQ(data.model, "house.rwx");
    // A propdump gives yaw, pitch and roll, so the yaw of 90 arrives as the axis (0, 90, 0) with
    // the infinite angle that marks Euler angles.
    EXPECT_TRUE(std::isinf(data.rotationAngle));
    EXPECT_EQ(data.rotationAxis, glm::vec3(0, 90, 0));

    // A group from someone else holds at most so many objects.
    selection().clear();
    std::stringstream huge;
    {
        zk::ZkptsvWriter many(huge);
        ObjectData plain;
        plain.type = 1;
        // The loop includes the limit itself and so writes one object more than is allowed.
        // Loading then keeps the first kMaxGroupObjects and reports the rest instead of refusing
        // the whole group.
        for (int i = 0; i <= BuildManager::kMaxGroupObjects; ++i)
            ASSERT_TRUE(many.writeObject(plain));
    }
    EXPECT_EQ(manager().loadObjectGroup(huge, BuildManager::GroupFormat::TabSeparated), BuildManager::kMaxGroupObjects);
    EXPECT_FALSE(gui().lines("chat [Error]|The group holds more than").empty());
    selection().clear();

    std::stringstream foreign("not a dump\n");
    // A failure gives -1, which no count of loaded objects can be.
    EXPECT_EQ(manager().loadObjectGroup(foreign, BuildManager::GroupFormat::TabSeparated), -1);
    EXPECT_EQ(manager().loadObjectGroupFile("/nonexistent/group.tsv"), -1);
    EXPECT_FALSE(manager().saveSelectionFile("/nonexistent/group.tsv"));
    EXPECT_FALSE(gui().lines("chat [Error]|Failed to open file").empty());
}

// The floor of -0.5, -0.01 and -0.99 is -1 for each, so objects 31 and 32 share the cell (-1, -1).
// Cutting off the fraction would give 0 instead and wrongly bring in object 33 at (0.5, 0.5).
TEST_F(BuildToolsTest, ACellSelectionUsesTheFloorOfNegativeCoordinates)
{
    World& w = enter();
    w.setPermissions({{3, "build"}});
    auto west = worldObject(31, 1, {-0.5, 0, -0.5});
    // Its height of 4 shows that only x and z decide the cell.
    auto westToo = worldObject(32, 1, {-0.01, 4, -0.99});
    worldObject(33, 1, {0.5, 0, 0.5});
    // One neighbour differs only in x (floor -2) and the next only in z (floor 0), so each
    // coordinate is tested by itself.
    worldObject(34, 1, {-1.5, 0, -0.5});
    worldObject(35, 1, {-0.5, 0, 0.25});
    w.selectObjectsInCellOfObject(west, {}, true);
    ASSERT_EQ(selection().count(), 2);
    EXPECT_TRUE(selection().contains(west));
    EXPECT_TRUE(selection().contains(westToo));
    EXPECT_TRUE(w.buildMode());
    EXPECT_FALSE(gui().lines("beginBuildMode").empty());
}

// The first attempt fails without any permission and the second succeeds with "admin" alone, so
// that right includes building.
TEST_F(BuildToolsTest, SelectingNeedsTheBuildRight)
{
    World& w = enter();
    auto object = worldObject(41, 1, {0, 0, 0});
    w.selectObject(object, {}, true);
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(w.buildMode());
    w.setPermissions({{3, "admin"}});
    w.selectObject(object, {}, true);
    EXPECT_EQ(selection().count(), 1);
    // Delete by key: without a session nothing is sent; the selection and build mode end.
    w.buildKeyPress(BuildManager::BUILD_DELETE);
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(w.buildMode());
    EXPECT_FALSE(gui().lines("endBuildMode").empty());
}

// A change of type puts a different object into the same entry, since the class depends on the
// type. The pointer returned by loadNewEntry() therefore no longer names the selected object, and
// the entry has to be read again.
TEST_F(BuildToolsTest, ANewObjectCanChangeItsTypeUntilItIsSent)
{
    enter();
    zktest::ObjectPropertiesDouble window;
    gui().properties = &window;
    auto made = worldtest::loadNewEntry(manager(), zkobjects::OBJECT_TYPE_STANDARD, {4, 1, -2});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->owner(), 3);
    EXPECT_FALSE(made->inWorld());
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_STANDARD);
    ASSERT_TRUE(manager().changeObjectType(zkobjects::OBJECT_TYPE_PATH));
    const auto& entry = selection().entries().front();
    EXPECT_NE(dynamic_cast<zkobjects::PathObject*>(entry.object.get()), nullptr);
    EXPECT_TRUE(entry.isNew);
    // The new object takes over the place of the old one and does not start at the origin.
    EXPECT_EQ(entry.object->position(), glm::dvec3(4, 1, -2));
    EXPECT_EQ(window.getEditorType(), zk::OBJECT_EDITOR_PATH);
    // Not for objects the server holds, nor for several.
    manager().deselectAll();
    // This object came from the world, so its entry is not new and its type is fixed.
    manager().addToSelection(worldObject(81, 0, {0, 0, 0}), {});
    EXPECT_FALSE(manager().changeObjectType(zkobjects::OBJECT_TYPE_PATH));
    manager().deselectAll();
    gui().properties = nullptr;
}

TEST_F(BuildToolsTest, KeysInBuildModeEditAndALeftReleaseEndsIt)
{
    World& w = enter();
    w.setPermissions({{3, "build"}});
    auto object = worldObject(45, 1, {0, 0, 0});
    w.selectObject(object, {}, true);
    // The world remembers that Shift is down until its keyUp, so the step of the next key is 0.005
    // instead of 0.05.
    w.keyDown(zk::WorldInput::KEY_SHIFT);
    w.keyDown(BuildManager::BUILD_UP);
    w.keyUp(BuildManager::BUILD_UP);
    EXPECT_NEAR(object->position().y, 0.005, kNear) << "Shift's step";
    w.keyUp(zk::WorldInput::KEY_SHIFT);
    w.mouseUp(zk::WorldInput::kLeftButton, 10, 10, 1);
    // Releasing the left button leaves build mode and lets the selection go, but the move made
    // before it stays.
    EXPECT_FALSE(w.buildMode());
    EXPECT_TRUE(selection().empty());
    EXPECT_FALSE(gui().lines("endBuildMode").empty());
    // Outside build mode the same key builds nothing.
    w.keyDown(BuildManager::BUILD_UP);
    w.keyUp(BuildManager::BUILD_UP);
    EXPECT_NEAR(object->position().y, 0.005, kNear);
}

// Copying puts the new object into the selection in place of the original, so later keys move only
// the copy. With Option held it is also pushed forward by the longest side of the box, to lie
// clear of the original.
TEST_F(BuildToolsTest, CopiesAreNewAndMoveOneBoxLengthWithOption)
{
    World& w = enter();
    w.setPermissions({{0, "build"}});
    auto object = worldObject(51, 1, {0, 0, 0});
    w.selectObject(object, {}, true);
    bool keys[20] = {};
    keys[BuildManager::kOptionKey] = true;
    const BaseObject::BoundingBox box = object->boundingBox();
    const glm::vec3 size = box.maximum - box.minimum;
    // Measured from the object itself, so the test does not depend on the size of a particular
    // model.
    const double extent = std::max({size.x, size.y, size.z});
    manager().handleKeyPress(BuildManager::BUILD_COPY, keys, 0.0f);
    ASSERT_EQ(selection().count(), 1);
    const auto& copy = selection().entries().front();
    EXPECT_TRUE(copy.isNew);
    EXPECT_NE(copy.object, object);
    EXPECT_EQ(copy.object->id(), 0) << "no server id before the add is confirmed";
    EXPECT_EQ(copy.object->owner(), 3);
    // The yaw passed is 0, so forward is -z.
    EXPECT_NEAR(copy.object->position().z, -extent, kNear);
    EXPECT_EQ(object->position(), glm::dvec3(0, 0, 0));
    // Deleting only new entries sends nothing and keeps nothing.
    manager().deleteSelection();
    EXPECT_TRUE(selection().empty());
    // An add answer nobody waits for is ignored.
    manager().objectAddCallback(0, 999, 77, w);
    EXPECT_EQ(w.findObject(77), nullptr);
}

TEST_F(BuildToolsTest, SelectionBoxesAreDrawnForEachObject)
{
    const auto plain = BuildManager::selectionBoxVertices(false);
    // The second form swaps red and blue for devices that want the bytes in that order: yellow
    // (255, 255, 0) becomes (0, 255, 255) and red (255, 0, 0) becomes (0, 0, 255).
    const auto bgra = BuildManager::selectionBoxVertices(true);
    EXPECT_EQ(sizeof(plain), 528u);
    EXPECT_EQ(std::vector<int>(plain[0].colour, plain[0].colour + 4), (std::vector<int>{255, 255, 0, 255}));
    EXPECT_EQ(std::vector<int>(bgra[0].colour, bgra[0].colour + 4), (std::vector<int>{0, 255, 255, 255}));
    EXPECT_EQ(std::vector<int>(plain[16].colour, plain[16].colour + 3), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(std::vector<int>(bgra[16].colour, bgra[16].colour + 3), (std::vector<int>{0, 0, 255}));
    EXPECT_FLOAT_EQ(plain[21].position[2], 0.2f);
    EXPECT_FLOAT_EQ(plain[7].position[0], 1.0f);

    enter();
    manager().renderSelectionBoxes();
    EXPECT_EQ(log().count("drawPrimitive"), 0u) << "nothing selected";
    manager().addToSelection(worldObject(61, 1, {0, 0, 0}), {});
    // Emptying the log makes the counts below those of a single call.
    log().clear();
    manager().renderSelectionBoxes();
    EXPECT_EQ(log().count("createVertexBuffer"), 1u);
    // Each selected object costs four draw calls for its cube. The axes cost three, once for the
    // whole selection, so two objects make 11.
    EXPECT_EQ(log().count("drawPrimitive"), 4u + 3u) << "the cube and the axes";
    manager().addToSelection(worldObject(62, 1, {1, 0, 0}), {});
    log().clear();
    manager().renderSelectionBoxes();
    // The vertices are the same for each box, so the buffer from the first call is used again.
    EXPECT_EQ(log().count("createVertexBuffer"), 0u) << "made once";
    EXPECT_EQ(log().count("drawPrimitive"), 2u * 4u + 3u) << "two cubes, the pivot's axes";
    // The depth mode set last is the one that later drawing starts with, so the boxes must end on
    // this setting.
    EXPECT_EQ(log().last("setDepthMode")->args, "1, 1");
}

} // namespace
