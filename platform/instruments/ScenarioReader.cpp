// ScenarioReader.cpp (instruments)

#include "ScenarioReader.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace scenario
{

// Reads single values out of a parsed JSON scenario and throws at the first one that does not fit.
// The readers test the kind of a value before converting it, because Poco would also convert a
// text such as "5" to a number. The name passed along serves only the message, and indexed builds
// its list part, as in readings[0]. Exceptions travel up through the readers to guarded, which
// turns them into false and a message.
void refuse(const std::string& key, const std::string& what)
{
    throw Poco::DataFormatException("\"" + key + "\" " + what);
}

std::string indexed(const std::string& key, size_t index)
{
    return key + "[" + std::to_string(index) + "]";
}

namespace {

// Poco counts a bool as numeric, so without the second test true would be read as 1.
bool isNumber(const Var& value)
{
    return value.isNumeric() && !value.isBoolean();
}

} // namespace

double number(const Var& value, const std::string& key)
{
    if (!isNumber(value))
        refuse(key, "is not a number");
    return value.convert<double>();
}

float floatNumber(const Var& value, const std::string& key)
{
    const double n = number(value, key);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. The test must precede the cast: 1e39 lies above the largest float, about
    // 3.4e38, and converting it would be undefined.
    if (!(std::fabs(n) <= double(std::numeric_limits<float>::max())))
        refuse(key, "is out of range");
    return float(n);
}

int64_t wholeNumber(const Var& value, const std::string& key, int64_t low, int64_t high)
{
    if (!isNumber(value))
        refuse(key, "is not a whole number");
    // Integers stay out of double, which holds every whole number only up to 2^53.
    if (value.isInteger()) {
        Poco::Int64 n = 0;
        // An unsigned value above 2^63 - 1 does not fit Int64; Poco's exception is replaced by one
        // that names the key.
        try {
            n = value.convert<Poco::Int64>();
        }
        catch (const Poco::RangeException&) {
            refuse(key, "is out of range");
        }
        if (n < low || n > high)
            refuse(key, "is out of range");
        return n;
    }
    const double n = value.convert<double>();
    // 3.0 passes and 3.5 does not. NaN fails here, while infinity equals its own trunc and is
    // stopped by the range test below.
    if (!(n == std::trunc(n)))
        refuse(key, "is not a whole number");
    // double(high) + 1 is exact for 32-bit bounds and rounds to 2^63 for 64-bit ones.
    if (!(n >= double(low) && n < double(high) + 1.0))
        refuse(key, "is out of range");
    return int64_t(n);
}

int32_t int32Number(const Var& value, const std::string& key)
{
    return int32_t(wholeNumber(value, key, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()));
}

bool boolean(const Var& value, const std::string& key)
{
    if (!value.isBoolean())
        refuse(key, "is not true or false");
    return value.convert<bool>();
}

std::string text(const Var& value, const std::string& key)
{
    if (!value.isString())
        refuse(key, "is not a text");
    return value.convert<std::string>();
}

double delay(const Var& value, const std::string& key)
{
    const double seconds = number(value, key);
    // Both ends are allowed, and the negated form refuses NaN as well.
    if (!(seconds >= 0 && seconds <= kMaxDelay))
        refuse(key, "is not between 0 and 86400 seconds");
    return seconds;
}

// key looks the member up, while name is the full path shown in the message.
Array::Ptr arrayAt(const Object& object, const std::string& key, const std::string& name)
{
    if (!object.isArray(key))
        refuse(name, "is not a list");
    return object.getArray(key);
}

Array::Ptr arrayAt(const Array& array, size_t index, const std::string& name)
{
    if (!array.isArray(unsigned(index)))
        refuse(name, "is not a list");
    return array.getArray(unsigned(index));
}

Object::Ptr objectAt(const Object& object, const std::string& key, const std::string& name)
{
    if (!object.isObject(key))
        refuse(name, "is not an object");
    return object.getObject(key);
}

Object::Ptr objectAt(const Array& array, size_t index, const std::string& name)
{
    if (!array.isObject(unsigned(index)))
        refuse(name, "is not an object");
    return array.getObject(unsigned(index));
}

// The result points into the caller's storage and is good only as long as that lives. A member
// that is present but null still gives a pointer, so its reader refuses it instead of treating it
// as left out.
const Var* valueAt(const Object& object, const std::string& key, Var& storage)
{
    if (!object.has(key))
        return nullptr;
    storage = object.get(key);
    return &storage;
}

Object::Ptr parseRoot(const std::string& json)
{
    Poco::JSON::Parser parser;
    const Var parsed = parser.parse(json);
    // The type is tested first because extract throws a cast error on a mismatch, for example when
    // the root is a list.
    if (parsed.type() != typeid(Object::Ptr) || !parsed.extract<Object::Ptr>())
        throw Poco::DataFormatException("the scenario is not an object");
    return parsed.extract<Object::Ptr>();
}

// Text that does not parse counts as not having the part; the message is dropped.
bool hasPart(const std::string& json, const std::string& part)
{
    bool found = false;
    std::string ignored;
    guarded(ignored, [&] { found = parseRoot(json)->has(part); });
    return found;
}

} // namespace scenario
