// CFStringGetIntValue.h (qorUtilities)
// The leading decimal integer of a Mac OS Roman text, as option values and field texts are read.

#pragma once

#include <cstddef>
#include <cstdint>

// Skips leading blanks (spaces and tabs), then an optional sign and digits; 0 when no digit
// follows. The result saturates at the int32 range. length bytes are read at most.
int32_t CFStringGetIntValue(const char* text, size_t length);
// The same on a NUL-terminated text.
int32_t CFStringGetIntValue(const char* text);
