// CommonFunctions.h (qormatch_model)
// The application's shared helper object: the defaults of the instrument settings and the
// rule that tells a usable value from a missing or null one.

#pragma once

#include <string>
#include <variant>

// A value read from a dictionary of outside data: nothing, a number or a text.
using InfoValue = std::variant<std::monostate, double, std::string>;

class CommonFunctions
{
public:
    static CommonFunctions& sharedManager();

    // For a known instrument setting without a stored value, stores its default and
    // synchronises; returns the stored value as text. Unknown keys give "".
    std::string defaultValueForKey(const std::string& key);
    // A number, or a text that is neither empty nor "null", "<null>", "(null)".
    static bool isValidObject(const InfoValue& value);
};
