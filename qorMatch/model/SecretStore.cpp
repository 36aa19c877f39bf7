// SecretStore.cpp (qormatch_model)

#include "SecretStore.h"

namespace {

// Hands out the process-wide secret store: the installed one, or a map in memory whose secrets end
// with the process.
MemorySecretStore gBuiltIn;
// Not owned; an installed store must outlive its use here.
SecretStore* gShared = nullptr;

} // namespace

SecretStore& SecretStore::shared()
{
    return gShared ? *gShared : gBuiltIn;
}

void SecretStore::setShared(SecretStore* store)
{
    gShared = store;
}

bool MemorySecretStore::storeSecret(const std::string& server, const std::string& secret)
{
    mSecrets[server] = secret;
    return true;
}

std::optional<std::string> MemorySecretStore::secret(const std::string& server)
{
    const auto found = mSecrets.find(server);
    if (found == mSecrets.end())
        return std::nullopt;
    return found->second;
}

bool MemorySecretStore::removeSecret(const std::string& server)
{
    // Erasing an absent server does nothing, so true holds either way.
    mSecrets.erase(server);
    return true;
}
