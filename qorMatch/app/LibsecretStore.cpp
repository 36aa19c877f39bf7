// LibsecretStore.cpp (qormatch_app)

#include "LibsecretStore.h"

#include "Logger.h"

#include <libsecret/secret.h>

namespace {

// Keeps one secret per server name through libsecret and moves to an in-memory store at the first
// error. Each operation tries the service first, and a reported error goes through messageOf() to
// _fallBack(), after which the same call is finished by mMemory. The shared mUnavailable flag is
// never reset, so later calls on that object skip the service. The schema is static because
// libsecret gets a pointer to it on every call.
const SecretSchema* tokenSchema()
{
    static const SecretSchema schema = {
        "org.qormatch.CatalogueToken",
        SECRET_SCHEMA_NONE,
        {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Copies the text before freeing the error, and takes ownership of it: the caller's pointer must
// not be used afterwards. A null error gives "unknown error".
std::string messageOf(GError* error)
{
    std::string message = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

} // namespace

// The early return keeps the log to one warning per object. Secrets already in the service are not
// copied to memory, so lookups after this find only what was stored since.
void LibsecretStore::_fallBack(const std::string& reason)
{
    if (mUnavailable)
        return;
    mUnavailable = true;
    Logger::shared().log("The secret service is not available (" + reason
                         + "): the catalogue token is kept for this run only");
}

bool LibsecretStore::storeSecret(const std::string& server, const std::string& secret)
{
    if (!mUnavailable) {
        GError* error = nullptr;
        const std::string label = "qorMatch catalogue token for " + server;
        if (secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       secret.c_str(), nullptr, &error, "server", server.c_str(),
                                       nullptr))
            return true;
        _fallBack(messageOf(error));
    }
    return mMemory.storeSecret(server, secret);
}

std::optional<std::string> LibsecretStore::secret(const std::string& server)
{
    if (!mUnavailable) {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "server",
                                                   server.c_str(), nullptr);
        if (!error) {
            // Null without an error means that no item matches the server, which is a normal
            // answer and does not trigger the fallback.
            if (!value)
                return std::nullopt;
            // The text is copied first because libsecret's buffer has to be released with
            // secret_password_free().
            std::string result = value;
            secret_password_free(value);
            return result;
        }
        _fallBack(messageOf(error));
    }
    return mMemory.secret(server);
}

bool LibsecretStore::removeSecret(const std::string& server)
{
    if (!mUnavailable) {
        GError* error = nullptr;
        secret_password_clear_sync(tokenSchema(), nullptr, &error, "server", server.c_str(),
                                   nullptr);
        // The call's own result is ignored: it is also false when nothing matched, and removing an
        // absent secret counts as success here.
        if (!error)
            return true;
        _fallBack(messageOf(error));
    }
    return mMemory.removeSecret(server);
}
