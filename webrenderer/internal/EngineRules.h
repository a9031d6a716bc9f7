#pragma once
// The web renderer's decisions that need no engine: whether it starts,
// whether WebKit's sandbox is on, which addresses a page may load, how a
// cursor name maps to the client's cursor kinds, the cache folder.
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace webkitplugin {

// The "ZK_NO_CEF" rule: web pages are off when the variable is set to
// anything other than exactly "1" (the empty value included). value: null
// when the variable is unset.
bool rendererSuppressed(const char* value);

// Where the sandbox decision came from, for the start-up line.
enum class SandboxReason { Default, Container, Setting };

struct SandboxChoice {
    bool enabled;
    SandboxReason reason;
};

// WebKit's bubblewrap sandbox is on, except inside a container (where
// bubblewrap usually cannot make its namespaces): "QUELORA_WEB_SANDBOX"=1
// or 0 decides outright; otherwise a container marker file (/.dockerenv,
// /run/.containerenv) or the "container" variable of systemd-nspawn and
// podman turns it off.
// settingValue: QUELORA_WEB_SANDBOX or null; containerVariable: "container" or null.
SandboxChoice chooseSandbox(const char* settingValue, const char* containerVariable, bool containerMarkerFound);
// The same, reading the environment and the marker files.
SandboxChoice chooseSandbox();

// Whether a page may go to this address once its owner has let the
// navigation pass: plain http and https addresses only (zk::browserAddress),
// plus the empty pages a frame starts with ("about:blank", "about:srcdoc").
// Schemes compare without case.
bool addressAllowed(std::string_view url);

// The client's cursor kind for a CSS cursor name as the engine sets it.
int cursorKindForName(std::string_view name);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUtf16(const char16_t* text, std::uint64_t length);

} // namespace webkitplugin
