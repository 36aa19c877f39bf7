// PsdFixtures.h (qorVips psd tests)
// Photoshop files written byte by byte for the tests: header, colour-mode data, resource
// blocks, a first layer record and planar image data, raw or packed as plain literal packets.

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace psdfixtures
{

typedef std::vector<unsigned char> Bytes;

inline void put(Bytes& b, uint64_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        b.push_back(uint8_t(value >> shift));
}

inline void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    append(a, b);
    return a;
}

// One "8BIM" resource block with an empty name, padded to even length.
inline Bytes resource(uint16_t id, const Bytes& data)
{
    Bytes b = {'8', 'B', 'I', 'M'};
    put(b, id, 2);
    put(b, 0, 2);
    put(b, data.size(), 4);
    append(b, data);
    if (data.size() & 1)
        b.push_back(0);
    return b;
}

// A private block: an "8BIM" block (id 4000) whose data begins with the type code.
inline Bytes privateResource(const char* type, const Bytes& record)
{
    Bytes data(type, type + 4);
    append(data, record);
    return resource(4000, data);
}

// The layer and mask section's contents: layer information length, layer count and the first
// layer record's rectangle and channel entries.
inline Bytes layerSection(bool psb, int16_t layerCount, const std::vector<int16_t>& ids)
{
    Bytes b;
    const int width = psb ? 8 : 4;
    put(b, 0, width);
    put(b, uint16_t(layerCount), 2);
    for (int i = 0; i < 4; ++i)
        put(b, 0, 4);
    put(b, ids.size(), 2);
    for (int16_t id : ids) {
        put(b, uint16_t(id), 2);
        put(b, 0, width);
    }
    while (b.size() < size_t(psb ? 41 : 33))
        b.push_back(0);
    return b;
}

struct PsdSpec
{
    uint16_t version = 1;
    uint16_t channels = 1;
    uint32_t rows = 1;
    uint32_t columns = 1;
    uint16_t depth = 8;
    uint16_t mode = 1;
    Bytes colorModeData;
    Bytes resources;
    Bytes layers;
    uint16_t compression = 0;
    std::vector<Bytes> planarRows;      // every row of channel 0, then of channel 1, ...
};

// Literal packets of at most 128 bytes: a packing independent of the library's own.
inline Bytes literalPack(const Bytes& row)
{
    Bytes b;
    for (size_t i = 0; i < row.size(); i += 128) {
        const size_t n = std::min<size_t>(128, row.size() - i);
        b.push_back(uint8_t(n - 1));
        b.insert(b.end(), row.begin() + long(i), row.begin() + long(i + n));
    }
    return b;
}

inline Bytes psdBytes(const PsdSpec& s)
{
    Bytes b = {'8', 'B', 'P', 'S'};
    const bool psb = s.version == 2;
    put(b, s.version, 2);
    put(b, 0, 6);
    put(b, s.channels, 2);
    put(b, s.rows, 4);
    put(b, s.columns, 4);
    put(b, s.depth, 2);
    put(b, s.mode, 2);
    put(b, s.colorModeData.size(), 4);
    append(b, s.colorModeData);
    put(b, s.resources.size(), 4);
    append(b, s.resources);
    put(b, s.layers.size(), psb ? 8 : 4);
    append(b, s.layers);
    put(b, s.compression, 2);
    if (s.compression == 1) {
        std::vector<Bytes> packed;
        for (const Bytes& row : s.planarRows)
            packed.push_back(literalPack(row));
        for (const Bytes& p : packed)
            put(b, p.size(), psb ? 4 : 2);
        for (const Bytes& p : packed)
            append(b, p);
    }
    else
        for (const Bytes& row : s.planarRows)
            append(b, row);
    return b;
}

// A folder of its own under TMPDIR, removed with its files.
class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorpsd-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (mkdtemp(name.data()))
            _path = name.data();
    }
    ~TempFolder()
    {
        for (const std::string& f : _files)
            std::remove(f.c_str());
        rmdir(_path.c_str());
    }
    std::string file(const std::string& name)
    {
        _files.push_back(_path + "/" + name);
        return _files.back();
    }
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

private:
    std::string _path;
    std::vector<std::string> _files;
};

inline Bytes readAll(const std::string& path)
{
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return b;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    return b;
}

} // namespace psdfixtures
