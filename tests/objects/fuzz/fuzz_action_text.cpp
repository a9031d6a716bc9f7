// Action text from any builder: splitting into statements and commands,
// the argument parser's accessors and the resource-name rules must hold
// for any bytes. A resource name never leaves as a URL of another scheme.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objects/ActionArgumentParser.h"
#include "objects/ActionInterpreter.h"

namespace {

bool isWebUrl(const std::string& url)
{
    std::string scheme = url.substr(0, url.find("://"));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const zk::ActionArgumentParser parser(text);
    const char* skip[] = {"tag=", nullptr};
    for (const std::string& token : parser.tokens()) {
        if (token.empty())
            std::abort();
    }
    (void)parser.textArgument();
    (void)parser.intAtIndex(0, skip);
    (void)parser.stringAtIndex(1, std::string(), skip);
    (void)parser.doubleAtIndex(0, 1.0);
    (void)parser.optionAsInt("time", 3);
    (void)parser.optionAsDouble("radius", 2.0);
    (void)parser.optionAsBool("yes", "no", false);

    bool objectPath = false;
    const std::string url = zkobjects::processUrl(text, "jpg", &objectPath);
    if (!objectPath && !url.empty() && !isWebUrl(url))
        std::abort();

    // Every command of every trigger reaches the dispatcher; without an
    // object nothing goes to a mesh.
    zkobjects::ActionInterpreter interpreter(nullptr);
    int commands = 0;
    for (std::size_t i = 0; i < zkobjects::kActionCommandCount; ++i) {
        interpreter.setHandler(static_cast<zkobjects::ActionCommand>(i),
                               [&commands](zkobjects::ActionInterpreter&, const zkobjects::ActionCommandCall& call) {
                                   ++commands;
                                   return call.name == "lock" ? int(zkobjects::ACTION_STOP) : 0;
                               });
    }
    for (const char* trigger : {"create", "activate", "bump"}) {
        zkobjects::ActionContext context;
        context.origin = zkobjects::EventOrigin(1, trigger[0] == 'b');
        (void)interpreter.runAction(text, trigger, context);
    }
    return 0;
}
