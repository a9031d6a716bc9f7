// World-setting texts from a world server, decoded by every converter that
// Settings::get uses: booleans, numbers, strings and float vectors.
#include "foundation/SettingConverters.h"
#include "foundation/Settings.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace zk::util::settingconverters;

template <typename T>
void decodeAs(const std::string& text)
{
    T value{};
    Converter<T>::decode(text, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), data ? size : 0);
    decodeAs<bool>(text);
    decodeAs<std::string>(text);
    decodeAs<int>(text);
    decodeAs<unsigned int>(text);
    decodeAs<float>(text);
    decodeAs<double>(text);
    decodeAs<glm::vec2>(text);
    decodeAs<glm::vec3>(text);
    decodeAs<glm::vec4>(text);

    // Through the settings store, as the world's listeners read them; a
    // value that does not decode gives the default.
    zk::util::Settings settings;
    settings.set("value", text);
    (void)settings.get<int>("value", 0);
    (void)settings.get<glm::vec3>("value", glm::vec3(0.0f));
    if (settings.get<bool>("value", true) != (text != "0"))
        __builtin_trap();
    return 0;
}
