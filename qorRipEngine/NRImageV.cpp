// NRImageV.cpp (qorRipEngine)

#include "NRImageV.h"

#include "NFile.h"

#include <cstdio>
#include <limits>
#include <memory>

QOR_IMPLEMENT_CREATABLE_CLASS(NRImageV, NRImage)

namespace
{

const size_t kHeaderSize = 64;
const uint32_t kMagicIntel = 0xb6a6f208;    // written least significant byte first
const uint32_t kMagicSparc = 0x08f2a6b6;    // written most significant byte first
const int32_t kMaxCoord = 10000000;         // the image library's largest dimension

// Bytes per sample of the band formats uchar, char, ushort, short, uint, int, float, complex,
// double, dpcomplex.
const int kSampleBytes[] = {1, 1, 2, 2, 4, 4, 4, 8, 8, 16};

// Codings whose pixels are width x height x bands samples: none, LabQ, Radiance.
bool _plainCoding(int32_t coding)
{
    return coding == 0 || coding == 2 || coding == 6;
}

// Header fields are 32-bit values at fixed offsets, in the byte order the magic tells.
class HeaderReader
{
public:
    HeaderReader(const unsigned char* bytes, bool bigEndian) : bytes(bytes), bigEndian(bigEndian)
    {
    }
    int32_t at(size_t offset) const
    {
        const unsigned char* p = bytes + offset;
        const uint32_t v = bigEndian
            ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
            : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return int32_t(v);
    }

private:
    const unsigned char* bytes;
    bool bigEndian;
};

uint32_t _bigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

NRImageV::NRImageV() = default;
NRImageV::~NRImageV() = default;

int64_t NRImageV::ExpectedFileSize(const unsigned char* header, size_t length)
{
    if (!header || length < kHeaderSize)
        return -1;
    const uint32_t magic = _bigEndian32(header);
    if (magic != kMagicIntel && magic != kMagicSparc)
        return -1;
    const HeaderReader h(header, magic == kMagicSparc);
    const int32_t width = h.at(4), height = h.at(8), bands = h.at(12);
    const int32_t format = h.at(20), coding = h.at(24), dataLength = h.at(40);
    if (width <= 0 || height <= 0 || bands <= 0 || width > kMaxCoord || height > kMaxCoord ||
        bands > kMaxCoord || format < 0 || format > 9)
        return -1;
    if (!_plainCoding(coding))
        return dataLength < 0 ? -1 : int64_t(kHeaderSize) + dataLength;
    // At most 1e7 x 1e7 x 1e7 x 16 bytes: past int64, so multiply with a check.
    const int64_t pixels = int64_t(width) * height;
    const int64_t sampleBytes = int64_t(bands) * kSampleBytes[format];
    if (pixels > (std::numeric_limits<int64_t>::max() - int64_t(kHeaderSize)) / sampleBytes)
        return -1;
    return int64_t(kHeaderSize) + pixels * sampleBytes;
}

int NRImageV::Load(NRipBasePtrArray* scope)
{
    try {
        const NPath path = GetFileName();
        const std::string name = path.Data(4);
        NFile file(name, 4);
        if (!file.IsFile())
            return -1;
        unsigned char header[kHeaderSize];
        std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(name.c_str(), "rb"), std::fclose);
        if (!stream || std::fread(header, 1, kHeaderSize, stream.get()) != kHeaderSize)
            return -1;
        const int64_t expected = ExpectedFileSize(header, kHeaderSize);
        if (expected < 0 || file.GetSize() < static_cast<unsigned long long>(expected))
            return -1;
        return NRImage::Load(scope);
    }
    catch (...) {
    }
    return -1;
}
