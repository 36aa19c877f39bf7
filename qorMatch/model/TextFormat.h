// TextFormat.h (qormatch_model)
// Numbers as the application writes them into texts and files, independent of the locale.

#pragma once

#include <optional>
#include <string>

namespace TextFormat
{
// "%0.<decimals>f" under the C numeric locale.
std::string fixed(double value, int decimals);
// "%@" of a number: integers without a point ("3"), others in the shortest form ("3.5").
std::string number(double value);
// "%@" of an optional number or text: "(null)" when absent.
std::string object(const std::optional<double>& value);
std::string object(const std::optional<std::string>& value);
// A number at the start of the text, as a platform string's float value: leading blanks
// skipped, 0 when there is none.
double leadingNumber(const std::string& text);
}
