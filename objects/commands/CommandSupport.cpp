/*
 * Registers the handlers of all command groups and holds the helpers they share: finding a
 * command's target objects, reading numbers out of words, checking an address's scheme and
 * fetching a texture by name. The number readers use the classic locale, so a decimal point reads
 * the same whatever the user's language settings.
 */
#include "objects/commands/CommandSupport.h"

#include <cctype>
#include <locale>
#include <sstream>

#include "objects/RareriUrl.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/SeqPlayer.h"

namespace zkobjects {

void registerActionCommands(ActionInterpreter& interpreter, const ActionCommandHooks& given)
{
    // The defaults go into a copy before any group is registered, because handlers may capture the
    // hooks by value and would miss one filled in later.
    ActionCommandHooks hooks = given;
    if (!hooks.webLink)
        hooks.webLink = handleRareriUrl;
    if (!hooks.setSeq)
        hooks.setSeq = setSeq;
    commands::registerStateCommands(interpreter);
    commands::registerSurfaceCommands(interpreter, hooks);
    commands::registerColourCommands(interpreter);
    commands::registerMotionCommands(interpreter);
    commands::registerTextureAnimationCommands(interpreter);
    commands::registerAttachmentCommands(interpreter, hooks);
}

} // namespace zkobjects

namespace zkobjects::commands {

namespace {

constexpr const char* kSchemeMark = "://";

// Only text is lowered, so word must be given in lower case. The final length test rejects longer
// texts: "httpx" matches all of "http" but still fails.
bool equalsNoCase(const std::string& text, const char* word)
{
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    return i == text.size();
}

} // namespace

std::vector<std::shared_ptr<StandardObject>> targetsOf(const ActionContext& context, const std::string& targetName)
{
    // A given name decides alone: when it matches nothing, the acting object is not used in its
    // place.
    if (!targetName.empty())
        return getNamedObjects(context.userContext, targetName);
    if (context.object)
        return {context.object};
    return {};
}

bool readLeadingNumber(const std::string& word, double* out)
{
    std::istringstream in(word);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    // Only the start of the word has to be a number: "2.5m" gives 2.5, while "abc" fails and
    // leaves *out untouched.
    if (in.fail())
        return false;
    *out = value;
    return true;
}

std::vector<double> numbersAmong(const std::vector<std::string>& words)
{
    // Words without a leading number are skipped, so positions shift: "3", "x", "4.5" gives 3 and
    // 4.5.
    std::vector<double> numbers;
    for (const std::string& word : words) {
        double value = 0.0;
        if (readLeadingNumber(word, &value))
            numbers.push_back(value);
    }
    return numbers;
}

int streamInt(const std::string& word)
{
    std::istringstream in(word);
    in.imbue(std::locale::classic());
    int value = 0;
    in >> value; // stores 0 on failure and the nearest limit when out of range
    return value;
}

bool hasWebSchemeOrNone(const std::string& address)
{
    const std::size_t mark = address.find(kSchemeMark);
    if (mark == std::string::npos)
        return true;
    const std::string scheme = address.substr(0, mark);
    return equalsNoCase(scheme, "http") || equalsNoCase(scheme, "https");
}

std::shared_ptr<zk::engine::Texture> fetchNamedTexture(StandardObjectServices& services, const std::string& name,
                                                       const std::string& defaultExtension, bool sRGB)
{
    bool objectPathName = true;
    const std::string completed = processUrl(name, defaultExtension, &objectPathName);
    if (completed.empty())
        return nullptr; // refused address (reported by processUrl)
    return services.getTexture(completed, objectPathName, sRGB);
}

} // namespace zkobjects::commands
