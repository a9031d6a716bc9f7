// Key=value texts as ConfigFile reads them (preference files, particle and
// world settings files): every entry read back through the typed getters,
// and a written text must read back as the same entries. Then a key and a
// value cut from the input are set: refused, or kept as one entry.
#include "foundation/ConfigFile.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

constexpr char kKeyValueCut = '\xff'; // splits the input into a key and a value

// A written text reads back as exactly the entries it was written from.
void checkRoundTrip(const ConfigFile& config)
{
    std::ostringstream out;
    config.writeToStream(out);
    std::istringstream in(out.str());
    const ConfigFile reread(in);
    if (reread.getValues() != config.getValues())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), data ? size : 0);
    std::istringstream in(text);
    ConfigFile config(in);
    for (const auto& [key, value] : config.snapshot()) {
        (void)config.getString(key, "");
        (void)config.getInteger(key, 0);
        (void)config.getFloat(key, 0.0f);
        (void)config.getBool(key, false);
        (void)config.getVector(key, glm::vec3(0.0f));
    }
    checkRoundTrip(config);

    const std::size_t cut = text.find(kKeyValueCut);
    const std::string key = text.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    ConfigFile set;
    if (set.setString(key, value) && (set.getValues().size() != 1 || set.getString(key, "") != value))
        __builtin_trap();
    checkRoundTrip(set);
    return 0;
}
