// User contexts as the world hands them out: one per user id for the
// world's lifetime, with objects registered by name, paths by name (held
// weakly) and tag handlers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/PathObject.h"
#include "objects/StandardObject.h"
#include "objects/UserContext.h"
#include "tests/world/WorldTestSupport.h"

namespace {

using worldtest::WorldTest;

// Handler that appends its name and the switch state to a log it shares with other handlers, so
// one vector shows both which handlers ran and in what order.
class RecordingTag final : public zk::ITagHandler {
public:
    RecordingTag(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void run(bool on) override { log_.push_back(name_ + (on ? " on" : " off")); }

private:
    // A reference, not a copy: the vector must outlive the handler, so a test declares its log
    // before its handlers.
    std::vector<std::string>& log_;
    std::string name_;
};

// Copies the entries for a name into a vector while holding the context's mutex, so the comparison
// can run after the lock is released. The pointers are borrowed; the caller's shared pointers keep
// the objects alive.
std::vector<zkobjects::StandardObject*> named(zk::UserContext& context, const std::string& name)
{
    ZKMutex::Lock lock(context.getNamedObjectsMutex());
    std::vector<zkobjects::StandardObject*> out;
    // The iterators are only used under the lock above. An unknown name gives an empty range and
    // so an empty vector.
    const auto [first, last] = context.getNamedObjects(name);
    for (auto it = first; it != last; ++it)
        out.push_back(it->second);
    return out;
}

// The cast is unchecked, so it relies on type 0 creating a StandardObject.
std::shared_ptr<zkobjects::StandardObject> standard(World& w)
{
    return std::static_pointer_cast<zkobjects::StandardObject>(w.createObjectForType(0));
}

// Unchecked as well: type 3 has to create a PathObject.
std::shared_ptr<zkobjects::PathObject> path(World& w)
{
    return std::static_pointer_cast<zkobjects::PathObject>(w.createObjectForType(3));
}

TEST_F(WorldTest, NamedObjectsKeepTheirOrderPerOwner)
{
    World& w = makeWorld();
    auto a = standard(w);
    auto b = standard(w);
    auto c = standard(w);
    zk::UserContext* owner = w.getUserContext(5);
    zk::UserContext* other = w.getUserContext(6);
    ASSERT_NE(owner, other);
    {
        ZKMutex::Lock lock(owner->getNamedObjectsMutex());
        // b goes in before a, though a was created first, so the expected b, a, b can't come from
        // creation order.
        owner->addNamedObject("door", b.get());
        owner->addNamedObject("door", a.get());
        owner->addNamedObject("door", b.get()); // twice under one name
        owner->addNamedObject("lamp", a.get()); // one object, two names
    }
    {
        ZKMutex::Lock lock(other->getNamedObjectsMutex());
        other->addNamedObject("door", c.get());
    }
    EXPECT_EQ(named(*owner, "door"), (std::vector<zkobjects::StandardObject*>{b.get(), a.get(), b.get()}));
    EXPECT_EQ(named(*owner, "lamp"), std::vector<zkobjects::StandardObject*>{a.get()});
    EXPECT_EQ(named(*other, "door"), std::vector<zkobjects::StandardObject*>{c.get()});
    EXPECT_TRUE(named(*owner, "Door").empty()) << "names are exact";
    {
        ZKMutex::Lock lock(owner->getNamedObjectsMutex());
        // The entries are b, a, b. Taking out the first b leaves a, b, whereas taking out the last
        // would leave b, a.
        owner->removeNamedObject("door", b.get());
        // c is registered as "door" only in the other user's context, so this context has no entry
        // to remove.
        owner->removeNamedObject("door", c.get()); // not there: nothing
    }
    EXPECT_EQ(named(*owner, "door"), (std::vector<zkobjects::StandardObject*>{a.get(), b.get()}))
        << "one of the two entries goes";
    EXPECT_EQ(w.getUserContext(5), owner) << "the same context for the world's lifetime";
}

TEST_F(WorldTest, TagsSwitchTheirHandlersInOrder)
{
    World& w = makeWorld();
    std::vector<std::string> log;
    RecordingTag first(log, "first");
    RecordingTag second(log, "second");
    zk::UserContext* context = w.getUserContext(1);
    context->addTagHandler("fountain", &first);
    context->addTagHandler("fountain", &second);
    // Adding a handler again keeps a second entry, so one activation runs it twice.
    context->addTagHandler("fountain", &first);
    context->activateTag("fountain", true);
    EXPECT_EQ(log, (std::vector<std::string>{"first on", "second on", "first on"}));
    log.clear();
    context->activateTag("nobody", true);
    EXPECT_TRUE(log.empty());
    // From first, second, first this drops the leading entry; with second gone too, one first
    // remains to log "first off".
    context->removeTagHandler("fountain", &first);
    context->removeTagHandler("fountain", &second);
    context->activateTag("fountain", false);
    EXPECT_EQ(log, std::vector<std::string>{"first off"}) << "only the first of the two entries went";
    // Removes the last entry, so the context keeps no pointer to these local handlers once the
    // test body ends.
    context->removeTagHandler("fountain", &first);
    w.getUserContext(2)->activateTag("fountain", true);
    // The log isn't cleared after "first off", so a size of 1 means nothing was added.
    EXPECT_EQ(log.size(), 1u) << "another user's context";
}

TEST_F(WorldTest, PathsAreHeldWeaklyByName)
{
    World& w = makeWorld();
    zk::UserContext* context = w.getUserContext(3);
    auto route = path(w);
    auto other = path(w);
    context->setPath("route", route);
    EXPECT_EQ(context->getPath("route"), route);
    EXPECT_EQ(context->getPath("nothing"), nullptr);

    // The second argument names the path expected under that name; a live entry is cleared only
    // when it matches.
    context->unsetPath("route", other);
    EXPECT_EQ(context->getPath("route"), route) << "another live path leaves the entry alone";
    context->setPath("route", other);
    EXPECT_EQ(context->getPath("route"), other) << "replaced";
    context->unsetPath("route", other);
    EXPECT_EQ(context->getPath("route"), nullptr);

    context->setPath("route", route);
    // Drops the test's only reference to the path, so the null below also shows that neither the
    // context nor the world keeps it alive.
    route.reset();
    EXPECT_EQ(context->getPath("route"), nullptr) << "its path is gone";
    context->unsetPath("route", other);
    context->unsetPath("route", nullptr);
    EXPECT_EQ(context->getPath("route"), nullptr);
    // An expired entry doesn't block its name: a new path can take it.
    context->setPath("route", other);
    EXPECT_EQ(context->getPath("route"), other);
}

} // namespace
