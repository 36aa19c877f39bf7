// XMLVariable.cpp (vantelCMM)

#include "XMLVariable.h"

#include "VntNumbers.h"

#include <climits>
#include <utility>

// Keeps an attribute as text and converts it anew at each numeric read; text that does not start
// with a number reads as 0.
XMLVariable::XMLVariable(std::string name_, std::string value_)
    : name(std::move(name_)), value(std::move(value_))
{
}

float XMLVariable::GetValueFloat() const { return float(GetValueDouble()); }

double XMLVariable::GetValueDouble() const { return vntStrtod(value.c_str(), nullptr); }

int XMLVariable::GetValueInt() const
{
    const long v = vntStrtol(value.c_str(), nullptr);
    // Where long is wider than int, 3000000000 becomes 2147483647 instead of wrapping.
    return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : int(v));
}
