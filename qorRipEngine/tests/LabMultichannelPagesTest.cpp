// LabMultichannelPagesTest.cpp (qorRipEngine tests)
// Lab sources on Multichannel pages through the shared library: a 16-bit Lab TIFF and a coded
// 8-bit one, placed as they are and multiplied at half opacity over another object, on pages of
// 8 and 16 bits with the sources' channels and with ink sets of five and six. Each shows as the
// RGB picture the engine makes of it on an RGB page shows.

#include "../interface/tests/InterfaceTestSupport.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The library's environment is set up by ProbeAlphaConversionsTest.cpp, in the same program.

const int kLabWidth = 24, kLabHeight = 16;
const char* const kLabSources[] = {"labs.tif", "labq.tif"};

// Ramps of every hue and lightness, 72 pixels per inch, as 16-bit Lab (LabS) or coded 8-bit Lab
// (LabQ).
void writeLabSource(const std::string& path, bool coded)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kLabHeight; ++y)
        for (int x = 0; x < kLabWidth; ++x)
            for (int b = 0; b < 3; ++b)
                bytes.push_back(uint8_t((37 * x + 61 * y + 97 * b) % 256));
    VipsImage* memory = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), kLabWidth,
                                                        kLabHeight, 3, VIPS_FORMAT_UCHAR);
    ASSERT_NE(memory, nullptr);
    VipsImage *typed = nullptr, *lab = nullptr, *saved = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr), 0);
    if (coded) {
        ASSERT_EQ(vips_colourspace(typed, &lab, VIPS_INTERPRETATION_LAB, nullptr), 0);
        ASSERT_EQ(vips_Lab2LabQ(lab, &saved, nullptr), 0);
    }
    else {
        ASSERT_EQ(vips_colourspace(typed, &saved, VIPS_INTERPRETATION_LABS, nullptr), 0);
    }
    EXPECT_EQ(vips_tiffsave(saved, path.c_str(), nullptr), 0) << vips_error_buffer();
    for (VipsImage* image : {memory, typed, lab, saved})
        if (image)
            g_object_unref(image);
}

// An RGB TIFF of the pixels the engine gave for the area at column `column` of a page `width`
// pixels wide.
void writeRgbTiff(const std::string& path, const std::vector<uint8_t>& page, int width, int bits,
                  int column)
{
    const size_t sample = bits == 16 ? 2 : 1;
    const size_t row = size_t(width) * 3 * sample;
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kLabHeight; ++y) {
        const auto from = page.begin() + long(size_t(y) * row + size_t(column) * 3 * sample);
        bytes.insert(bytes.end(), from, from + long(size_t(kLabWidth) * 3 * sample));
    }
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), kLabWidth, kLabHeight, 3,
        bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    ASSERT_NE(memory, nullptr);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation",
                        bits == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr), 0);
    EXPECT_EQ(vips_tiffsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// A solid RGB ground of the whole page, for the multiplied objects to blend with.
void writeGround(const std::string& path, int width, int height)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width * height; ++i)
        bytes.insert(bytes.end(), {90, 170, 220});
    VipsImage* memory = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                        3, VIPS_FORMAT_UCHAR);
    ASSERT_NE(memory, nullptr);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr), 0);
    EXPECT_EQ(vips_tiffsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// A 72-dpi job of one page of `width` × `height` pixels; `output` goes into the Output element.
std::string inkPageJob(const std::string& output, const std::string& sources,
                    const std::string& objects, int width, int height)
{
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<ResolutionUnits>dpi</ResolutionUnits>" + output + "</Output><Sources>" + sources +
           "</Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\"><Objects>" + objects +
           "</Objects></Page></Layout></Job>";
}

std::string sourceElement(int id, const std::string& path)
{
    return "<Source Id=\"" + std::to_string(id) + "\" URL=\"" + path + "\"/>";
}

std::string objectElement(int id, int x, int y, const std::string& more = "")
{
    return "<Object Id=\"" + std::to_string(id) + "\" SourceID=\"" + std::to_string(id) +
           "\" left=\"" + std::to_string(x) + "\" top=\"" + std::to_string(y) + "\" " + more +
           "/>";
}

class LabMultichannelPages : public interfacetest::JobTest
{
protected:
    // The page's pixels, with its band count; empty when the job fails.
    std::vector<uint8_t> render(const std::string& job, int width, int height, size_t& bands,
                                int bits)
    {
        std::vector<uint8_t> pixels;
        CRipEngineData* handle = create(job);
        if (!handle)
            return pixels;
        long size = 0;
        int w = 0, h = 0;
        if (qorRE_GetRect(handle, nullptr, nullptr, &size, &w, &h, 0) != 0) {
            ADD_FAILURE() << "the page was not made";
            return pixels;
        }
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        pixels.resize(size_t(size));
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0), 0);
        bands = size_t(size) / size_t(width) / size_t(height) / (bits == 16 ? 2 : 1);
        return pixels;
    }
};

