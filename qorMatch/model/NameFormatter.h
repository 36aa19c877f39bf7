// NameFormatter.h (qormatch_model)
// printf-style naming with a formatter that comes from a document file: parsed before use,
// it may hold literal text, "%%" and the integer conversions d i u x X o with flags, width and
// precision, at most one per value given.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NameFormatter
{
// Widths and precisions above this are refused, so a file cannot ask for huge names.
constexpr int kMaxWidth = 1024;

// True and the name in result; false and the reason in result when the formatter cannot be
// applied to these values.
bool format(const std::string& formatter, const std::vector<int32_t>& values,
            std::string& result);
}
