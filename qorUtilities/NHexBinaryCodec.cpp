// NHexBinaryCodec.cpp (qorUtilities)

#include "NHexBinaryCodec.h"

#include <Poco/Exception.h>
#include <Poco/HexBinaryDecoder.h>
#include <Poco/HexBinaryEncoder.h>

#include <sstream>

// Holds one byte string and reads it two ways: encode takes it as raw bytes and returns
// hexadecimal text, while decode takes the same string as text and returns bytes. Neither changes
// mData, so both can be called repeatedly and in either order.
NHexBinaryCodec::NHexBinaryCodec(const char* data, unsigned long length)
    : mData(data, length)
{
}

NHexBinaryCodec::NHexBinaryCodec(std::string data) : mData(std::move(data))
{
}

NHexBinaryCodec::~NHexBinaryCodec() = default;

void NHexBinaryCodec::Clone(NBaseObject& source)
{
    // A source of another type fails the cast and leaves the data as it was.
    if (NHexBinaryCodec* other = dynamic_cast<NHexBinaryCodec*>(&source))
        mData = other->mData;
}

std::string NHexBinaryCodec::encode()
{
    std::ostringstream out;
    Poco::HexBinaryEncoder encoder(out);
    encoder.rdbuf()->setUppercase(true);
    encoder.write(mData.data(), static_cast<std::streamsize>(mData.size()));
    encoder.close();
    return out.str();
}

std::string NHexBinaryCodec::decode()
{
    std::string digits;
    for (char c : mData) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
            digits += c;
    }
    // Digits are decoded in pairs, so clearing the lowest bit rounds the count down to even: "4F
    // 6b7" leaves five digits, is cut to "4F6b" and gives the two bytes 0x4F and 0x6B.
    digits.resize(digits.size() & ~static_cast<size_t>(1));

    std::istringstream in(digits);
    Poco::HexBinaryDecoder decoder(in);
    std::string bytes;
    char byte;
    try {
        while (decoder.get(byte))
            bytes += byte;
    } catch (const Poco::DataFormatException&) {
        // A decoding error ends the decoding with what was decoded so far.
    }
    return bytes;
}
