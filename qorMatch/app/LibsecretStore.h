// LibsecretStore.h (qormatch_app)
// The catalogue token in the Secret Service (libsecret, synchronous calls), one item per
// server in the default collection. Without a secret service the secrets live in memory for
// the run, with one warning in the log.

#pragma once

#include "SecretStore.h"

class LibsecretStore : public SecretStore
{
public:
    bool storeSecret(const std::string& server, const std::string& secret) override;
    std::optional<std::string> secret(const std::string& server) override;
    bool removeSecret(const std::string& server) override;

    bool usesMemory() const { return mUnavailable; }

private:
    void _fallBack(const std::string& reason);

    bool mUnavailable = false;
    MemorySecretStore mMemory;
};
