// NHexBinaryCodec.h (qorUtilities)
// Turns bytes into upper-case hexadecimal text and back.

#pragma once

#include "NBaseObject.h"

#include <string>

class NHexBinaryCodec : public NBaseObject
{
public:
    NHexBinaryCodec(const char* data, unsigned long length);
    explicit NHexBinaryCodec(std::string data);
    ~NHexBinaryCodec() override;

    void Clone(NBaseObject& source) override;

    // Two digits per byte, a line feed after every 72 digits.
    std::string encode();
    // Digits in either case; every other character is dropped, and so is a lone last digit.
    std::string decode();

private:
    std::string mData;
};
