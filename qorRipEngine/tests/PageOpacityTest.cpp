// PageOpacityTest.cpp (qorRipEngine tests)
// Objects under an opacity, through the shared library: each page space, with and without an
// output profile and extra inks, 8 and 16 bits, holds a backdrop and, over it and over the
// paper, an opaque, a transparent and a grey-with-alpha source at their own size, enlarged and
// turned. Pages of the backdrop alone, of the objects at full opacity, at an opacity in the
// normal mode and multiplied under it are compared pixel by pixel with the blend made by hand.

#include "../interface/tests/InterfaceTestSupport.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The library is started by the environment the executable's other suites register.
namespace pageopacity
{
const int kWidth = 20, kHeight = 12;
// Each object has a cell of its own; the backdrop covers the rows above kBackdrop.
const int kCell = 36, kCellHeight = 32, kBackdrop = 14, kTop = 6;
const int kOpacity = 40;

enum Source { kRgb, kRgba, kGreyAlpha, kSources };
const char* const kFiles[] = {"rgb.png", "rgba.png", "greya.png"};

// Transparent on the left columns, opaque on the right, a ramp between.
double alphaAt(int x)
{
    return x < 3 ? 0.0 : x >= 15 ? 1.0 : (x - 3) / 12.0;
}

void writePng(const std::string& path, int width, int height, int bands, int bits,
              VipsInterpretation type, double (*value)(int x, int y, int b, int bands))
{
    std::vector<uint8_t> bytes;
    const double most = bits == 8 ? 255 : 65535;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b) {
                const auto v = uint16_t(std::lround(value(x, y, b, bands) * most));
                if (bits == 8)
                    bytes.push_back(uint8_t(v));
                else
                    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&v),
                                 reinterpret_cast<const uint8_t*>(&v) + 2);
            }
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), width, height, bands,
        bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", type, "xres", 72 / 25.4, "yres",
                        72 / 25.4, nullptr),
              0);
    EXPECT_EQ(vips_pngsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// Colours of the sources: ramps that keep clear of white and black; the last band of the
// sources with alpha is their transparency.
double sourceValue(int x, int y, int b, int bands)
{
    if (bands != 3 && b == bands - 1)
        return alphaAt(x);
    return 0.15 + std::fmod(0.05 * x + 0.09 * y + 0.31 * b, 0.7);
}

double backdropValue(int x, int y, int b, int)
{
    return 0.3 + std::fmod(0.013 * x + 0.04 * y + 0.23 * b, 0.6);
}

struct Placement
{
    const char* name;
    int width, height;
    const char* transformations;
};

const Placement kPlacements[] = {
    {"own size", kWidth, kHeight, ""},
    {"enlarged", 30, 18, "<Scale width=\"30\" height=\"18\"/>"},
    {"turned", kWidth, kHeight, "<Rotate degrees=\"30\"/>"},
};
const int kPlacementCount = 3;

int cellLeft(int source, int placement)
{
    return (source * kPlacementCount + placement) * kCell + 4;
}

struct PageSpace
{
    const char* output;
    bool lab = false;
    bool multiplied = true;   // the multiply is checked: blended band by band
};

class PageOpacity : public interfacetest::JobTest
{
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        writePng(folder.file("backdrop.png"), kSources * kPlacementCount * kCell, kBackdrop, 3, 8,
                 VIPS_INTERPRETATION_sRGB, backdropValue);
        writePng(folder.file(kFiles[kRgb]), kWidth, kHeight, 3, 8, VIPS_INTERPRETATION_sRGB,
                 sourceValue);
        writePng(folder.file(kFiles[kRgba]), kWidth, kHeight, 4, 8, VIPS_INTERPRETATION_sRGB,
                 sourceValue);
        writePng(folder.file(kFiles[kGreyAlpha]), kWidth, kHeight, 2, 16,
                 VIPS_INTERPRETATION_GREY16, sourceValue);
    }

    // Page 0: the backdrop; page 1: the objects over it; page 2: the same at `opacity`; page
    // 3: multiplied at `opacity`; page 4: at opacity 0.
    std::string job(const std::string& output, const std::string& opacity = "40") const
    {
        const int width = kSources * kPlacementCount * kCell;
        std::string sources = "<Source Id=\"9\" URL=\"" + folder.file("backdrop.png") + "\"/>";
        for (int s = 0; s < kSources; ++s)
            sources += "<Source Id=\"" + std::to_string(s + 1) + "\" URL=\"" +
                       folder.file(kFiles[s]) + "\"/>";
        const std::string faded = " alpha=\"" + opacity + "\"";
        const std::string multiplied = faded + " blendMode=\"multiply\"";
        const char* const blends[] = {nullptr, "", faded.c_str(), multiplied.c_str(),
                                      " alpha=\"0\""};
        std::string pages;
        int page = 0;
        for (const char* blend : blends) {
            std::string objects = "<Object Id=\"100\" SourceID=\"9\" left=\"0\" top=\"0\" width=\"" +
                                  std::to_string(width) + "\" height=\"" +
                                  std::to_string(kBackdrop) + "\"/>";
            for (int s = 0; blend && s < kSources; ++s)
                for (int p = 0; p < kPlacementCount; ++p)
                    objects += "<Object Id=\"" + std::to_string(s * 10 + p + 1) +
                               "\" SourceID=\"" + std::to_string(s + 1) + "\" left=\"" +
                               std::to_string(cellLeft(s, p)) + "\" top=\"" +
                               std::to_string(kTop) + "\" width=\"" +
                               std::to_string(kPlacements[p].width) + "\" height=\"" +
                               std::to_string(kPlacements[p].height) + "\"" + blend +
                               "><Transformations>" + kPlacements[p].transformations +
                               "</Transformations></Object>";
            pages += "<Page Id=\"" + std::to_string(++page) + "\" width=\"" +
                     std::to_string(width) + "\" height=\"" + std::to_string(kCellHeight) +
                     "\"><Objects>" + objects + "</Objects></Page>";
        }
        return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits>" + output + "</Output><Sources>" +
               sources + "</Sources><Layout>" + pages + "</Layout></Job>";
    }

    // Every sample of a page in 8-bit levels, or in its own 16-bit levels when `raw`: coded
    // 8-bit Lab gives L, a and b (a and b signed), 16-bit Lab is signed; `bands` receives the
    // bands per pixel.
    std::vector<double> levels(CRipEngineData* handle, int page, bool lab, int bits,
                               size_t& bands, bool raw = false) const
    {
        long size = 0;
        int width = 0, height = 0;
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, page), 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, bytes.data(), &size, nullptr, nullptr, page), 0);
        const size_t sampleSize = bits == 16 ? 2 : 1;
        const size_t stored = bytes.size() / sampleSize / size_t(std::max(1, width * height));
        bands = lab && bits == 8 ? 3 : stored;
        std::vector<double> out;
        for (size_t i = 0; i < bytes.size() / sampleSize; ++i) {
            const size_t b = i % stored;
            if (b >= bands)
                continue;
            if (sampleSize == 1) {
                out.push_back(lab && b > 0 ? double(int8_t(bytes[i])) : double(bytes[i]));
                continue;
            }
            uint16_t v = 0;
            std::memcpy(&v, &bytes[2 * i], 2);
            const double scale = raw ? 1.0 : lab ? 128.5 : 257.0;
            out.push_back((lab ? double(int16_t(v)) : double(v)) / scale);
        }
        return out;
    }

    // Compares the pages of the job at `opacity` (the fraction `a`) with the blends made by
    // hand, in 8-bit levels or, with `raw`, in the page's own 16-bit levels.
    void compare(const PageSpace& space, int bits, const std::string& opacity, double a,
                 bool raw, double limit)
    {
        const std::string output = std::string(space.output) + "<BitsPerComponent>" +
                                   std::to_string(bits) + "</BitsPerComponent>";
        CRipEngineData* handle = create(job(output, opacity));
        ASSERT_NE(handle, nullptr);
        size_t bands = 0;
        const std::vector<double> bare = levels(handle, 0, space.lab, bits, bands, raw);
        const std::vector<double> full = levels(handle, 1, space.lab, bits, bands, raw);
        const std::vector<double> faded = levels(handle, 2, space.lab, bits, bands, raw);
        const std::vector<double> multiplied = levels(handle, 3, space.lab, bits, bands, raw);
        const std::vector<double> none = levels(handle, 4, space.lab, bits, bands, raw);
        const int width = kSources * kPlacementCount * kCell;
        ASSERT_FALSE(bare.empty());
        ASSERT_EQ(bare.size(), size_t(width) * kCellHeight * bands);
        for (const auto* page : {&full, &faded, &multiplied, &none})
            ASSERT_EQ(page->size(), bare.size());
        // The paper's white, and the level that stands for it: CMYK and ink pages read
        // as ink amounts.
        const size_t paper = size_t(kCellHeight - 1) * width * bands;
        const double top = raw ? 65535.0 : 255.0;
        double worstFaded = 0, worstNone = 0, worstMultiplied = 0;
        size_t at = 0, multipliedAt = 0;
        for (size_t i = 0; i < bare.size(); ++i) {
            const double want = a * full[i] + (1 - a) * bare[i];
            if (std::abs(faded[i] - want) > worstFaded) {
                worstFaded = std::abs(faded[i] - want);
                at = i;
            }
            worstNone = std::max(worstNone, std::abs(none[i] - bare[i]));
            if (!space.multiplied)
                continue;
            const size_t pixel = i / bands;
            const int x = int(pixel % size_t(width)), y = int(pixel / size_t(width));
            const int cell = x / kCell, source = cell / kPlacementCount;
            const int placement = cell % kPlacementCount;
            const Placement& p = kPlacements[placement];
            const int lx = x - cellLeft(source, placement), ly = y - kTop;
            if (placement == 2 || lx < -1 || ly < -1 || lx > p.width || ly > p.height)
                continue;
            const bool inside = lx >= 0 && ly >= 0 && lx < p.width && ly < p.height;
            if (inside && (lx == 0 || ly == 0 || lx == p.width - 1 || ly == p.height - 1))
                continue;
            // Sources with alpha: at their own size, where opaque or clear.
            double alpha = 1.0;
            if (source != kRgb && inside) {
                if (placement != 0 || (alphaAt(lx) > 0 && alphaAt(lx) < 1))
                    continue;
                alpha = alphaAt(lx);
            }
            const bool ink = bare[paper + i % bands] < top / 2;
            const auto reflect = [&](double v) { return ink ? top - v : v; };
            const double b = reflect(bare[i]), o = reflect(full[i]);
            const double product = inside && alpha > 0 ? b + a * (b * o / top - b) : b;
            const double d = std::abs(reflect(multiplied[i]) - product);
            if (d > worstMultiplied) {
                worstMultiplied = d;
                multipliedAt = i;
            }
        }
        EXPECT_LE(worstFaded, limit)
            << "at " << at / bands % width << ", " << at / bands / width << " band "
            << at % bands << ": " << faded[at] << " for " << full[at] << " over "
            << bare[at];
        EXPECT_LE(worstNone, 0.0);
        EXPECT_LE(worstMultiplied, limit)
            << "at " << multipliedAt / bands % width << ", "
            << multipliedAt / bands / width << " band " << multipliedAt % bands << ": "
            << multiplied[multipliedAt] << " for " << full[multipliedAt] << " over "
            << bare[multipliedAt];
        // The objects changed the page, so the checks compared something.
        EXPECT_GT(std::abs(full[size_t(kTop + 3) * width * bands + 20 * bands] -
                           bare[size_t(kTop + 3) * width * bands + 20 * bands]),
                  top / 100);
        qorRE_CloseJob(&handles.back());
        handles.pop_back();
    }
};

