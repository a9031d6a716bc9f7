/*
 * Gathers errors and warnings in arrival order in separate lists, so warnings never make
 * hasErrors() true.
 */
#include "render/device/InitResult.h"

namespace zkdeviceinterface {

void InitResult::addError(const char* text)
{
    if (text)
        errors_.emplace_back(text);
}

void InitResult::addWarning(const char* text)
{
    if (text)
        warnings_.emplace_back(text);
}

} // namespace zkdeviceinterface
