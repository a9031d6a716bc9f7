#pragma once
// Reading the keys of one avatar definition (a map of the world's avatar
// list, YAML): typed lookups that never throw, treat a value of the wrong
// kind as missing, and refuse numbers that are not finite or names longer
// than a model, animation or texture name can be. Definitions come from
// world servers, so nothing read here is trusted.
//
// Threads: any; a definition node is read-only once the list is parsed, but
// yaml-cpp nodes are not safe to read from two threads at once, so callers
// read a definition under the avatar manager's lock (object constructors).

#include <array>
#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

namespace zk::avatars {

// Longest model, animation or texture name taken from a definition.
inline constexpr std::size_t kMaxNameBytes = 255;
// Largest magnitude of a height offset (world units).
inline constexpr float kMaxOffset = 1000.0f;

// The value under key when node is a map that holds it; otherwise an
// undefined node. Never throws.
YAML::Node child(const YAML::Node& node, const char* key);
// A scalar read as a finite float within +-limit; nothing otherwise.
std::optional<float> readFloat(const YAML::Node& node, const char* key, float limit);
// A scalar of at most maxBytes bytes; nothing otherwise.
std::optional<std::string> readString(const YAML::Node& node, const char* key, std::size_t maxBytes = kMaxNameBytes);

// Four animation names (at rest, walk, run, fast run) under the map at
// `key`; names are empty when missing or when the value is not a map.
using AnimationNames = std::array<std::string, 4>;
AnimationNames readAnimationNames(const YAML::Node& definition, const char* key, const char* restName);

} // namespace zk::avatars
