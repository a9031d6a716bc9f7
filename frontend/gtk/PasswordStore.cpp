/*
 * Keeps login passwords in the desktop's Secret Service when built with libsecret, and otherwise
 * supplies a store that keeps nothing. Callers see one interface either way and can ask
 * whyNotKept() for the reason. The first error of a lookup or a store switches the service off for
 * that store object's lifetime, so later calls return at once. The libsecret calls are synchronous
 * and block the calling thread until the service answers.
 */
#include "frontend/gtk/PasswordStore.h"

#if QUELORA_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include "foundation/Log.h"
#endif

namespace zkfrontend {
namespace {

#if QUELORA_HAVE_LIBSECRET
const SecretSchema* schema()
{
    // Static because libsecret is handed a pointer to it on each call. The entry with a null name
    // ends the attribute list. Lookup and store must pass the same attribute names, or a stored
    // password is not found again.
    static const SecretSchema kSchema = {"org.quelora.Login",
                                         SECRET_SCHEMA_NONE,
                                         {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

class SecretServiceStore final : public IPasswordStore {
public:
    std::string lookup(const std::string& user, const std::string& host) override
    {
        // Asked without a user name too (a first start), so that the login
        // window learns at once whether a password can be kept.
        if (!available_)
            return {};
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "user", user.c_str(), "host",
                                                      host.c_str(), nullptr);
        // An error differs from a missing password: libsecret then returns null with no error set,
        // which gives an empty string and leaves the store available.
        if (error) {
            report(error);
            return {};
        }
        std::string out = password ? password : "";
        secret_password_free(password);
        return out;
    }

    void store(const std::string& user, const std::string& host, const std::string& password) override
    {
        // A password without a user name is not stored, though a lookup without one is allowed.
        if (user.empty() || !available_)
            return;
        GError* error = nullptr;
        const std::string label = "Quelora password for " + user + " at " + host;
        // The label is only what a keyring program displays; user and host identify the entry.
        // Storing again for the same pair replaces the earlier password.
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                   &error, "user", user.c_str(), "host", host.c_str(), nullptr);
        if (error)
            report(error);
    }

    std::string whyNotKept() const override { return whyNotKept_; }

private:
    // After the first failure (no Secret Service on this desktop) the
    // store stays quiet. The service's words (a D-Bus error) are for whoever
    // sets up the desktop: the log has them.
    void report(GError* error)
    {
        // The message is logged before the error is freed, as this function takes ownership of it.
        // Callers must not touch the error afterwards.
        LOG_WARNING("Password not kept: %s", error->message);
        whyNotKept_ = kNoKeyringAnswered;
        g_error_free(error);
        available_ = false;
    }

    bool available_ = true;
    std::string whyNotKept_;
};
#endif

// Its empty lookup answer looks the same as "no password found", so a caller needs no special
// case.
class NoPasswordStore final : public IPasswordStore {
public:
    std::string lookup(const std::string&, const std::string&) override { return {}; }
    void store(const std::string&, const std::string&, const std::string&) override {}
    std::string whyNotKept() const override { return "This build of Quelora has no Secret Service support."; }
};

} // namespace

// The choice is made at build time, and the caller owns the store it gets.
std::unique_ptr<IPasswordStore> makeSecretServiceStore()
{
#if QUELORA_HAVE_LIBSECRET
    return std::make_unique<SecretServiceStore>();
#else
    return std::make_unique<NoPasswordStore>();
#endif
}

} // namespace zkfrontend
