// QorBase64.h (qorVips)
// Base64 texts of the image layer: the standard alphabet with "=" padding, a line break before
// the first character, after every 76 characters and after a last partial line.

#pragma once

#include <cstddef>

extern "C" {

// A new text from g_malloc, freed with g_free; null for empty input or a text past 1 MiB.
char* qor_encoder64(const unsigned char* data, unsigned int length);
// The bytes of a text from g_malloc, freed with g_free; characters outside the alphabet are
// skipped; null when three quarters of the text's length pass 1 MiB. length is not used.
unsigned char* qor_decoder64(const char* text, int length);

} // extern "C"

// qor_decoder64 that also gives the number of bytes decoded.
unsigned char* qor_decoder64_sized(const char* text, size_t* count);
