// The motion commands: "move" and "rotate" start movement animators,
// "path" makes an object follow one of its owner's path objects, and
// "scale", "shear" and "skew" change the shape factors of the object
// transform. Distances are written in tenths of a unit.

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include <glm/gtc/constants.hpp>

#include "objects/PathObject.h"
#include "objects/UserContext.h"
#include "objects/commands/CommandSupport.h"
#include "objects/physics/PhysicsLimits.h"

namespace zkobjects::commands {

namespace {

constexpr float kMotionTenth = 0.1f;
// A movement takes at least this long, so that its speed stays finite.
constexpr double kShortestMove = 1e-11;
constexpr double kDefaultMoveTime = 1.0;
// A rotation that is not told when to stop keeps turning.
constexpr double kEndless = -1.0;
// A one-shot rotation holds its end position this long.
constexpr double kHoldForever = 9e9;
constexpr float kPivotLimit = 20.0f;
constexpr float kMinScale = 0.2f;
// Larger factors would only overflow the culling radius and the collision
// bounds; the physics keeps its scales within the same limit.
constexpr float kMaxScale = zk::physics::kMaxScale;
constexpr float kShearLimit = 20.0f;
constexpr float kSkewLimitDegrees = 89.0f;
constexpr std::size_t kShearValues = 6;
constexpr float kMotionDynamicRadius = 3.0f;

// Runs step under the object's mutex, then refreshes its scene entry.
template <class Step>
void changeObject(StandardObject& object, Step&& step)
{
    {
        ZKMutex::Lock lock(object.mutex());
        step();
    }
    object.updateSceneHandle();
}

int handleMove(ActionInterpreter&, const ActionCommandCall& call)
{
    const zk::ActionArgumentParser& parser = call.parser;
    const bool loop = parser.optionAsBool("loop", "noloop", false);
    const bool sync = parser.optionAsBool("sync", "nosync", false);
    const bool smooth = parser.optionAsBool("smooth", "", false);
    const bool reset = parser.optionAsBool("reset", "noreset", false);
    const bool localAxes = parser.optionAsBool("ltm", "", false);
    const double wait = parser.optionAsDouble("wait", 0.0);
    double time = parser.optionAsDouble("time", kDefaultMoveTime);
    if (time <= 0.0)
        time = kShortestMove;
    const double offset = parser.optionAsDouble("offset", 0.0);

    const std::vector<double> numbers = numbersAmong(parser.tokens());
    glm::vec3 vector(0.0f);
    for (std::size_t i = 0; i < std::min<std::size_t>(numbers.size(), 3); ++i)
        vector[static_cast<int>(i)] = static_cast<float>(numbers[i]);

    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        auto animator = std::make_unique<CMoveAnimator>(vector, sync, loop, reset, smooth, localAxes,
                                                        static_cast<float>(time), static_cast<float>(wait), offset);
        changeObject(*object, [&] { object->setAnimator(StandardObject::kMoveSlot, std::move(animator)); });
    }
    return ACTION_DONE;
}

// The pivot option: three numbers in double quotes, in tenths of a unit,
// each kept within +-20 (reported when it is not).
glm::vec3 pivotOf(const std::string& text, const ActionContext& context)
{
    if (text.size() < 3 || text.front() != '"' || text.back() != '"')
        return glm::vec3(0.0f);
    std::istringstream in(text.substr(1, text.size() - 2));
    in.imbue(std::locale::classic());
    float values[3] = {0.0f, 0.0f, 0.0f};
    in >> values[0] >> values[1] >> values[2];
    if (in.fail())
        return glm::vec3(0.0f);
    for (float& value : values) {
        if (value < -kPivotLimit || value > kPivotLimit) {
            context.logError("Pivot value out of range");
            value = std::clamp(value, -kPivotLimit, kPivotLimit);
        }
    }
    return glm::vec3(values[0], values[1], values[2]) * kMotionTenth;
}

int handleRotate(ActionInterpreter&, const ActionCommandCall& call)
{
    const zk::ActionArgumentParser& parser = call.parser;
    const bool loop = parser.optionAsBool("loop", "noloop", false);
    const bool smooth = parser.optionAsBool("smooth", "", false);
    const bool reset = parser.optionAsBool("reset", "noreset", false);
    double wait = parser.optionAsDouble("wait", kEndless);
    const double time = parser.optionAsDouble("time", kEndless);
    const std::string pivotText = parser.optionAsString("pivot", std::string());
    bool sync = parser.optionAsBool("sync", "nosync", loop || time < 0.0);
    // A single timed turn starts when it is told, not on the shared clock.
    if (time >= 0.0 && wait >= 0.0 && !loop)
        sync = false;
    if (time < 0.0)
        wait = std::max(0.0, wait);
    else if (wait < 0.0)
        wait = loop ? 0.0 : kHoldForever;

    // One number turns about Y; two about X and Y; three about X, Y and Z.
    const std::vector<double> numbers = numbersAmong(parser.tokens());
    glm::vec3 rpm(0.0f);
    if (numbers.size() == 1)
        rpm.y = static_cast<float>(numbers[0]);
    else if (numbers.size() == 2)
        rpm = glm::vec3(static_cast<float>(numbers[0]), static_cast<float>(numbers[1]), 0.0f);
    else if (numbers.size() == 3)
        rpm = glm::vec3(static_cast<float>(numbers[0]), static_cast<float>(numbers[1]), static_cast<float>(numbers[2]));
    const glm::vec3 pivot = pivotOf(pivotText, call.context);

    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        changeObject(*object, [&] {
            object->setAnimator(StandardObject::kRotateSlot,
                                std::make_unique<CRotateAnimator>(rpm, sync, loop, reset, smooth,
                                                                  static_cast<float>(time), static_cast<float>(wait),
                                                                  pivot.x, pivot.y, pivot.z));
        });
    }
    return ACTION_DONE;
}

