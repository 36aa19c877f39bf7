// VntNumbers.h (vantelCMM)
// Number parsing and formatting under the C locale, whatever the process locale is.

#pragma once

#include <string>

double vntStrtod(const char* text, char** end);
long vntStrtol(const char* text, char** end);
// printf-style formatting with '.' as the decimal point.
std::string vntFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
