// QorBase64.cpp (qorVips)

#include "QorBase64.h"

#include <vips/vips.h>

#include <cstdint>
#include <cstring>

namespace
{

// Turns bytes into line-broken Base64 text and back, with a size limit checked before either
// direction allocates. Encoding works out the exact text size first, allocates once and then
// writes without further bounds checks, so _encodedSize and the writing loop must agree on each
// line break. Decoding looks up each character with _value, shifts six bits at a time into a small
// buffer and gives out a byte as soon as eight are held.
const size_t kMaxSize = 1024 * 1024;
const int kLineLength = 76;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character, or -1 for any other.
int _value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

size_t _encodedSize(size_t length)
{
    // 58 bytes make 20 groups, so 80 characters on 2 lines; with the leading break the size is 83.
    const size_t characters = (length + 2) / 3 * 4;
    const size_t lines = (characters + kLineLength - 1) / kLineLength;
    return characters + lines + 1;
}

} // namespace

char* qor_encoder64(const unsigned char* data, unsigned int length)
{
    if (length == 0 || !data) {
        vips_error("qor_encoder64", "too little data");
        return nullptr;
    }
    const size_t size = _encodedSize(length);
    if (size > kMaxSize) {
        vips_error("qor_encoder64", "too much data");
        return nullptr;
    }
    char* text = static_cast<char*>(g_malloc(size + 1));
    char* p = text;
    *p++ = '\n';
    int column = 0;
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        uint32_t bits = uint32_t(data[i]) << 16;
        if (n > 1)
            bits |= uint32_t(data[i + 1]) << 8;
        if (n > 2)
            bits |= data[i + 2];
        // n bytes fill n + 1 characters and "=" takes the rest: the single byte 0x4D gives indices
        // 19 and 16, so "TQ==".
        for (size_t k = 0; k < 4; ++k) {
            *p++ = k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
            if (++column == kLineLength) {
                *p++ = '\n';
                column = 0;
            }
        }
    }
    if (column)
        *p++ = '\n';
    *p = '\0';
    return text;
}

unsigned char* qor_decoder64_sized(const char* text, size_t* count)
{
    const size_t length = text ? std::strlen(text) : 0;
    if (length / 4 * 3 > kMaxSize) {
        vips_error("qor_decoder64", "too much data");
        return nullptr;
    }
    // A character adds at most six bits, so three quarters of the length is enough. The extra byte
    // keeps an empty or null text from asking for zero bytes, for which g_malloc returns null.
    auto* data = static_cast<unsigned char*>(g_malloc(length * 3 / 4 + 1));
    size_t n = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < length; ++i) {
        const int value = _value(static_cast<unsigned char>(text[i]));
        if (value < 0)
            continue;
        bits = (bits << 6) | uint32_t(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            data[n++] = static_cast<unsigned char>(bits >> held);
            // Keeps just the bits not yet given out; those left when the text ends are dropped.
            bits &= (1u << held) - 1;
        }
    }
    if (count)
        *count = n;
    return data;
}

unsigned char* qor_decoder64(const char* text, int)
{
    return qor_decoder64_sized(text, nullptr);
}