int handlePath(ActionInterpreter&, const ActionCommandCall& call)
{
    if (!call.context.userContext)
        return ACTION_DONE;
    const std::string name = call.parser.stringAtIndex(0, std::string());
    const double resetAfter = call.parser.optionAsDouble("resetafter", PathAnimator::kDefaultResetAfter);
    const std::shared_ptr<PathObject> path = call.context.userContext->getPath(name);
    if (!path)
        return ACTION_DONE;
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        auto animator = std::make_unique<PathAnimator>(path, resetAfter);
        changeObject(*object, [&] { object->setAnimator(StandardObject::kMoveSlot, std::move(animator)); });
    }
    return ACTION_DONE;
}

float scaleFactor(double value)
{
    return std::clamp(static_cast<float>(value), kMinScale, kMaxScale);
}

// Gives the collision body the object's scale (mutex held).
void scaleBody(StandardObject& object)
{
    btRigidBody* body = object.getCollisionObject();
    if (!body)
        return;
    const glm::vec3 scale = zk::physics::boundedScale(object.scaleLocked());
    zk::PhysicsObjectHandle* registration = object.physicsHandleLocked();
    if (!registration || !registration->setLocalScaling(body, scale)) {
        // Not in any physics: the body serves picking only.
        body->getCollisionShape()->setLocalScaling(btVector3(scale.x, scale.y, scale.z));
    }
}

int handleScale(ActionInterpreter&, const ActionCommandCall& call)
{
    const zk::ActionArgumentParser& parser = call.parser;
    const double x = parser.doubleAtIndex(0, 1.0);
    double y = x;
    double z = x;
    if (parser.doubleAtIndex(1, &y))
        z = parser.doubleAtIndex(2, 1.0);
    else
        y = x;
    const glm::vec3 factors(scaleFactor(x), scaleFactor(y), scaleFactor(z));

    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        changeObject(*object, [&] {
            glm::vec3& scale = object->scaleLocked();
            glm::vec3& commandScale = object->commandScaleLocked();
            // Only the last scale command's factors are replaced; what a
            // skew put into the scale stays.
            for (int i = 0; i < 3; ++i) {
                if (commandScale[i] != 0.0f)
                    scale[i] /= commandScale[i];
                scale[i] *= factors[i];
            }
            commandScale = factors;
            object->recalculateRadius();
            if (object->radius() > kMotionDynamicRadius)
                object->makeDynamic();
            scaleBody(*object);
            object->internalUpdateRigidBody();
        });
    }
    return ACTION_DONE;
}

// The shape changes of "shear" and "skew" (mutex held): a new body for the
// new shape, placed at once.
void reshape(StandardObject& object)
{
    object.recalculateRadius();
    object.setupRigidBody(false);
    object.internalUpdateRigidBody();
}

int handleShear(ActionInterpreter&, const ActionCommandCall& call)
{
    ShearValues shear{};
    for (std::size_t i = 0; i < kShearValues; ++i)
        shear[i] = static_cast<float>(
            std::clamp(call.parser.doubleAtIndex(i, 0.0), double(-kShearLimit), double(kShearLimit)));
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        changeObject(*object, [&] {
            object->shearLocked() = shear;
            reshape(*object);
        });
    }
    return ACTION_DONE;
}

int handleSkew(ActionInterpreter&, const ActionCommandCall& call)
{
    constexpr float kDegreesToRadians = glm::pi<float>() / 180.0f;
    ShearValues angles{};
    for (std::size_t i = 0; i < kShearValues; ++i) {
        const double degrees = std::clamp(call.parser.doubleAtIndex(i, 0.0), double(-kSkewLimitDegrees),
                                          double(kSkewLimitDegrees));
        angles[i] = static_cast<float>(degrees) * kDegreesToRadians;
    }
    // Each axis keeps its length under the two shears that lean it.
    const glm::vec3 compensation(std::cos(angles[2]) * std::cos(angles[4]), std::cos(angles[0]) * std::cos(angles[5]),
                                 std::cos(angles[1]) * std::cos(angles[3]));
    for (const std::shared_ptr<StandardObject>& object : targetsOf(call.context, call.targetName)) {
        changeObject(*object, [&] {
            object->shearLocked() = angles;
            object->scaleLocked() = compensation * object->commandScaleLocked();
            reshape(*object);
        });
    }
    return ACTION_DONE;
}

} // namespace

void registerMotionCommands(ActionInterpreter& interpreter)
{
    interpreter.setHandler(ActionCommand::Move, handleMove);
    interpreter.setHandler(ActionCommand::Rotate, handleRotate);
    interpreter.setHandler(ActionCommand::Path, handlePath);
    interpreter.setHandler(ActionCommand::Scale, handleScale);
    interpreter.setHandler(ActionCommand::Shear, handleShear);
    interpreter.setHandler(ActionCommand::Skew, handleSkew);
}

} // namespace zkobjects::commands
