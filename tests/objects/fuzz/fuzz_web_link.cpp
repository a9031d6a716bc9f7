// Link text from strangers' web pages: any bytes parse into one of the
// known forms with only the parts that form carries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objects/RareriUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zkobjects::RareriUrlCommand command = zkobjects::parseRareriUrlCommand(text);
    using namespace zkobjects;
    if (command.kind < RARERI_NONE || command.kind > RARERI_CLICK_TAG)
        std::abort();
    const bool named = command.kind == RARERI_CLICK || command.kind == RARERI_CLICK_ARGUMENTS ||
                       command.kind == RARERI_CLICK_MOVER || command.kind == RARERI_CLICK_TAG;
    if (!named && !command.name.empty())
        std::abort();
    const bool withArguments = command.kind == RARERI_OPEN || command.kind == RARERI_CLICK_ARGUMENTS ||
                               command.kind == RARERI_CLICK_COMMAND || command.kind == RARERI_CLICK_MOVER ||
                               command.kind == RARERI_CLICK_TAG;
    if (!withArguments && !command.arguments.empty())
        std::abort();
    // Decoding never makes text longer.
    if (command.name.size() > size || command.arguments.size() > size)
        std::abort();
    return 0;
}
