// PsdProbeBuilder.h
// Writes small Photoshop files byte by byte, with every section under the test's control.

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

// Assembles a whole Photoshop file from plain fields: bytes() joins signature, header, colour-mode
// data, resources, layers and image data in that order, and write() saves the result. The fields
// go out as given, with no check that they agree, so a test can describe a file whose sizes,
// counts and contents contradict each other. Version 2 widens the layer length field and the row
// byte counts.
struct PsdProbeBuilder
{
    int version = 1;
    int channels = 1;
    uint32_t rows = 1;
    uint32_t columns = 1;
    int depth = 8;
    int mode = 1;
    std::vector<uint8_t> colorData;
    std::vector<uint8_t> resources;
    std::vector<uint8_t> layers;
    int compression = 0;
    std::vector<uint32_t> byteCounts; // only written when compression is 1
    // Written verbatim after the byte counts, so with compression 1 the caller supplies data that
    // is already packed.
    std::vector<uint8_t> pixels;
    // When set, the section lengths are written as these values instead of the real sizes.
    int64_t colorLengthOverride = -1;
    // Any negative value means "use the real size", so 0 is a usable override; the section's
    // contents are still written in full.
    int64_t resourceLengthOverride = -1;
    int64_t layerLengthOverride = -1;

    // Big-endian, keeping just the low bytes: put(out, 0x0102, 2) appends 01 02.
    static void put(std::vector<uint8_t>& out, uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = {'8', 'B', 'P', 'S'};
        put(out, version, 2);
        put(out, 0, 6);
        put(out, static_cast<uint16_t>(channels), 2);
        put(out, rows, 4);
        put(out, columns, 4);
        put(out, depth, 2);
        put(out, mode, 2);
        put(out, colorLengthOverride >= 0 ? colorLengthOverride : colorData.size(), 4);
        out.insert(out.end(), colorData.begin(), colorData.end());
        put(out, resourceLengthOverride >= 0 ? resourceLengthOverride : resources.size(), 4);
        out.insert(out.end(), resources.begin(), resources.end());
        put(out, layerLengthOverride >= 0 ? layerLengthOverride : layers.size(),
            version == 2 ? 8 : 4);
        out.insert(out.end(), layers.begin(), layers.end());
        put(out, compression, 2);
        if (compression == 1)
            for (uint32_t count : byteCounts)
                put(out, count, version == 2 ? 4 : 2);
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }

    void write(const std::string& path) const
    {
        std::vector<uint8_t> data = bytes();
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file)
        {
            std::fwrite(data.data(), 1, data.size(), file);
            std::fclose(file);
        }
    }

    // An 8BIM resource block with an empty name.
    static std::vector<uint8_t> resource(uint16_t id, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> out = {'8', 'B', 'I', 'M'};
        put(out, id, 2);
        put(out, 0, 2);
        put(out, data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
        if (data.size() % 2)
            out.push_back(0);
        return out;
    }
};

// The process id keeps test programs running at the same time from sharing a file. Nothing is
// created or removed here.
inline std::string psdProbePath(const std::string& name)
{
    return "/tmp/psdprobe-" + std::to_string(getpid()) + "-" + name;
}
