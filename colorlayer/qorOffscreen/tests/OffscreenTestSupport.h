// OffscreenTestSupport.h (qorOffscreen tests)
// Pixel access on an offscreen by logical row, and a fontconfig configuration of the tests'
// own that lists only the DejaVu folder.

#pragma once

#include "NOffscreen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace offscreentest
{

constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";

// A, R, G, B of every pixel, row 0 the top of the picture; read inside an access window.
struct Pixels
{
    long width = 0;
    long height = 0;
    std::vector<std::array<uint8_t, 4>> argb;

    explicit Pixels(NOffscreen& off)
        : width(off.GetWidth()), height(off.GetHeight()), argb(size_t(width * height))
    {
        const auto* base = static_cast<const uint8_t*>(off.BeginBaseAddressAccess());
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) {
                const uint8_t* p = base + (height - 1 - y) * off.GetByteWidth() + 4 * x;
                argb[size_t(y * width + x)] = {p[0], p[1], p[2], p[3]};
            }
        off.EndBaseAddressAccess();
    }
    const std::array<uint8_t, 4>& at(long x, long y) const { return argb[size_t(y * width + x)]; }
    bool inked(long x, long y) const { return at(x, y)[0] != 0; }
    // The bounding box of every pixel with alpha, as top, left, bottom, right (exclusive);
    // all -1 when nothing is inked.
    std::array<long, 4> inkBox() const
    {
        std::array<long, 4> box{-1, -1, -1, -1};
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x) {
                if (!inked(x, y))
                    continue;
                if (box[0] < 0)
                    box = {y, x, y + 1, x + 1};
                box = {std::min(box[0], y), std::min(box[1], x), std::max(box[2], y + 1),
                       std::max(box[3], x + 1)};
            }
        return box;
    }
    bool operator==(const Pixels& o) const
    {
        return width == o.width && height == o.height && argb == o.argb;
    }
};

// Sets FONTCONFIG_FILE before fontconfig starts in the process.
class DejaVuFontsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        std::string pattern = "/tmp/qorOffscreenFonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        const std::string config = folder + "/fonts.conf";
        std::ofstream out(config, std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << kDejaVuFolder
            << "</dir><cachedir>" << folder << "/cache</cachedir></fontconfig>\n";
        out.close();
        ASSERT_TRUE(out) << config;
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
};

} // namespace offscreentest