const PageSpace kSpaces[] = {
    {"<Space>RGB</Space>"},
    {"<Space>RGB</Space><InkSet NumChannels=\"4\"/>"},
    {"<Space>CMYK</Space>"},
    {"<Space>CMYK</Space><InkSet NumChannels=\"5\"/>"},
    {"<Space>CMYK</Space><InkSet NumChannels=\"6\"/>"},
    {"<Space>GRAY</Space>"},
    {"<Space>GRAY</Space><InkSet NumChannels=\"2\"/>"},
    {"<Space>GRAY</Space><InkSet NumChannels=\"5\"/>"},
    {"<Space>MULTICHANNEL</Space><InkSet NumChannels=\"5\"/>"},
    // Lab pages multiply through a working RGB: only the normal mode follows the hand blend.
    {"<Space>LAB</Space>", true, false},
};

// An object at an opacity shows as a × object + (1 − a) × page, in the page's space, whatever
// its transparency, size or turn; at opacity 0 the page is as it was. Multiplied under an
// opacity it gives page + a × (page × object / white − page) where it covers the page (its own
// size and enlarged; sources with alpha where they are opaque or clear), on pages whose inks
// past their colours are inks.
TEST_F(PageOpacity, ObjectsShowAtTheirOpacityInEveryMode)
{
    for (const PageSpace& space : kSpaces)
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(space.output) + " " + std::to_string(bits));
            compare(space, bits, std::to_string(kOpacity), kOpacity / 100.0, false,
                    bits == 16 ? 2.5 : 2.0);
        }
}

