// PkspFixtures.h (qorVips codecs tests and benchmarks)
// PKSP files: a 1280-byte big-endian header, then one grey JPEG per channel from TurboJPEG.

#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct PkspSpec
{
    char signature[5] = "PkSp";
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    int32_t xres = 300 * 65536, yres = 300 * 65536;
    int16_t channels = 0;                   // the declared count; streams below
    std::vector<std::vector<uint8_t>> streams;
    // Overrides of the stored offset or length of a stream (index, value); -1 for none.
    int badStream = -1;
    int32_t badOffset = 0, badLength = 0;
};

// A grey JPEG of the plane (width x height bytes).
inline std::vector<uint8_t> greyJpeg(const std::vector<uint8_t>& plane, int width, int height,
    int quality = 90)
{
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> bytes;
    if (!tjCompress2(handle, plane.data(), width, 0, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY,
                     quality, 0))
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

// The decoded plane of a whole grey JPEG.
inline std::vector<uint8_t> decodeGrey(const std::vector<uint8_t>& jpeg, int width, int height)
{
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> plane(size_t(width) * size_t(height));
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), plane.data(), width, 0, height, TJPF_GRAY,
                      0))
        plane.clear();
    tjDestroy(handle);
    return plane;
}

inline void putBig(std::vector<uint8_t>& b, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

inline std::vector<uint8_t> pkspBytes(const PkspSpec& s)
{
    std::vector<uint8_t> b(1280, 0);
    std::memcpy(b.data(), s.signature, 4);
    putBig(b, 6, uint16_t(s.top), 2);
    putBig(b, 8, uint16_t(s.left), 2);
    putBig(b, 10, uint16_t(s.bottom), 2);
    putBig(b, 12, uint16_t(s.right), 2);
    putBig(b, 14, uint32_t(s.xres), 4);
    putBig(b, 18, uint32_t(s.yres), 4);
    putBig(b, 22, uint16_t(s.channels), 2);
    for (size_t i = 0; i < s.streams.size(); ++i) {
        int32_t offset = int32_t(b.size()), length = int32_t(s.streams[i].size());
        if (int(i) == s.badStream)
            offset = s.badOffset, length = s.badLength;
        if (24 + 72 * i + 72 <= 1280) {
            putBig(b, 24 + 72 * i + 64, uint32_t(offset), 4);
            putBig(b, 24 + 72 * i + 68, uint32_t(length), 4);
        }
        b.insert(b.end(), s.streams[i].begin(), s.streams[i].end());
    }
    return b;
}

inline void writePksp(const std::string& path, const PkspSpec& s)
{
    const std::vector<uint8_t> bytes = pkspBytes(s);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
