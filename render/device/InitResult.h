#pragma once
// The concrete init-result record: collects what a device reports while it
// sets itself up. It prints nothing; its owner decides what to show.

#include <string>
#include <vector>

#include "render/device/Device.h"

namespace zkdeviceinterface {

class InitResult final : public IInitResult {
public:
    InitResult() = default;
    ~InitResult() = default;

    // Both copy the text; a null text is ignored.
    void addError(const char* text) override;
    void addWarning(const char* text) override;
    bool hasErrors() const override { return !errors_.empty(); }

    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    std::vector<std::string> errors_;
    std::vector<std::string> warnings_;
};

} // namespace zkdeviceinterface
