#pragma once
// The per-user state of one world that action commands share: the objects
// a user's actions registered by name and the handlers registered under tag
// names. The world makes one per user on first use and owns it.
//
// Threads: any. The named-object registry does not lock by itself: callers
// hold getNamedObjectsMutex() around the four registry calls (taken before
// any object's own mutex). The tag calls lock the context's tag mutex.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/TagHandler.h"

namespace zkobjects {
class StandardObject;
}

namespace zk {

class UserContext {
public:
    using NamedObjects = std::multimap<std::string, zkobjects::StandardObject*>;
    using NamedRange = std::pair<NamedObjects::const_iterator, NamedObjects::const_iterator>;

    UserContext() = default;
    UserContext(const UserContext&) = delete;
    UserContext& operator=(const UserContext&) = delete;

    ZKMutex& getNamedObjectsMutex() { return namedObjectsMutex_; }
    // Callers hold getNamedObjectsMutex(). Objects under exactly name, in
    // registration order.
    NamedRange getNamedObjects(const std::string& name) const;
    void addNamedObject(const std::string& name, zkobjects::StandardObject* object);
    // Removes that one pair; false when it was not registered.
    bool removeNamedObject(const std::string& name, zkobjects::StandardObject* object);

    void addTagHandler(const std::string& tag, ITagHandler* handler);
    void removeTagHandler(const std::string& tag, ITagHandler* handler);
    // Calls run(on) of every handler of the tag, under the tag mutex.
    void activateTag(const std::string& tag, bool on);

private:
    ZKMutex namedObjectsMutex_;
    NamedObjects namedObjects_;
    ZKMutex tagMutex_;
    std::multimap<std::string, ITagHandler*> tagHandlers_;
};

} // namespace zk
