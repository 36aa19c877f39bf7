// SecretStore.h (qormatch_model)
// Where the catalogue's access token lives: one secret per server, never in the settings file.
// The desktop shell installs the system's secret service; the built-in store keeps secrets in
// memory for the run.

#pragma once

#include <map>
#include <optional>
#include <string>

class SecretStore
{
public:
    virtual ~SecretStore() = default;
    // True when the secret is stored.
    virtual bool storeSecret(const std::string& server, const std::string& secret) = 0;
    virtual std::optional<std::string> secret(const std::string& server) = 0;
    // Forgets the server's secret; true when none is left.
    virtual bool removeSecret(const std::string& server) = 0;

    // The process-wide store; null puts back the built-in in-memory one.
    static SecretStore& shared();
    static void setShared(SecretStore* store);
};

class MemorySecretStore : public SecretStore
{
public:
    bool storeSecret(const std::string& server, const std::string& secret) override;
    std::optional<std::string> secret(const std::string& server) override;
    bool removeSecret(const std::string& server) override;

private:
    std::map<std::string, std::string> mSecrets;
};
