// qorColorText.h (qorColor)
// Texts at the interface: callers pass and receive Mac OS Roman, the library works in UTF-8.

#pragma once

#include <cstddef>
#include <string>

// Mac OS Roman bytes given by the caller, as UTF-8.
std::string utf8FromRoman(const char* bytes, size_t length);
// UTF-8 as Mac OS Roman for the caller: what Roman lacks becomes "?", so the text never grows.
std::string romanFromUTF8(const std::string& text);
