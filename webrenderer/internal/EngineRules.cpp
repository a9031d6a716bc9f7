/*
 * Decides from plain values how the web renderer behaves, and converts the engine's text. The
 * sandbox choice is split in two: one overload gathers the environment and marker files, the other
 * applies the order of precedence to what it is given. Nothing is kept between calls, so they need
 * no order.
 */
#include "webrenderer/internal/EngineRules.h"

#include "foundation/WebAddress.h"
#include "objectpath/textures/WebRendererInterface.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace webkitplugin {

namespace {

constexpr const char* kContainerMarkers[] = {"/.dockerenv", "/run/.containerenv"};
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Picks the sequence length by the size of cp and puts six bits in each following byte: U+20AC
// becomes E2 82 AC. Surrogates are not refused here, so the caller must replace them first.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

bool rendererSuppressed(const char* value)
{
    return value != nullptr && std::strcmp(value, "1") != 0;
}

SandboxChoice chooseSandbox(const char* settingValue, const char* containerVariable, bool containerMarkerFound)
{
    if (settingValue && std::strcmp(settingValue, "1") == 0)
        return {true, SandboxReason::Setting};
    if (settingValue && std::strcmp(settingValue, "0") == 0)
        return {false, SandboxReason::Setting};
    // Reached when the setting is unset or neither "1" nor "0", so a value such as "yes" does not
    // decide. An empty container variable counts as unset.
    if (containerMarkerFound || (containerVariable && *containerVariable))
        return {false, SandboxReason::Container};
    return {true, SandboxReason::Default};
}

SandboxChoice chooseSandbox()
{
    bool marker = false;
    for (const char* path : kContainerMarkers)
        marker = marker || access(path, F_OK) == 0;
    return chooseSandbox(std::getenv("QUELORA_WEB_SANDBOX"), std::getenv("container"), marker);
}

bool addressAllowed(std::string_view url)
{
    if (url == "about:blank" || url == "about:srcdoc")
        return true;
    // The same check as every link and desktop address of the client.
    return zk::browserAddress(url).has_value();
}

int cursorKindForName(std::string_view name)
{
    struct Entry {
        std::string_view name;
        int kind;
    };
    // Names are matched exactly, case included; one that is not listed, such as "grab", gets the
    // arrow.
    static constexpr Entry kTable[] = {
        {"pointer", IWebRendererBrowser::CURSOR_HAND}, {"crosshair", IWebRendererBrowser::CURSOR_CROSSHAIR},
        {"wait", IWebRendererBrowser::CURSOR_BUSY},    {"progress", IWebRendererBrowser::CURSOR_BUSY},
        {"text", IWebRendererBrowser::CURSOR_IBEAM},   {"vertical-text", IWebRendererBrowser::CURSOR_IBEAM},
    };
    for (const Entry& entry : kTable)
        if (entry.name == name)
            return entry.kind;
    return IWebRendererBrowser::CURSOR_ARROW;
}

std::string utf8FromUtf16(const char16_t* text, std::uint64_t length)
{
    std::string out;
    if (!text)
        return out;
    for (std::uint64_t i = 0; i < length; ++i) {
        const char32_t unit = text[i];
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text; it
        // is then replaced as unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // extra step of i skips the low half just used.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacementCharacter);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace webkitplugin
