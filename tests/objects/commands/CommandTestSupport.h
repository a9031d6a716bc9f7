#pragma once
// The fixture of the action command tests: a world with standard objects
// that run action texts through every command (see CommandDoubles.h).

#include <gtest/gtest.h>

#include "tests/objects/commands/CommandDoubles.h"

namespace commands_test {

// A world with standard objects that run action texts through every
// command. Objects belong to owner kOwner unless made otherwise.
class CommandTest : public ::testing::Test {
protected:
    static constexpr int kOwner = 7;

    void SetUp() override
    {
        zkobjects::registerActionCommands(world.services()->actionInterpreter(), hooks);
        object = makeObject();
    }

    // An object of the owner with a logging mesh, filed in the scene.
    std::shared_ptr<zkobjects::StandardObject> makeObject(int owner = kOwner, bool withMesh = true)
    {
        auto made = world.makeStandardObject();
        zkobjects::BaseObject::ObjectData data;
        made->getObjectData(&data);
        data.owner = owner;
        made->setObjectData(data);
        made->setInWorld(true);
        if (withMesh)
            made->setMesh(std::make_unique<CommandMesh>(log));
        return made;
    }

    // Registers the object under a name, as the name command would.
    void registerName(const std::shared_ptr<zkobjects::StandardObject>& named, const std::string& name)
    {
        zk::UserContext* context = world.getUserContext(named->owner());
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        named->setName(name);
        context->addNamedObject(name, named.get());
    }

    // Runs the text for the trigger on the object; returns the mesh log.
    Lines run(const std::string& action, const std::string& trigger = "activate",
              zkobjects::EventOrigin origin = zkobjects::EventOrigin(kOwner, false))
    {
        return runOn(object, action, trigger, origin);
    }

    Lines runOn(const std::shared_ptr<zkobjects::StandardObject>& target, const std::string& action,
                const std::string& trigger = "activate",
                zkobjects::EventOrigin origin = zkobjects::EventOrigin(kOwner, false))
    {
        log->take();
        zkobjects::ActionContext context;
        context.origin = origin;
        context.object = target;
        context.ownerId = target->owner();
        context.userContext = world.getUserContext(context.ownerId);
        world.services()->actionInterpreter().runAction(action, trigger, context);
        return log->take();
    }

    zkobjects::ActionCommandHooks hooks;
    zktest::RecordingDevice device;
    CommandWorld world{&device};
    std::shared_ptr<CommandMesh::Log> log = std::make_shared<CommandMesh::Log>();
    std::shared_ptr<zkobjects::StandardObject> object;
};

} // namespace commands_test
