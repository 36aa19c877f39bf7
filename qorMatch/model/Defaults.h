// Defaults.h (qormatch_model)
// User defaults: a registered layer (the values set at start-up) under a persistent layer
// (the user's values). The desktop shell backs the persistent layer with its settings file
// by overriding the storage hooks; this class keeps both layers in memory.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

using DefaultValue = std::variant<bool, int64_t, double, std::string>;

class Defaults
{
public:
    virtual ~Defaults() = default;

    void registerDefaults(const std::map<std::string, DefaultValue>& values);
    // The persistent value, else the registered one.
    std::optional<DefaultValue> object(const std::string& key) const;
    void setObject(const std::string& key, const DefaultValue& value);
    void removeObject(const std::string& key);

    // Conversions as the platform makes them: numbers from texts, 0 / false / "" when absent.
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key) const;

    // Writes the persistent layer out; true on success.
    virtual bool synchronize();

    // The process-wide defaults; null puts back the built-in in-memory ones.
    static Defaults& standard();
    static void setStandard(Defaults* defaults);

protected:
    std::map<std::string, DefaultValue> mRegistered;
    std::map<std::string, DefaultValue> mPersistent;
};
