/*
 * Keeps three registries: objects and tag handlers in multimaps, where one name may have several
 * entries, and paths in a map with one weak reference per name. Removal takes the name and the
 * pointer, so one registrant does not remove another's entry. Objects and handlers are raw
 * pointers and must be removed before they are destroyed.
 */
#include "objects/UserContext.h"

namespace zk {

UserContext::NamedRange UserContext::getNamedObjects(const std::string& name) const
{
    // The iterators point into the live multimap, so they are good only while the caller still
    // holds the mutex.
    return namedObjects_.equal_range(name);
}

void UserContext::addNamedObject(const std::string& name, zkobjects::StandardObject* object)
{
    namedObjects_.emplace(name, object);
}

bool UserContext::removeNamedObject(const std::string& name, zkobjects::StandardObject* object)
{
    auto [first, last] = namedObjects_.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (it->second == object) {
            namedObjects_.erase(it);
            return true;
        }
    }
    return false;
}

void UserContext::addTagHandler(const std::string& tag, ITagHandler* handler)
{
    ZKMutex::Lock lock(tagMutex_);
    tagHandlers_.emplace(tag, handler);
}

void UserContext::removeTagHandler(const std::string& tag, ITagHandler* handler)
{
    ZKMutex::Lock lock(tagMutex_);
    auto [first, last] = tagHandlers_.equal_range(tag);
    for (auto it = first; it != last; ++it) {
        if (it->second == handler) {
            tagHandlers_.erase(it);
            return;
        }
    }
}

void UserContext::activateTag(const std::string& tag, bool on)
{
    ZKMutex::Lock lock(tagMutex_);
    auto [first, last] = tagHandlers_.equal_range(tag);
    // Handlers run with tagMutex_ held, so a removeTagHandler call from another thread returns
    // only after the run has ended.
    for (auto it = first; it != last; ++it)
        it->second->run(on);
}

std::shared_ptr<zkobjects::PathObject> UserContext::getPath(const std::string& name)
{
    ZKMutex::Lock lock(pathMutex_);
    const auto found = paths_.find(name);
    return found == paths_.end() ? nullptr : found->second.lock();
}

void UserContext::setPath(const std::string& name, const std::shared_ptr<zkobjects::PathObject>& path)
{
    ZKMutex::Lock lock(pathMutex_);
    // Registrations of paths that are gone are dropped as others arrive.
    std::erase_if(paths_, [](const auto& entry) { return entry.second.expired(); });
    paths_[name] = path;
}

void UserContext::unsetPath(const std::string& name, const std::shared_ptr<zkobjects::PathObject>& path)
{
    ZKMutex::Lock lock(pathMutex_);
    const auto found = paths_.find(name);
    // If B has replaced A under a name, unsetPath with A leaves B registered.
    if (found != paths_.end() && found->second.lock() == path)
        paths_.erase(found);
}

} // namespace zk
