// ScenarioReader.h (instruments)
// What the simulators share to read their JSON scenarios: typed values, each refused with a
// message that names its key ("readings[0].L is not a number") when it does not fit.

#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

namespace scenario
{

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Longest delay of a scripted event or reading, in seconds.
constexpr double kMaxDelay = 24 * 60 * 60;

// Throws Poco::DataFormatException with "\"key\" what".
[[noreturn]] void refuse(const std::string& key, const std::string& what);
std::string indexed(const std::string& key, size_t index);

double number(const Var& value, const std::string& key);
// A number that fits a float.
float floatNumber(const Var& value, const std::string& key);
// A whole number in [low, high], written as an integer or as a number without a fraction.
int64_t wholeNumber(const Var& value, const std::string& key, int64_t low, int64_t high);
int32_t int32Number(const Var& value, const std::string& key);
bool boolean(const Var& value, const std::string& key);
std::string text(const Var& value, const std::string& key);
// A delay in 0 .. kMaxDelay seconds.
double delay(const Var& value, const std::string& key);

Array::Ptr arrayAt(const Object& object, const std::string& key, const std::string& name);
Array::Ptr arrayAt(const Array& array, size_t index, const std::string& name);
Object::Ptr objectAt(const Object& object, const std::string& key, const std::string& name);
Object::Ptr objectAt(const Array& array, size_t index, const std::string& name);
// The member's value in storage, or null when the object has no such member.
const Var* valueAt(const Object& object, const std::string& key, Var& storage);

// The scenario's root object; throws when the text is no JSON object.
Object::Ptr parseRoot(const std::string& json);
// Whether the scenario is a JSON object with that member (an instrument's own part).
bool hasPart(const std::string& json, const std::string& part);

// Runs read; false with the failure's message in error when it throws.
template <class Read>
bool guarded(std::string& error, Read read)
{
    try {
        read();
        return true;
    }
    catch (const Poco::Exception& e) {
        error = e.displayText();
    }
    catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

} // namespace scenario
