/*
 * Looks up keys in parsed YAML nodes and turns failures of yaml-cpp into empty results. The typed
 * readers go through child and scalarText, which catch the library's exceptions, so callers test a
 * result instead of catching.
 */
#include "objects/avatars/AvatarDefinition.h"

#include <cmath>

namespace zk::avatars {

YAML::Node child(const YAML::Node& node, const char* key)
{
    try {
        if (node.IsDefined() && node.IsMap()) {
            // Through a const node, operator[] looks the key up without adding it.
            const YAML::Node value = node[key];
            if (value.IsDefined())
                return value;
        }
    } catch (const YAML::Exception&) {
    }
    // An undefined node, as a missing key gives.
    return YAML::Node(YAML::NodeType::Undefined);
}

namespace {

std::optional<std::string> scalarText(const YAML::Node& node)
{
    try {
        if (node.IsDefined() && node.IsScalar())
            return node.Scalar();
    } catch (const YAML::Exception&) {
    }
    return std::nullopt;
}

} // namespace

std::optional<float> readFloat(const YAML::Node& node, const char* key, float limit)
{
    const YAML::Node value = child(node, key);
    // Conversion is tried on scalars alone; text that is no number throws in as<float>, and the
    // catch makes it missing too.
    if (!scalarText(value))
        return std::nullopt;
    try {
        const float number = value.as<float>();
        // YAML's .nan and .inf convert without an exception, so they are turned away here.
        if (std::isfinite(number) && std::fabs(number) <= limit)
            return number;
    } catch (const YAML::Exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> readString(const YAML::Node& node, const char* key, std::size_t maxBytes)
{
    std::optional<std::string> text = scalarText(child(node, key));
    // Text that is too long is dropped whole, not cut.
    if (text && text->size() > maxBytes)
        return std::nullopt;
    return text;
}

AnimationNames readAnimationNames(const YAML::Node& definition, const char* key, const char* restName)
{
    AnimationNames names;
    const YAML::Node map = child(definition, key);
    const char* const keys[] = {restName, "walk", "run", "run2"};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = readString(map, keys[i]).value_or(std::string());
    return names;
}

} // namespace zk::avatars
