// Defaults.cpp (qormatch_model)

#include "Defaults.h"

#include <cmath>
#include <cstdlib>

namespace {

Defaults _gBuiltIn;
Defaults* _gStandard = nullptr;

double toDouble(const DefaultValue& value)
{
    if (const bool* b = std::get_if<bool>(&value))
        return *b ? 1.0 : 0.0;
    if (const int64_t* i = std::get_if<int64_t>(&value))
        return double(*i);
    if (const double* d = std::get_if<double>(&value))
        return *d;
    const std::string& text = std::get<std::string>(value);
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when it finds no number: "abc" gives 0, "12abc" gives 12.
    return end == text.c_str() ? 0.0 : d;
}

} // namespace

void Defaults::registerDefaults(const std::map<std::string, DefaultValue>& values)
{
    // Registering again overwrites the same keys and keeps the others; the user's values are not
    // touched.
    for (const auto& entry : values)
        mRegistered[entry.first] = entry.second;
}

std::optional<DefaultValue> Defaults::object(const std::string& key) const
{
    auto found = mPersistent.find(key);
    if (found != mPersistent.end())
        return found->second;
    found = mRegistered.find(key);
    if (found != mRegistered.end())
        return found->second;
    return std::nullopt;
}

void Defaults::setObject(const std::string& key, const DefaultValue& value)
{
    mPersistent[key] = value;
}

void Defaults::removeObject(const std::string& key)
{
    // Uncovers the registered value again, if there is one.
    mPersistent.erase(key);
}

int64_t Defaults::integerForKey(const std::string& key) const
{
    std::optional<DefaultValue> value = object(key);
    if (!value)
        return 0;
    // Integers skip the detour through double, which is exact only up to 2^53.
    if (const int64_t* i = std::get_if<int64_t>(&*value))
        return *i;
    const double d = toDouble(*value);
    // Casting NaN or a double outside the int64_t range is undefined, so those give 0. Fractions
    // are cut: 2.9 becomes 2.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? int64_t(d) : 0;
}

double Defaults::doubleForKey(const std::string& key) const
{
    std::optional<DefaultValue> value = object(key);
    return value ? toDouble(*value) : 0.0;
}

float Defaults::floatForKey(const std::string& key) const
{
    return float(doubleForKey(key));
}

bool Defaults::boolForKey(const std::string& key) const
{
    std::optional<DefaultValue> value = object(key);
    if (!value)
        return false;
    if (const std::string* text = std::get_if<std::string>(&*value))
        return *text == "YES" || *text == "yes" || *text == "true" || toDouble(*value) != 0.0;
    return toDouble(*value) != 0.0;
}

std::string Defaults::stringForKey(const std::string& key) const
{
    std::optional<DefaultValue> value = object(key);
    if (!value)
        return {};
    // Only texts come back; a stored number or bool gives the empty string.
    if (const std::string* text = std::get_if<std::string>(&*value))
        return *text;
    return {};
}

bool Defaults::synchronize()
{
    return true;
}

Defaults& Defaults::standard()
{
    return _gStandard ? *_gStandard : _gBuiltIn;
}

void Defaults::setStandard(Defaults* defaults)
{
    _gStandard = defaults;
}
