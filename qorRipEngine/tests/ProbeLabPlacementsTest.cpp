// ProbeLabPlacementsTest.cpp (qorRipEngine tests)
// Opaque sources enlarged, reduced by a factor that is not whole, and turned, on 8-bit pages
// through the shared library: an 8-bit Lab TIFF on RGB, CMYK and Lab pages, and an RGB TIFF
// beside it, so that a Lab page also holds objects of two files. Each placement shows the
// colour of the same source placed as it is.

#include "../interface/tests/InterfaceTestSupport.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// The library's environment is set up by ProbeAlphaConversionsTest.cpp, in the same program.

const int kSide = 40;

// A square of one colour, 72 pixels per inch: RGB, or 8-bit (coded) Lab of that colour.
void writeSource(const std::string& path, bool lab)
{
    const double rgb[] = {200, 120, 40};
    VipsImage *black = nullptr, *colour = nullptr, *bytes = nullptr, *typed = nullptr,
              *labf = nullptr, *labq = nullptr;
    ASSERT_EQ(vips_black(&black, kSide, kSide, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_linear(black, &colour, std::vector<double>(3, 1.0).data(),
                          const_cast<double*>(rgb), 3, nullptr), 0);
    ASSERT_EQ(vips_cast(colour, &bytes, VIPS_FORMAT_UCHAR, nullptr), 0);
    ASSERT_EQ(vips_copy(bytes, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr), 0);
    VipsImage* saved = typed;
    if (lab) {
        ASSERT_EQ(vips_colourspace(typed, &labf, VIPS_INTERPRETATION_LAB, nullptr), 0);
        ASSERT_EQ(vips_Lab2LabQ(labf, &labq, nullptr), 0);
        saved = labq;
    }
    EXPECT_EQ(vips_tiffsave(saved, path.c_str(), nullptr), 0) << vips_error_buffer();
    for (VipsImage* image : {black, colour, bytes, typed, labf, labq})
        if (image)
            g_object_unref(image);
}

class ProbeLabPlacements : public interfacetest::JobTest
{
};

TEST_F(ProbeLabPlacements, ScaledAndTurnedObjectsKeepTheirColour)
{
    const std::string lab = folder.file("lab8.tif"), rgb = folder.file("rgb.tif");
    writeSource(lab, true);
    writeSource(rgb, false);
    // Each placement's box and transformations, and a point inside what it shows.
    const struct { const char* attributes; const char* transformations; int x, y; } places[] = {
        {"left=\"0\" top=\"0\"", "", 20, 20},
        {"left=\"50\" top=\"0\" width=\"60\" height=\"60\"", "", 80, 30},
        {"left=\"120\" top=\"0\" width=\"30\" height=\"30\"", "", 135, 15},
        {"left=\"170\" top=\"0\"", "<Transformations><Rotate degrees=\"30\"/></Transformations>",
         197, 27},
    };
    const int rowHeight = 80;
    std::string objects;
    int id = 0;
    for (int source = 1; source <= 2; ++source)
        for (const auto& p : places) {
            std::string attributes = p.attributes;
            if (source == 2)
                attributes.replace(attributes.find("top=\"0\""), 7,
                                   "top=\"" + std::to_string(rowHeight) + "\"");
            objects += "<Object Id=\"" + std::to_string(++id) + "\" SourceID=\"" +
                       std::to_string(source) + "\" " + attributes + ">" + p.transformations +
                       "</Object>";
        }
    for (const char* space : {"RGB", "CMYK", "LAB"}) {
        SCOPED_TRACE(space);
        const std::string job =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<ResolutionUnits>dpi</ResolutionUnits><Space>" + std::string(space) +
            "</Space><BitsPerComponent>8</BitsPerComponent></Output><Sources>"
            "<Source Id=\"1\" URL=\"" + lab + "\"/><Source Id=\"2\" URL=\"" + rgb +
            "\"/></Sources><Layout><Page Id=\"1\" width=\"240\" height=\"" +
            std::to_string(2 * rowHeight) + "\"><Objects>" + objects +
            "</Objects></Page></Layout></Job>";
        [&] {
            CRipEngineData* handle = create(job);
            ASSERT_NE(handle, nullptr);
            long size = 0;
            int width = 0, height = 0;
            ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
            std::vector<uint8_t> pixels(static_cast<size_t>(size));
            ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                      0);
            const size_t row = size_t(size) / size_t(height);
            const size_t bands = row / size_t(width);
            const bool coded = std::string(space) == "LAB";
            // Coded Lab: L, then a and b signed; its fourth byte (low bits) is not compared.
            const auto sample = [&](int x, int y, size_t b) {
                const uint8_t v = pixels[size_t(y) * row + size_t(x) * bands + b];
                return coded && b > 0 ? int(int8_t(v)) : int(v);
            };
            for (int r = 0; r < 2; ++r)
                for (const auto& p : places)
                    for (size_t b = 0; b < (coded ? 3 : bands); ++b)
                        EXPECT_NEAR(sample(p.x, p.y + r * rowHeight, b),
                                    sample(places[0].x, places[0].y + r * rowHeight, b), 2)
                            << "row " << r << ", point " << p.x << ", band " << b;
            qorRE_CloseJob(&handles.back());
            handles.pop_back();
        }();
    }
}

} // namespace
