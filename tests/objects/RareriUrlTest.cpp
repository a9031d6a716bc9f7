// Links from web surfaces to the world: every form of the link text, and a
// click on a name activating the owner's objects of that name.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "objects/ActionInterpreter.h"
#include "objects/RareriUrl.h"
#include "tests/objects/ObjectTestSupport.h"

namespace {

using namespace zkobjects;

// Checks two stages of a link click: the parser, which splits the text into a kind, a name and
// arguments, and the handler, which activates the objects registered under that name. The first
// test runs the parser alone over a table of links. The second registers recording objects in one
// user's context, sends links through the handler and compares what the objects wrote to a shared
// log. The names are registered under the owner's mutex, which has to be free again before the
// handler runs, because an activated object may look names up itself. The log is cleared before
// each link, so a row sees just its own activations.
TEST(RareriUrl, LinkForms)
{
    struct Case {
        const char* url;
        int kind;
        const char* name;
        const char* arguments;
    };
    // The words after the name decide the kind. The words "tag" and "mover" are dropped and the
    // rest becomes the arguments, so "door tag fire now" gives "fire now", while "door open wide"
    // keeps "open" in its arguments. A command link leaves the name empty and passes its whole
    // text on. Matching is by case, so "Click" is no click.
    const Case cases[] = {
        {"rareri:?click door", RARERI_CLICK, "door", ""},
        {"rareri:?click%20door", RARERI_CLICK, "door", ""},
        {"rareri:?click door 5", RARERI_CLICK, "door 5", ""},
        {"rareri:?click", RARERI_NONE, "", ""},
        {"rareri:?Click door", RARERI_NONE, "", ""},
        {"rareri:?clickdoor", RARERI_NONE, "", ""},
        {"rareri:?click door tag fire", RARERI_CLICK_TAG, "door", "fire"},
        {"rareri:?click door tag fire now", RARERI_CLICK_TAG, "door", "fire now"},
        {"rareri:?click door mover 1 2", RARERI_CLICK_MOVER, "door", "1 2"},
        {"rareri:?click door open wide", RARERI_CLICK_ARGUMENTS, "door", "open wide"},
        {"rareri:?click teleport 1n 2w", RARERI_CLICK_COMMAND, "", "teleport 1n 2w"},
        {"rareri:?click camera me", RARERI_CLICK_COMMAND, "", "camera me"},
        {"rareri:?click warp 10", RARERI_CLICK_COMMAND, "", "warp 10"},
        {"rareri:?click avseq wave", RARERI_CLICK_COMMAND, "", "avseq wave"},
        {"rareri:?click teleport", RARERI_CLICK, "teleport", ""}, // one word is a name
        {"rareri:?open", RARERI_OPEN, "", ""},
        {"rareri:?open http://example.com/x", RARERI_OPEN, "", "http://example.com/x"},
        {"rareri:?close", RARERI_CLOSE, "", ""},
        {"rareri:?close now", RARERI_CLOSE, "", ""},
        {"rareri:?click a%4", RARERI_CLICK, "a%4", ""},   // an escape cut short stays
        {"rareri:?click a%zz", RARERI_CLICK, "a%zz", ""}, // not hexadecimal
        {"rareri:?click a%2", RARERI_CLICK, "a%2", ""},
        {"rareri:?click %41%62", RARERI_CLICK, "Ab", ""},
        {"http://x/rareri:?click door", RARERI_NONE, "", ""}, // must begin with it
        {"rareri:click door", RARERI_NONE, "", ""},
        {"", RARERI_NONE, "", ""},
    };
    // The checks are EXPECT, so a failing row does not hide the rows after it; the streamed link
    // tells which row failed.
    for (const Case& c : cases) {
        const RareriUrlCommand command = parseRareriUrlCommand(c.url);
        EXPECT_EQ(command.kind, c.kind) << c.url;
        EXPECT_EQ(command.name, c.name) << c.url;
        EXPECT_EQ(command.arguments, c.arguments) << c.url;
    }
}

// Records its activations; may look names up again while being activated.
class ActivatedObject final : public StandardObject {
public:
    // One log is shared by several objects, so the order of activation between them shows in a
    // single list.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> entries;
    };

