#pragma once
// The per-user state of one world that action commands share: the objects
// a user's actions registered by name, the handlers registered under tag
// names and the user's path objects by name. The world makes one per user
// on first use and owns it.
//
// Threads: any. The named-object registry does not lock by itself: callers
// hold getNamedObjectsMutex() around the four registry calls (taken before
// any object's own mutex). The tag calls lock the context's tag mutex, the
// path calls its path mutex (a leaf lock).

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/TagHandler.h"

namespace zkobjects {
class PathObject;
class StandardObject;
} // namespace zkobjects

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

    // The path registered under exactly name, or null when there is none or
    // it no longer exists. Paths are held weakly.
    std::shared_ptr<zkobjects::PathObject> getPath(const std::string& name);
    // Registers the path under name, replacing any other.
    void setPath(const std::string& name, const std::shared_ptr<zkobjects::PathObject>& path);
    // Removes the registration under name when it refers to that path.
    void unsetPath(const std::string& name, const std::shared_ptr<zkobjects::PathObject>& path);

private:
    ZKMutex namedObjectsMutex_;
    NamedObjects namedObjects_;
    ZKMutex tagMutex_;
    std::multimap<std::string, ITagHandler*> tagHandlers_;
    ZKMutex pathMutex_;
    std::map<std::string, std::weak_ptr<zkobjects::PathObject>> paths_;
};

} // namespace zk
