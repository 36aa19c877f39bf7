// ProbeAlphaResampleTest.cpp (qorRipEngine tests)
// Sources with straight alpha placed enlarged, reduced, turned and repeated, through the shared
// library: each beside a copy of it flattened on white and placed the same way. Colour that
// transparent pixels hold must not bleed into their neighbours, so the two pages agree.

#include "../interface/tests/InterfaceTestSupport.h"

#include <tiffio.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

// The source's size, and the cell each placement gets on the page.
const int kSize = 24, kCell = 48;

enum class Kind { kRgb, kGrey, kCmyk };

struct Source
{
    Kind kind;
    int bits;
};

int colours(Kind kind)
{
    return kind == Kind::kRgb ? 3 : kind == Kind::kGrey ? 1 : 4;
}

// A disc of bright, varied colour, opaque, in a ring of dark colour that barely shows, on dark
// colour that does not show at all: the dark must stay out of the disc's edge when resampled.
double alphaAt(int x, int y)
{
    const double r = std::hypot(x - 11.5, y - 11.5);
    return r < 7 ? 1.0 : r < 10 ? 0.1 : 0.0;
}

double colourAt(Kind kind, int x, int y, int b)
{
    if (alphaAt(x, y) < 1)
        return kind == Kind::kCmyk ? (b == 3 ? 0.92 : 0.0) : 0.08;
    return kind == Kind::kCmyk ? std::fmod(0.05 + 0.013 * x + 0.011 * y + 0.07 * b, 0.35)
                               : std::fmod(0.6 + 0.013 * x + 0.017 * y + 0.09 * b, 0.4) + 0.6;
}

// Straight colour and alpha, or the colour flattened on the white of its kind. A grey flatten
// keeps an opaque alpha band, so that on an RGB page it goes into the colour bands the way the
// source does rather than through the grey profile.
std::vector<uint16_t> samples(const Source& s, bool flat)
{
    const double max = s.bits == 8 ? 255 : 65535;
    std::vector<uint16_t> out;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double a = alphaAt(x, y);
            for (int b = 0; b < colours(s.kind); ++b) {
                const double white = s.kind == Kind::kCmyk ? 0.0 : 1.0;
                const double c = colourAt(s.kind, x, y, b);
                out.push_back(uint16_t(std::lround((flat ? c * a + white * (1 - a) : c) * max)));
            }
            if (!flat)
                out.push_back(uint16_t(std::lround(a * max)));
            else if (s.kind == Kind::kGrey)
                out.push_back(uint16_t(max));
        }
    return out;
}

std::vector<uint8_t> bytesOf(const std::vector<uint16_t>& values, int bits)
{
    std::vector<uint8_t> bytes;
    for (const uint16_t v : values) {
        if (bits == 8)
            bytes.push_back(uint8_t(v));
        else
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&v),
                         reinterpret_cast<const uint8_t*>(&v) + 2);
    }
    return bytes;
}

// CMYK sources as TIFF, at `dpi`.
void writeTiff(const std::string& path, const Source& s, double dpi)
{
    const std::vector<uint8_t> strip = bytesOf(samples(s, false), s.bits);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr) << path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSize);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSize);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colours(s.kind) + 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.kind == Kind::kRgb ? PHOTOMETRIC_RGB
                                           : s.kind == Kind::kGrey ? PHOTOMETRIC_MINISBLACK
                                                                   : PHOTOMETRIC_SEPARATED);
    if (s.kind == Kind::kCmyk)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSize);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpi));
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(strip.data()),
                                    tmsize_t(strip.size())),
              tmsize_t(strip.size()));
    TIFFClose(tif);
}

