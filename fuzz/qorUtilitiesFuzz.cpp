// qorUtilitiesFuzz.cpp (fuzz)
// Outside text through the base library's string readers: conversion between encodings,
// normalisation, number and unit parsing, Base64, hexadecimal and lists of channel values.

#include "NHexBinaryCodec.h"
#include "NString.h"
#include "NStringTokenizer.h"
#include "NUnitConvert.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Tries each target from -1, which the caller's selector never yields as a source, to 6. Every
// step builds its own NString from the raw text, so no conversion starts from the result of an
// earlier one.
void convertEverywhere(const std::string& text, int encoding)
{
    for (int target = -1; target <= 6; ++target) {
        NString s(text, encoding);
        bool converted = s.Convert(target);
        // Mac OS Roman maps every byte, so a text without zero bytes comes back whole.
        if (converted && encoding == 0 && (target == 4 || target == 5) &&
            text.find('\0') == std::string::npos) {
            // The string now holds the converted text, so converting back to 0 must restore the
            // input bytes; the trap turns a mismatch into a crash the fuzzer reports.
            if (!s.Convert(0) || s.Data() != text)
                __builtin_trap();
        }
        NString n(text, encoding);
        // The mask keeps the argument within 0 to 3: target -1 gives 3 and target 6 gives 2, so
        // each value comes up twice over the loop.
        n.Normalize(target & 3);
        (void)NString(text, encoding).WData();
    }
}

void parseNumbers(const std::string& text)
{
    NString s(text);
    (void)s.IntValue();
    (void)s.UIntValue();
    (void)s.DoubleValue();
    (void)s.HexValue();
    (void)s.AddrValue();
    (void)s.VersionValue();
    unsigned char bytes[4];
    short shorts[4];
    float floats[4];
    // Each call has its own try, so text rejected by one reader still reaches the next. Only the
    // named exception counts as a normal rejection; another type would end the run.
    try { s.FilterColorValue(bytes, 4); } catch (const Poco::SyntaxException&) {}
    try { s.FilterColorValue(shorts, 4); } catch (const Poco::SyntaxException&) {}
    try { s.FilterColorValue(floats, 4); } catch (const Poco::SyntaxException&) {}
    try { s.HexData(bytes, 4); } catch (const Poco::SyntaxException&) {}
    try {
        s.HexValueByPosition(1);
    } catch (const Poco::SyntaxException&) {
    } catch (const std::out_of_range&) {
    }
    NString b64(s);
    try { b64.Base64Decode(); } catch (const Poco::DataFormatException&) {}
}

void parseUnits(const std::string& text)
{
    (void)NUnitConvert::seeUnits(text);
    (void)NUnitConvert::getValue(text);
    (void)NUnitConvert::unit2eps(text, kUnitInch);
    (void)NUnitConvert::unit2pix(text, 1000, 300);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without this check data[0] would be read out of bounds and size - 1 would wrap around.
    if (size == 0)
        return 0;
    const int encoding = data[0] % 7;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    convertEverywhere(text, encoding);
    parseNumbers(text);
    parseUnits(text);
    (void)NHexBinaryCodec(text).decode();
    NStringTokenizer tokens(NString(text, encoding), NString(",;| ", 4), encoding & 3);
    (void)tokens.Count();
    return 0;
}