    ActivatedObject(StandardObjectServices* services, std::string label, std::shared_ptr<Log> log,
                    zk::UserContext* lookUpAgain = nullptr)
        : StandardObject(services), label_(std::move(label)), log_(std::move(log)), lookUpAgain_(lookUpAgain)
    {
    }

    // The second lookup runs before the log is locked, so the log's mutex is not held while the
    // registry's is taken. An entry reads "first by 7 local at 0.000000,0.000000,0.000000", since
    // std::to_string prints six decimals.
    void activated(const glm::vec3& hit, const EventOrigin& origin) override
    {
        if (lookUpAgain_)
            (void)getNamedObjects(lookUpAgain_, "door"); // would deadlock under the registry's lock
        std::lock_guard lock(log_->mutex);
        log_->entries.push_back(label_ + " by " + std::to_string(origin.userId) +
                                (origin.remote ? " remote" : " local") + " at " + std::to_string(hit.x) + "," +
                                std::to_string(hit.y) + "," + std::to_string(hit.z));
    }

private:
    std::string label_;
    std::shared_ptr<Log> log_;
    // Borrowed, and null for objects that just record.
    zk::UserContext* lookUpAgain_;
};

TEST(RareriUrl, AClickOnANameActivatesTheOwnersObjectsOfThatName)
{
    objects_test::FakeWorld world;
    zk::UserContext* owner = world.getUserContext(7);
    auto log = std::make_shared<ActivatedObject::Log>();
    // This object alone gets the context, so a click on "door" re-enters the registry in the
    // middle of the activations and still has to reach "second".
    auto first = std::make_shared<ActivatedObject>(world.services(), "first", log, owner);
    auto second = std::make_shared<ActivatedObject>(world.services(), "second", log);
    auto gate = std::make_shared<ActivatedObject>(world.services(), "gate", log);
    auto twoWords = std::make_shared<ActivatedObject>(world.services(), "quoted", log);
    {
        // The block ends the lock before any link is handled. The registry receives raw pointers,
        // so the shared pointers above must stay alive until the names are removed at the end.
        ZKMutex::Lock lock(owner->getNamedObjectsMutex());
        owner->addNamedObject("door", first.get());
        owner->addNamedObject("door", second.get());
        owner->addNamedObject("gate", gate.get());
        owner->addNamedObject("door 5", twoWords.get());
    }
    struct Case {
        const char* url;
        std::vector<std::string> activated;
    };
    const std::string at = " at 0.000000,0.000000,0.000000";
    // Both doors are expected in the order they were registered. Rows with an empty list include
    // links that parse well but are no plain click on a name, such as the tag, command and open
    // forms.
    const Case cases[] = {
        {"rareri:?click door", {"first by 7 local" + at, "second by 7 local" + at}},
        {"rareri:?click%20gate", {"gate by 7 local" + at}},
        {"rareri:?click door 5", {"quoted by 7 local" + at}},
        {"rareri:?click door tag fire", {}},
        {"rareri:?click teleport 1n 2w", {}},
        {"rareri:?click door open wide", {}},
        {"rareri:?open door", {}},
        {"rareri:?click nobody", {}},
        {"rareri:?click", {}},
    };
    for (const Case& c : cases) {
        log->entries.clear();
        // The 7 passed here is what comes back as origin.userId in the entries, marked as local.
        handleRareriUrl(c.url, 7, owner);
        EXPECT_EQ(log->entries, c.activated) << c.url;
    }
    // Another user's context knows nothing of these names; no context, nothing.
    log->entries.clear();
    handleRareriUrl("rareri:?click door", 8, world.getUserContext(8));
    handleRareriUrl("rareri:?click door", 7, nullptr);
    EXPECT_TRUE(log->entries.empty());
    {
        // The names go while the objects still exist, so no dangling pointer stays in the context
        // when the shared pointers are released.
        ZKMutex::Lock lock(owner->getNamedObjectsMutex());
        owner->removeNamedObject("door", first.get());
        owner->removeNamedObject("door", second.get());
        owner->removeNamedObject("gate", gate.get());
        owner->removeNamedObject("door 5", twoWords.get());
    }
}

} // namespace
