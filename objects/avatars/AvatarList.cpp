/*
 * Parses avatar list text in two passes over one copy: the first feeds parser events to a counter,
 * the second builds the tree. Control runs from readFile through parse to parseQuietly, where the
 * limits are applied and exceptions become the error string of a Result. Logging stays in the
 * outer two, so parseQuietly can be used alone.
 */
#include "objects/avatars/AvatarList.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <yaml-cpp/eventhandler.h>

#include "foundation/Log.h"

namespace zk {

namespace {

// Thrown by the counting pass to stop the parser at once.
struct LimitReached {
    // Holds only the tail of the message; parseQuietly puts "avatar list " before it. The type
    // does not derive from std::exception, so it needs its own catch.
    std::string message;
};

// Counts nodes and depth as the parser reports them; the parser calls the
// start events before it descends, so throwing there bounds its recursion.
class LimitCounter final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { count(); }
    // An alias is one event, and so one node, however large the node it refers to.
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { count(); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override { count(); }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        enter();
    }
    void OnSequenceEnd() override { --depth_; }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
    {
        enter();
    }
    void OnMapEnd() override { --depth_; }

private:
    void count()
    {
        // The count goes up before the test: node 50000 passes and node 50001 throws. It does not
        // fall when a container ends, unlike the depth.
        if (++nodes_ > AvatarListReader::kMaxNodes)
            throw LimitReached{"more than " + std::to_string(AvatarListReader::kMaxNodes) + " nodes"};
    }
    void enter()
    {
        // A list or map counts as a node itself, besides its contents.
        count();
        if (++depth_ > AvatarListReader::kMaxDepth)
            throw LimitReached{"nested deeper than " + std::to_string(AvatarListReader::kMaxDepth) + " levels"};
    }

    std::size_t nodes_ = 0;
    int depth_ = 0;
};

// ok() looks at the error text alone, so the message must not be empty.
AvatarListReader::Result refused(std::string message)
{
    AvatarListReader::Result result;
    result.error = std::move(message);
    return result;
}

} // namespace

void reportYamlError(const std::string& message)
{
    LOG_WARNING("YAML parsing error: %s\n", message.c_str());
}

AvatarListReader::Result AvatarListReader::parseQuietly(std::string_view text)
{
    if (text.size() > kMaxBytes)
        return refused("avatar list larger than " + std::to_string(kMaxBytes) + " bytes");
    const std::string copy(text);
    try {
        {
            // This scope ends the first parser and its stream before the tree is built. Both
            // passes take only the first document, so what was counted is what gets loaded.
            std::istringstream stream(copy);
            YAML::Parser parser(stream);
            LimitCounter counter;
            parser.HandleNextDocument(counter);
        }
        Result result;
        result.document = YAML::Load(copy);
        return result;
    } catch (const LimitReached& limit) {
        return refused("avatar list " + limit.message);
    } catch (const std::exception& error) {
        // YAML::Exception's text carries the line and column.
        return refused(error.what());
    }
}

AvatarListReader::Result AvatarListReader::parse(std::string_view text)
{
    Result result = parseQuietly(text);
    if (!result.ok())
        reportYamlError(result.error);
    return result;
}

AvatarListReader::Result AvatarListReader::readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // This path returns before parse(), so it has to log its own error.
    if (!file) {
        Result result = refused("cannot open " + path);
        reportYamlError(result.error);
        return result;
    }
    // Read one byte past the limit: a longer file is refused unread.
    std::string text(kMaxBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Cuts the buffer to the bytes really read. A file of 262145 bytes or more leaves 262145 here,
    // one above kMaxBytes, and parseQuietly refuses it.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return parse(text);
}

} // namespace zk
