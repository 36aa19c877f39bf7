// VError.cpp (qorVips)

#include "VError.h"

#include <vips/vips.h>

#include <cstdio>

namespace vips
{

// Builds the text of a libvips failure and throws it. Each app returns the error itself, so verror
// can chain the pieces of its message.
VError& VError::app(const std::string& text)
{
    _what += text;
    return *this;
}

VError& VError::app(int value)
{
    _what += std::to_string(value);
    return *this;
}

void VError::perror(const char* prefix) const
{
    std::fprintf(stderr, "%s: %s", prefix ? prefix : "", _what.c_str());
}

void verror(const std::string& text)
{
    VError error;
    error.app("VIPS error: ");
    if (text.empty()) {
        // Copied into the error before the clear, which wipes the storage this text is read from.
        error.app(vips_error_buffer());
        vips_error_clear();
    }
    else {
        error.app(text).app("\n");
    }
    throw error;
}

void verrorKeep()
{
    throw VError(std::string("VIPS error: ") + vips_error_buffer());
}

} // namespace vips
