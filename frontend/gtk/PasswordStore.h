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
    // Empty when none is kept. Asked with an empty user name (none known
    // yet) it keeps nothing but still finds out whether a password can be
    // kept (whyNotKept).
    virtual std::string lookup(const std::string& user, const std::string& host) = 0;
    virtual void store(const std::string& user, const std::string& host, const std::string& password) = 0;
    // Why no password is kept, once a lookup or store found out (empty while
    // the store works), as a sentence for the user: the login window shows it.
    virtual std::string whyNotKept() const = 0;
};

// What the Secret Service store says once no keyring answered it.
inline constexpr const char* kNoKeyringAnswered =
    "No keyring (a Secret Service such as GNOME Keyring or KeePassXC) answered on this desktop. "
    "The program's log says why.";

// The Secret Service store; a store that keeps nothing when the program is
// built without libsecret. The first failure is one line in the log, with
// the service's own words, and whyNotKept() says kNoKeyringAnswered from
// then on.
std::unique_ptr<IPasswordStore> makeSecretServiceStore();

} // namespace zkfrontend