// RGB and grey sources as PNG, at `dpi`.
void writePng(const std::string& path, const Source& s, double dpi)
{
    const std::vector<uint8_t> bytes = bytesOf(samples(s, false), s.bits);
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), kSize, kSize, colours(s.kind) + 1,
        s.bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    const VipsInterpretation type =
        s.kind == Kind::kRgb ? (s.bits == 8 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16)
                             : (s.bits == 8 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", type, "xres", dpi / 25.4, "yres",
                        dpi / 25.4, nullptr),
              0);
    EXPECT_EQ(vips_pngsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// The flatten carries the source's resolution too, so that both are placed alike.
void writeFlat(const std::string& path, const Source& s, double dpi)
{
    const std::vector<uint8_t> bytes = bytesOf(samples(s, true), s.bits);
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), kSize, kSize, colours(s.kind) + (s.kind == Kind::kGrey ? 1 : 0),
        s.bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    const VipsInterpretation type =
        s.kind == Kind::kCmyk ? VIPS_INTERPRETATION_CMYK
        : s.kind == Kind::kRgb ? (s.bits == 8 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16)
                               : (s.bits == 8 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", type, "xres", dpi / 25.4, "yres",
                        dpi / 25.4, nullptr),
              0);
    EXPECT_EQ(vips_tiffsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// How an object is placed: the transformations of its object, and the resolution of its files.
struct Placement
{
    const char* name;
    const char* transformations;
    double dpi;
    int width;   // the object's box, in points
    int height = 0;   // 0: as wide
    const char* attributes = "";
    // Bicubic's gain on the 8-bit flatten's own rounding adds a level.
    double slack = 0.0;
};

std::string sourceName(const Source& s)
{
    const char* kinds[] = {"rgb", "grey", "cmyk"};
    return std::string(kinds[int(s.kind)]) + std::to_string(s.bits);
}

class ProbeAlphaResample : public interfacetest::JobTest
{
protected:
    // Each source in one cell per placement: the source on the top row, its flatten below.
    std::string job(const std::string& output, const std::vector<Placement>& placements)
    {
        std::string sourceList, objects;
        int id = 0, column = 0;
        for (const Source& s : sources)
            for (const Placement& p : placements) {
                const std::string dpi = std::to_string(int(p.dpi));
                const std::string base = sourceName(s) + "-" + dpi;
                const std::string file = folder.file(base + (s.kind == Kind::kCmyk ? ".tif" : ".png"));
                const std::string flat = folder.file("flat-" + base + ".tif");
                if (access(file.c_str(), R_OK) != 0) {
                    if (s.kind == Kind::kCmyk)
                        writeTiff(file, s, p.dpi);
                    else
                        writePng(file, s, p.dpi);
                }
                if (access(flat.c_str(), R_OK) != 0)
                    writeFlat(flat, s, p.dpi);
                for (const bool isFlat : {false, true}) {
                    ++id;
                    sourceList += "<Source Id=\"" + std::to_string(id) + "\" URL=\"" +
                                  (isFlat ? flat : file) + "\"/>";
                    objects += "<Object Id=\"" + std::to_string(id) + "\" SourceID=\"" +
                               std::to_string(id) + "\" left=\"" +
                               std::to_string(column * kCell + 8) + "\" top=\"" +
                               std::to_string((isFlat ? kCell : 0) + 8) + "\" width=\"" +
                               std::to_string(p.width) + "\" height=\"" +
                               std::to_string(p.height ? p.height : p.width) + "\" " +
                               p.attributes + "><Transformations>" +
                               p.transformations + "</Transformations></Object>";
                }
                ++column;
            }
        return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits>" + output + "</Output><Sources>" +
               sourceList + "</Sources><Layout><Page Id=\"1\" width=\"" +
               std::to_string(column * kCell) + "\" height=\"" + std::to_string(2 * kCell) +
               "\"><Objects>" + objects + "</Objects></Page></Layout></Job>";
    }

    std::vector<Source> sources;
};

// Every pixel of every cell within 2 levels of the cell of the flatten below it.
TEST_F(ProbeAlphaResample, PlacedSourcesMatchTheirFlattenPlacedAlike)
{
    for (const Kind kind : {Kind::kRgb, Kind::kGrey, Kind::kCmyk})
        for (const int bits : {8, 16})
            sources.push_back({kind, bits});
    // A file of 96 dpi on a 72 dpi page is reduced to its size in points.
    const std::vector<Placement> placements = {
        {"enlarged", "<Scale width=\"40\" height=\"40\"/>", 72, 40},
        {"reduced", "<Scale width=\"15\" height=\"15\"/>", 72, 15},
        {"turned", "<Rotate degrees=\"30\"/>", 72, kSize},
        {"at another resolution", "", 96, 18},
        {"repeated", "<Rapport direction=\"H\"/>", 96, 40},
        {"bicubic", "", 72, 34, 23, "interpolationMethod=\"bicubic\"", 1.0},
        {"nearest", "", 72, 34, 23, "interpolationMethod=\"nearest\""},
    };
    const char* spaces[] = {"RGB", "CMYK", "GRAY"};
    for (const char* space : spaces)
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(space) + " " + std::to_string(bits) + " bits");
            const std::string output = std::string("<Space>") + space +
                                       "</Space><BitsPerComponent>" + std::to_string(bits) +
                                       "</BitsPerComponent>";
            [&] {
                CRipEngineData* handle = create(job(output, placements));
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                const int cells = int(sources.size() * placements.size());
                ASSERT_EQ(width, cells * kCell);
                ASSERT_EQ(height, 2 * kCell);
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const size_t sampleSize = bits == 16 ? 2 : 1;
                const size_t row = size_t(size) / size_t(height);
                const size_t bands = row / size_t(width) / sampleSize;
                // A 16-bit page composes through an 8-bit mask.
                const double limit = bits == 16 ? 2.5 : 2.0;
                for (int cell = 0; cell < cells; ++cell) {
                    double worst = 0;
                    int worstX = 0, worstY = 0;
                    for (int y = 0; y < kCell; ++y)
                        for (int x = 0; x < kCell; ++x)
                            for (size_t b = 0; b < bands; ++b) {
                                const size_t at = ((size_t(cell) * kCell + size_t(x)) * bands + b) *
                                                  sampleSize;
                                const uint8_t* top = &pixels[size_t(y) * row + at];
                                const uint8_t* bottom = &pixels[size_t(y + kCell) * row + at];
                                double d = 0;
                                if (sampleSize == 1) {
                                    d = std::abs(int(*top) - int(*bottom));
                                }
                                else {
                                    uint16_t t = 0, u = 0;
                                    std::memcpy(&t, top, 2);
                                    std::memcpy(&u, bottom, 2);
                                    d = std::abs(int(t) - int(u)) / 257.0;
                                }
                                if (d > worst) {
                                    worst = d;
                                    worstX = x;
                                    worstY = y;
                                }
                            }
                    const Source& s = sources[size_t(cell) / placements.size()];
                    EXPECT_LE(worst, limit + placements[size_t(cell) % placements.size()].slack)
                        << sourceName(s) << " " << placements[size_t(cell) % placements.size()].name
                        << " at " << worstX << ", " << worstY;
                }
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
}

} // namespace
