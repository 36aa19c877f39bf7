// CommonFunctions.cpp (qormatch_model)

#include "CommonFunctions.h"

#include "Defaults.h"
#include "TextFormat.h"

#include <cstring>
#include <optional>

namespace {

// Looks up instrument settings by key in a fixed table and returns them as text from the user
// defaults, writing the table's default there when nothing is stored. A separate check tells
// usable outside values from missing ones.
struct SettingDefault
{
    const char* key;
    std::optional<DefaultValue> value;      // none: nothing is stored
};

const SettingDefault kSettings[] = {
    {"illuminant", DefaultValue(std::string("D65"))},
    {"observer", DefaultValue(int64_t(2))},
    {"mode", DefaultValue(std::string("Reflectance Spot"))},
    {"scanCount", DefaultValue(int64_t(1))},
    {"maxAverageMeasurement", DefaultValue(int64_t(1))},
    {"patchSize", DefaultValue(int64_t(12))},
    {"stripSize", std::nullopt},
    {"sizeType", DefaultValue(std::string("PatchSize"))},
    {"zebraRulerSelected", DefaultValue(int64_t(0))},
};

std::string textOf(const DefaultValue& value)
{
    if (const std::string* text = std::get_if<std::string>(&value))
        return *text;
    if (const bool* flag = std::get_if<bool>(&value))
        return *flag ? "1" : "0";
    if (const int64_t* number = std::get_if<int64_t>(&value))
        return std::to_string(*number);
    // Whatever is not a text, bool or int64_t must be a double here, since std::get throws for
    // another kind.
    return TextFormat::number(std::get<double>(value));
}

} // namespace

CommonFunctions& CommonFunctions::sharedManager()
{
    static CommonFunctions manager;
    return manager;
}

std::string CommonFunctions::defaultValueForKey(const std::string& key)
{
    for (const SettingDefault& setting : kSettings) {
        if (key != setting.key)
            continue;
        Defaults& defaults = Defaults::standard();
        std::optional<DefaultValue> stored = defaults.object(key);
        if (!stored) {
            // A setting without a default, such as stripSize, reads as "" and stays unstored, so a
            // later value is still recognised as the first.
            if (!setting.value)
                return {};
            // A first read of scanCount stores the integer 1 and returns "1".
            defaults.setObject(key, *setting.value);
            defaults.synchronize();
            stored = setting.value;
        }
        return textOf(*stored);
    }
    return {};
}

bool CommonFunctions::isValidObject(const InfoValue& value)
{
    if (std::holds_alternative<double>(value))
        return true;
    const std::string* text = std::get_if<std::string>(&value);
    // The comparison is exact: "NULL" or a single space counts as a usable text.
    return text && !text->empty() && *text != "null" && *text != "<null>" && *text != "(null)";
}