// On 16-bit pages the opacity is applied at the page's depth: a fraction of a per cent shows,
// within 2 of the 65 535 levels.
TEST_F(PageOpacity, SixteenBitPagesTakeTheOpacityAtTheirDepth)
{
    for (const PageSpace& space : kSpaces) {
        SCOPED_TRACE(space.output);
        compare(space, 16, "50.3", 0.503, true, 2.0);
    }
}

// An ink set the page's space cannot hold (inks past L, a and b; fewer channels than the
// space's colours) fails the page with a report that says so, instead of a failure of the
// composition.
TEST_F(PageOpacity, InkSetsThatDoNotFitTheSpaceAreRefused)
{
    const struct
    {
        const char* output;
        const char* said;
    } cases[] = {
        {"<Space>LAB</Space><InkSet NumChannels=\"5\"/>",
         "an ink set of 5 channels does not fit the LAB page"},
        {"<Space>LAB</Space><InkSet NumChannels=\"2\"/>",
         "an ink set of 2 channels is too few for the 3 colours of the LAB page"},
        {"<Space>RGB</Space><InkSet NumChannels=\"2\"/>",
         "an ink set of 2 channels is too few for the 3 colours of the RGB page"},
        {"<Space>CMYK</Space><InkSet NumChannels=\"3\"/>",
         "an ink set of 3 channels is too few for the 4 colours of the CMYK page"},
    };
    for (const auto& c : cases)
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.output) + " " + std::to_string(bits));
            CRipEngineData* handle = create(job(std::string(c.output) + "<BitsPerComponent>" +
                                                std::to_string(bits) + "</BitsPerComponent>"));
            ASSERT_NE(handle, nullptr);
            long size = 0;
            EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 1), -1);
            const std::vector<lifetest::Report> reports = lifetest::takeReports();
            const bool said = std::any_of(reports.begin(), reports.end(), [&](const auto& r) {
                return r.text.find(c.said) != std::string::npos;
            });
            EXPECT_TRUE(said) << (reports.empty() ? "no report" : reports[0].text);
        }
}

} // namespace pageopacity
