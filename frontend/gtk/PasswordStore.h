#pragma once
// Where the login password is kept between runs: the desktop's Secret
// Service (through libsecret) when one answers, else nowhere. The client
// never writes a password into its preferences file. Main thread (the
// calls wait for the Secret Service).

#include <memory>
#include <string>

namespace zkfrontend {

class IPasswordStore {
public:
    virtual ~IPasswordStore() = default;
    // Empty when none is kept.
    virtual std::string lookup(const std::string& user, const std::string& host) = 0;
    virtual void store(const std::string& user, const std::string& host, const std::string& password) = 0;
};

// The Secret Service store; a store that keeps nothing when the program is
// built without libsecret. Failures are one line on standard error.
std::unique_ptr<IPasswordStore> makeSecretServiceStore();

} // namespace zkfrontend
