// The front end's input reaching the world: keys, mouse, game pad, picking
// and permissions, each passed to the world's zk::WorldInput (made on first
// use), with the build keys in build mode. Main thread.

#include <memory>

#include "world/World.h"
#include "world/WorldInput.h"

zk::WorldInput& World::input()
{
    if (!input_) {
        input_ = std::unique_ptr<zk::WorldInput, void (*)(zk::WorldInput*)>(
            std::make_unique<zk::WorldInput>(*this).release(),
            [](zk::WorldInput* input) { std::default_delete<zk::WorldInput>()(input); });
        setMovementInput(input_.get());
    }
    return *input_;
}

void World::keyDown(int code)
{
    input().keyDown(code);
    // In build mode the keys edit the selection, unless a page or an object
    // has the keyboard.
    if (buildMode_ && input().keyboardFocus() == zk::WorldInput::FOCUS_NONE)
        buildKeyPress(code);
}

void World::keyUp(int code)
{
    input().keyUp(code);
}

void World::resetKeys()
{
    input().resetKeys();
}

void World::setGamePadState(glm::vec2 left, glm::vec2 right)
{
    input().setGamePadState(left, right);
}

void World::sendKeyEvent(const zk::engine::KeyEvent& event)
{
    input().sendKeyEvent(event);
}

void World::mouseLook(double dx, double dy)
{
    input().mouseLook(dx, dy);
}

void World::mouseDown(int button, int x, int y, int clicks)
{
    input().mouseDown(button, x, y, clicks);
}

bool World::mouseUp(int button, int x, int y, int clicks)
{
    return input().mouseUp(button, x, y, clicks);
}

int World::mouseMoved(int x, int y)
{
    return input().mouseMoved(x, y);
}

int World::mouseWheel(int x, int y, int dx, int dy)
{
    return input().mouseWheel(x, y, dx, dy);
}

void World::pick(int x, int y, std::vector<Physics::PickingResult>& results)
{
    input().pick(x, y, results);
}

void World::setPermissions(const std::vector<zk::Permission>& permissions)
{
    input().setPermissions(permissions);
}

bool World::hasPermission(const std::string& name) const
{
    return input_ && input_->hasPermission(name);
}
