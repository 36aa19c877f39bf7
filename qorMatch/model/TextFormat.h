// TextFormat.h (qormatch_model)
// Numbers as the application writes them into texts and files, independent of the locale.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TextFormat
{
// "%0.<decimals>f" under the C numeric locale.
std::string fixed(double value, int decimals);
// "%@" of a number: integers without a point ("3"), others in the shortest form ("3.5");
// a fraction that is exactly a float in the shortest form that reads back as that float.
std::string number(double value);
// "%@" of an optional number or text: "(null)" when absent.
std::string object(const std::optional<double>& value);
std::string object(const std::optional<std::string>& value);
// A number at the start of the text, as a platform string's float value: leading blanks
// skipped, 0 when there is none.
double leadingNumber(const std::string& text);
// The integer at the start of the text, as a platform string's integer value: leading blanks
// skipped, an optional sign, then digits only; saturates at the 32-bit limits, 0 when none.
int32_t leadingInteger(const std::string& text);
}
