#pragma once

namespace zk {

// Behind a named tag of a user context: objects register handlers under a tag
// name, and an action command later switches them on or off.
class ITagHandler {
public:
    virtual ~ITagHandler() = default;
    virtual void run(bool on) = 0;
};

} // namespace zk