TEST_F(LabMultichannelPages, LabSourcesShowAsTheirRgbPicture)
{
    // The RGB pictures of both Lab sources, as an RGB page of each depth gives them.
    std::string labSources;
    std::string labObjects;
    for (int i = 0; i < 2; ++i) {
        writeLabSource(folder.file(kLabSources[i]), i == 1);
        labSources += sourceElement(i + 1, folder.file(kLabSources[i]));
        labObjects += objectElement(i + 1, i * kLabWidth, 0);
    }
    std::vector<uint8_t> rgbPages[2];
    for (const int bits : {8, 16}) {
        const std::string output =
            "<Space>RGB</Space><BitsPerComponent>" + std::to_string(bits) + "</BitsPerComponent>";
        size_t bands = 0;
        std::vector<uint8_t>& rgb = rgbPages[bits / 16];
        rgb = render(inkPageJob(output, labSources, labObjects, 2 * kLabWidth, kLabHeight),
                     2 * kLabWidth, kLabHeight, bands, bits);
        ASSERT_EQ(bands, 3u);
        for (int i = 0; i < 2; ++i)
            writeRgbTiff(folder.file("rgb" + std::to_string(bits) + "-" + std::to_string(i) +
                                     ".tif"),
                         rgb, 2 * kLabWidth, bits, i * kLabWidth);
    }
    const int width = 2 * kLabWidth + 8, height = 2 * kLabHeight + 8;
    writeGround(folder.file("ground.tif"), width, height);

    const struct
    {
        const char* inks;
        size_t bands;
    } inkSets[] = {{"", 3}, {"<InkSet NumChannels=\"5\"/>", 5}, {"<InkSet NumChannels=\"6\"/>", 6}};
    for (const int bits : {8, 16})
        for (const auto& inkSet : inkSets)
            for (const bool multiplied : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(inkSet.bands) +
                             " inks" + (multiplied ? ", multiplied at 50" : ""));
                // The Lab sources on the top row, their RGB pictures below them, each over the
                // ground when multiplied.
                const std::string blend = multiplied ? "alpha=\"50\" blendMode=\"multiply\"" : "";
                std::string sources = sourceElement(1, folder.file("ground.tif"));
                std::string objects = multiplied ? objectElement(1, 0, 0) : "";
                for (int i = 0; i < 2; ++i) {
                    sources += sourceElement(2 + i, folder.file(kLabSources[i]));
                    const std::string rgb =
                        "rgb" + std::to_string(bits) + "-" + std::to_string(i) + ".tif";
                    sources += sourceElement(4 + i, folder.file(rgb));
                    objects += objectElement(2 + i, 4 + i * kLabWidth, 4, blend);
                    objects += objectElement(4 + i, 4 + i * kLabWidth, 4 + kLabHeight, blend);
                }
                const std::string output = "<Space>MULTICHANNEL</Space><BitsPerComponent>" +
                                           std::to_string(bits) + "</BitsPerComponent>" +
                                           inkSet.inks;
                size_t bands = 0;
                const std::vector<uint8_t> page =
                    render(inkPageJob(output, sources, objects, width, height), width, height,
                           bands, bits);
                if (page.empty())
                    continue;
                EXPECT_EQ(bands, inkSet.bands);
                const size_t sample = bits == 16 ? 2 : 1;
                const size_t row = page.size() / size_t(height);
                const auto level = [&](size_t at) {
                    if (sample == 1)
                        return double(page[at]);
                    uint16_t v = 0;
                    std::memcpy(&v, &page[at], 2);
                    return v / 257.0;
                };
                for (int i = 0; i < 2; ++i) {
                    double worst = 0;
                    for (int y = 0; y < kLabHeight; ++y)
                        for (int x = 0; x < kLabWidth; ++x)
                            for (size_t b = 0; b < bands; ++b) {
                                const size_t at =
                                    (size_t(4 + i * kLabWidth + x) * bands + b) * sample;
                                worst = std::max(
                                    worst, std::abs(level(size_t(4 + y) * row + at) -
                                                    level(size_t(4 + y + kLabHeight) * row + at)));
                            }
                    EXPECT_LE(worst, 2.0) << kLabSources[i];
                }
                // A multichannel page takes RGB samples as they are: the lower row holds the
                // pictures themselves.
                if (multiplied)
                    continue;
                const std::vector<uint8_t>& rgb = rgbPages[bits / 16];
                const size_t rgbRow = rgb.size() / size_t(kLabHeight);
                size_t differing = 0;
                for (int y = 0; y < kLabHeight; ++y)
                    for (int x = 0; x < 2 * kLabWidth; ++x) {
                        const size_t at = size_t(4 + kLabHeight + y) * row +
                                          size_t(4 + x) * bands * sample;
                        differing += std::memcmp(&rgb[size_t(y) * rgbRow + size_t(x) * 3 * sample],
                                                 &page[at], 3 * sample) != 0;
                    }
                EXPECT_EQ(differing, 0u);
            }
}

} // namespace
