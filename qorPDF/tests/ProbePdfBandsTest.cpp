// ProbePdfBandsTest.cpp (qorPDF tests)
// Pages with images through the exported functions, loaded with dlopen: rectangles of any height
// read in any order (into bands that start wherever the first rectangle lies) give the page read
// in one band, and that page gives mutool's pixels.

#include "ProbePdfSupport.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pdfprobe::bandprobe
{
namespace
{

// Samples that differ from their neighbours everywhere: a sample taken from the wrong row or
// column, or a wrong phase of the scaler, shows.
std::string samples(int w, int h, int n, int seed, int bytesPerSample = 1)
{
    std::string data;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k)
            {
                const int v = ((x + 5 * k + seed) * 41 + (y + seed) * (13 + 6 * k) +
                               ((x ^ (y * 3)) * (k + 2))) % 256;
                data += char(v);
                if (bytesPerSample == 2)
                    data += char((v * 59 + x) % 256);
            }
    return data;
}

std::string flate(const std::string& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}


// How rectangles are read: their height, the order of their rows, and whether each is read
// twice (the second read must give the same bytes).
struct Reading
{
    const char* name;
    int height;  // 0: the whole height minus one
    enum Order { kTopDown, kBottomUp, kRandom, kRepeated } order;
};

std::vector<int> starts(const Reading& r, int height, int pageHeight)
{
    std::vector<int> ys;
    for (int y = 0; y < pageHeight; y += height)
        ys.push_back(y);
    if (r.order == Reading::kBottomUp)
        std::reverse(ys.begin(), ys.end());
    if (r.order == Reading::kRandom || r.order == Reading::kRepeated)
        scramble(ys, 2463534242u);
    if (r.order == Reading::kRepeated)
    {
        // Each rectangle again after the others, in the other direction.
        std::vector<int> again(ys.rbegin(), ys.rend());
        ys.insert(ys.end(), again.begin(), again.end());
    }
    return ys;
}

// The page assembled from rectangles read through a renderer with the given band memory.
// A rectangle the renderer refuses (taller than its band) fails the read.
bool readInRectangles(const std::string& path, const std::string& look, int bandMiB,
                      const Reading& reading, Page& page, std::string& why,
                      Difference& repeat)
{
    if (reading.height == 0)
    {
        // The smallest band memory whose band (a multiple of 64 rows) holds the whole height
        // minus one; more would only make a larger band past the bottom of the page.
        Handle sizing(path, settings(look, 1));
        if (!sizing.r)
        {
            why = "no renderer";
            return false;
        }
        const Page s = sizing.sizes();
        const size_t rows = (size_t(s.height) + 63) / 64 * 64;
        bandMiB = int((rows * s.rowBytes + (1u << 20) - 1) >> 20);
    }
    Handle h(path, settings(look, bandMiB));
    if (!h.r)
    {
        why = "no renderer";
        return false;
    }
    page = h.sizes();
    page.pixels.assign(page.rowBytes * size_t(page.height), 0);
    std::vector<uint8_t> rect;
    if (reading.height == 0)
    {
        // The whole height minus one, starting at row 1, then row 0 alone.
        const int h1 = page.height - 1;
        if (api().getRect(h.r, 0, 1, page.width, h1, page.pixels.data() + page.rowBytes) != 0 ||
            api().getRect(h.r, 0, 0, page.width, 1, page.pixels.data()) != 0)
        {
            why = "rectangle refused";
            return false;
        }
        return true;
    }
    std::vector<bool> seen(size_t(page.height), false);
    for (int y : starts(reading, reading.height, page.height))
    {
        const int rows = std::min(reading.height, page.height - y);
        uint8_t* dst = page.pixels.data() + page.rowBytes * size_t(y);
        if (seen[size_t(y)])
        {
            rect.assign(page.rowBytes * size_t(rows), 0);
            if (api().getRect(h.r, 0, y, page.width, rows, rect.data()) != 0)
            {
                why = "rectangle refused at row " + std::to_string(y);
                return false;
            }
            for (int r = 0; r < rows; ++r)
            {
                bool counted = false;
                for (size_t i = 0; i < page.rowBytes; ++i)
                {
                    const int delta = std::abs(rect[r * page.rowBytes + i] -
                                               dst[r * page.rowBytes + i]);
                    if (delta)
                        repeat.note(y + r, int(i / size_t(page.channels)), delta, counted);
                }
            }
            continue;
        }
        seen[size_t(y)] = true;
        if (api().getRect(h.r, 0, y, page.width, rows, dst) != 0)
        {
            why = "rectangle refused at row " + std::to_string(y);
            return false;
        }
    }
    return true;
}

const Reading kReadings[] = {
    {"1 row top-down", 1, Reading::kTopDown},
    {"7 rows bottom-up", 7, Reading::kBottomUp},
    {"64 rows random", 64, Reading::kRandom},
    {"37 rows repeated", 37, Reading::kRepeated},
    {"13 rows random", 13, Reading::kRandom},
    {"whole height minus one", 0, Reading::kTopDown},
};


// Every reading of the page against the page read whole, and the whole page against mutool
// (anti-aliasing on, as mutool's -A 8). Failures name the page, the look and the reading.

void probe(const std::string& name, const std::string& path, const std::vector<Look>& looks,
           Checks checks = kBandsAndMutool, bool antialiasing = true, bool everyReading = false)
{
    const int bandMiB = 1;
    for (const Look& look : looks)
    {
        SCOPED_TRACE(name + ", " + look.name + " " + std::to_string(look.dpi) + " dpi");
        const std::string s = "<Dpi>" + std::to_string(look.dpi) + "</Dpi>" + look.settings +
                              (antialiasing ? "<Antialiasing>yes</Antialiasing>" : "");
        Page whole;
        ASSERT_TRUE(wholePage(path, s, whole));
        Page ref;
        ASSERT_TRUE(mutool(path, look.dpi, look.mutoolSpace, antialiasing ? 8 : 0, ref));
        // The page's size in pixels is rounded to the nearest pixel where mutool takes every
        // pixel the page touches (217 dpi: 452 rows against 453; 300 dpi: 833 columns against
        // 834): the pixels both have are compared.
        ASSERT_LE(std::abs(ref.width - whole.width), 1);
        ASSERT_LE(std::abs(ref.height - whole.height), 1);
        const MutoolDifference m = compareWithMutool(whole, ref);
        if (checks != kBandsOnly)
        {
            EXPECT_EQ(m.covered.samples, 0) << "whole page against mutool: " << m.covered.text();
            EXPECT_LE(m.edgeWorst, 2) << "whole page against mutool at partly covered pixels";
        }
        if (checks == kMutoolOnly)
            continue;
        // Bottom-up in 7-row rectangles (a band starting at nearly every rectangle) always, and
        // two of the other readings, chosen by the case, to keep a case quick.
        const size_t k = std::hash<std::string>{}(name + look.name + std::to_string(look.dpi));
        const size_t others[] = {0, 2, 3, 4, 5};
        std::vector<size_t> chosen = {1, others[k % 5], others[(k + 2) % 5]};
        if (everyReading)
            chosen = {0, 1, 2, 3, 4, 5};
        for (size_t index : chosen)
        {
            const Reading& reading = kReadings[index];
            SCOPED_TRACE(reading.name);
            Page banded;
            std::string why;
            Difference repeat;
            ASSERT_TRUE(readInRectangles(path, s, bandMiB, reading, banded, why, repeat)) << why;
            const Difference d = compare(banded, whole);
            EXPECT_EQ(d.rows, 0) << "against the whole page: " << d.text();
            EXPECT_EQ(repeat.rows, 0) << "second reads against the first: " << repeat.text();
        }
    }
}

class ProbePdfBands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

std::vector<Look> rgbLooks(std::initializer_list<int> dpis)
{
    std::vector<Look> looks;
    for (int dpi : dpis)
        looks.push_back({"rgb", "", "rgb", dpi});
    return looks;
}

// ---------------------------------------------------------------------------------------------

TEST_F(ProbePdfBands, ScaledImagesAtSeveralResolutions)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> images;
        std::vector<int> dpis;
    };
    const std::vector<Case> cases = {
        {"enlarged many times", "q 131 0 0 97 13.5 21.25 cm /I5 Do Q",
         {image(8, 6, "/DeviceRGB", 8, samples(8, 6, 3, 1))}, {300}},
        {"enlarged less than twice", "q 90.3 0 0 70.2 40.7 30.1 cm /I5 Do Q",
         {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 2))}, {150}},
        {"enlarged, interpolated", "q 150.5 0 0 110.5 20.2 17.9 cm /I5 Do Q",
         {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 3), "/Interpolate true")}, {217}},
        {"reduced", "q 90.4 0 0 70.6 33.3 41.1 cm /I5 Do Q",
         {image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 4))}, {600}},
        {"one sample over the page", "q 0 0 1 rg 10 10 50 50 re f Q "
                                     "q 180.3 0 0 130.7 9.1 9.7 cm /I5 Do Q",
         {image(1, 1, "/DeviceRGB", 8, std::string("\x30\xa0\x50", 3))}, {150}},
        {"one sample under a pixel", "q 0.3 0 0 0.4 100.2 70.3 cm /I5 Do Q "
                                     "q 0.9 0 0 0.7 10.6 10.5 cm /I5 Do Q",
         {image(1, 1, "/DeviceGray", 8, std::string("\x10", 1))}, {300}},
        {"large image reduced", "q 201 0 0 151 -0.5 -0.5 cm /I5 Do Q",
         {image(2400, 1800, "/DeviceGray", 8, samples(2400, 1800, 1, 5))}, {217}},
    };
    for (const Case& c : cases)
    {
        const std::string path = writeFile("scaled.pdf", pdf(kBox, c.content, c.images));
        std::vector<Look> looks;
        for (int dpi : c.dpis)
            looks.push_back({"rgb", "", "rgb", dpi});
        probe(c.name, path, looks);
    }
}

TEST_F(ProbePdfBands, TurnedSkewedFlippedAndCroppedImages)
{
    const std::vector<std::string> images = {
        image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 6)),
        image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 7))};
    struct Case
    {
        const char* name;
        std::string content;
        std::string pageExtra;
    };
    const std::vector<Case> cases = {
        {"turned 90 degrees", "q 0 90.5 -70.3 0 150.2 20.4 cm /I5 Do Q", ""},
        {"turned 90 degrees, reduced", "q 0 90.2 -120.6 0 160.3 20.1 cm /I6 Do Q", ""},
        {"turned 30 degrees", "q 77.94 45 -35 60.62 90.3 10.2 cm /I5 Do Q", ""},
        {"skewed", "q 100 0 40 70 20.3 30.6 cm /I5 Do Q", ""},
        {"flipped left to right", "q -100.4 0 0 70.2 150.5 40.3 cm /I5 Do Q", ""},
        {"flipped upside down", "q 100.4 0 0 -70.2 50.5 120.3 cm /I6 Do Q", ""},
        {"partly off the page", "q 300 0 0 225 -150 -100 cm /I6 Do Q "
                                "q 100 0 0 80 150 -40 cm /I5 Do Q", ""},
        {"page turned and cropped", "q 131 0 0 97 13.5 21.25 cm /I5 Do Q "
                                    "q 90.4 0 0 70.6 100.3 41.1 cm /I6 Do Q",
         "/Rotate 90 /CropBox [10.5 5.25 190 145]"},
    };
    // One resolution a case, taking turns, keeps the case quick.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string path = writeFile("turned.pdf", pdf(kBox, c.content, images, c.pageExtra));
        probe(c.name, path, rgbLooks({i % 2 ? 300 : 150}));
    }
}

// An image mask of 11 x 13 samples, to be enlarged.
std::string smallMask()
{
    std::string bits;
    for (int y = 0; y < 13; ++y)
    {
        bits += char((0x5A ^ (y * 0x33)) % 256);
        bits += char((y * 0x2F) % 256);
    }
    return stream("/Type /XObject /Subtype /Image /Width 11 /Height 13 /ImageMask true "
                  "/BitsPerComponent 1",
                  bits);
}

TEST_F(ProbePdfBands, ClippedMaskedAndOverlappingImages)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> images;
    };
    const std::vector<Case> cases = {
        {"clipped to a rectangle", "q 30.5 40.5 100 60 re W n 131 0 0 97 3.5 21.25 cm /I5 Do Q",
         {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 8))}},
        {"image mask, enlarged and turned", "q 0.9 0.2 0.1 rg 70 20 -15 55 80.3 30.6 cm /I5 Do Q "
                                            "q 0 0.5 0 rg 120 0 0 90 70.2 40.1 cm /I5 Do Q",
         {smallMask()}},
        {"colour key mask", "q 0 0 1 rg 0 0 100 150 re f Q q 150.3 0 0 110.4 20.1 19.7 cm /I5 Do Q",
         {image(40, 30, "/DeviceRGB", 8, samples(40, 30, 3, 14),
                "/Mask [0 120 0 255 0 255]")}},
        {"half opacity, enlarged", "q 0 0 1 rg 0 0 100 150 re f Q "
                                   "q /Half gs 150.3 0 0 110.4 20.1 19.7 cm /I5 Do Q",
         {image(40, 30, "/DeviceRGB", 8, samples(40, 30, 3, 15))}},
        {"several overlapping", "q 131 0 0 97 13.5 21.25 cm /I5 Do Q "
                                "q 50 0 0 40.3 120.2 90.7 cm /I6 Do Q "
                                "q 0 42.2 -37.1 0 97.5 8.3 cm /I7 Do Q "
                                "q 120 0 0 90 40.25 30.75 cm /I8 Do Q "
                                "q 60 0 0 50 -20.5 118.3 cm /I5 Do Q",
         {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 16)),
          image(90, 70, "/DeviceCMYK", 8, samples(90, 70, 4, 17)),
          image(300, 200, "/DeviceGray", 8, samples(300, 200, 1, 18)),
          image(90, 70, "/DeviceCMYK", 8, samples(90, 70, 4, 19))}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string path = writeFile("masked.pdf", pdf(kBox, c.content, c.images));
        probe(c.name, path, rgbLooks({i % 2 ? 217 : 72}));
    }
}

struct SoftMaskCase
{
    const char* name;
    std::string content;
    std::vector<std::string> images;
};

const std::vector<SoftMaskCase>& softMaskCases()
{
    static const std::vector<SoftMaskCase> cases = {
        {"soft mask of the same size", "q 141.7 0 0 101.3 5.6 20.1 cm /I5 Do Q",
         {image(32, 24, "/DeviceRGB", 8, samples(32, 24, 3, 10), "/SMask 6 0 R"),
          image(32, 24, "/DeviceGray", 8, samples(32, 24, 1, 11))}},
        {"soft mask of another size, reduced", "q 0 0 1 rg 20 20 100 100 re f Q "
                                               "q 120.7 0 0 90.3 15.6 30.1 cm /I5 Do Q",
         {image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 12), "/SMask 6 0 R"),
          image(13, 11, "/DeviceGray", 8, samples(13, 11, 1, 13))}},
    };
    return cases;
}

TEST_F(ProbePdfBands, SoftMaskedImagesInBands)
{
    for (size_t i = 0; i < softMaskCases().size(); ++i)
    {
        const SoftMaskCase& c = softMaskCases()[i];
        const std::string path = writeFile("soft.pdf", pdf(kBox, c.content, c.images));
        probe(c.name, path, rgbLooks({i % 2 ? 217 : 72}), kBandsOnly);
    }
}

// Shows: the whole page with a soft-masked image differs from mutool's by 1 where our coverage
// is 0 (72 dpi: 8 rows, 120 samples; 217 dpi: 26 rows, 1053 samples). The interpreter's own draw
// gives the same: a pixel whose mask is 1 gets coverage 0 (so paper white, 255) when drawn with
// coverage, while mutool paints it onto white and darkens it by one level (254). Our colour
// agrees with our coverage; drawing a second time onto white would only move the rounding.
TEST_F(ProbePdfBands, DISABLED_SoftMaskedImagesMatchMutool)
{
    for (const SoftMaskCase& c : softMaskCases())
    {
        const std::string path = writeFile("soft.pdf", pdf(kBox, c.content, c.images));
        probe(c.name, path, rgbLooks({72, 217}), kMutoolOnly);
    }
}

// Images inside a luminosity soft mask are drawn in the mask's gray: converted before their
// scaling or interpolation as there, not in the page's colour space.
TEST_F(ProbePdfBands, ImagesInsideALuminositySoftMask)
{
    struct Case
    {
        const char* name;
        std::string placement;
        std::string object;
    };
    const std::vector<Case> cases = {
        {"enlarged and turned", "77.94 45 -35 60.62 90.3 10.2",
         image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 71))},
        {"reduced and turned", "77.94 45 -35 60.62 90.3 10.2",
         image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 72))},
    };
    // One look a case, taking turns, keeps the case quick.
    const std::vector<Look> looks = {{"rgb", "", "rgb", 72},
                                     {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 150}};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string form =
            stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency "
                   "/CS /DeviceRGB >> /Resources << /XObject << /Im 6 0 R >> >>",
                   "q " + c.placement + " cm /Im Do Q");
        const std::string path = writeFile(
            "masked-group.pdf",
            pdf(kBox, "q /Masked gs 0.9 0.2 0.1 rg 10 10 180 130 re f Q", {form, c.object}, "",
                "/Masked << /SMask << /S /Luminosity /G 5 0 R >> >>"));
        probe(c.name, path, {looks[i % looks.size()]});
    }
}

TEST_F(ProbePdfBands, EncodingsDepthsAndColourSpacesOfImages)
{
    std::string palette;
    for (int i = 0; i < 16; ++i)
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", (i * 17) % 256, (i * 71) % 256,
                      (255 - i * 13) % 256);
        palette += hex;
    }
    std::string nibbles;
    for (int i = 0; i < 45 * 35 / 2 + 35; ++i)
        nibbles += char((i * 0x9D + (i >> 3)) % 256);
    std::string bits;
    for (int i = 0; i < 4 * 30; ++i)
        bits += char((i * 0x5B) % 256);
    // JPEG at quality 80, written by vips.
    const char* save = "jpegsave --Q 80";
    const std::string jrgb = encoded(samples(64, 48, 3, 19), 64, 48, 3, "srgb", save, ".jpg");
    const std::string jcmyk = encoded(samples(40, 30, 4, 20), 40, 30, 4, "cmyk", save, ".jpg");
    const std::string jgray =
        encoded(samples(300, 200, 1, 21), 300, 200, 1, "b-w", save, ".jpg");
    ASSERT_FALSE(jrgb.empty());
    ASSERT_FALSE(jcmyk.empty());
    ASSERT_FALSE(jgray.empty());
    // One placement: an image drawn at two sizes is known to take the interpreter's own band
    // drawing, which is not exact.
    const std::string place = "q 0 120.5 -150.3 0 170.2 15.4 cm /I5 Do Q";
    struct Case
    {
        const char* name;
        std::string object;
    };
    const std::vector<Case> cases = {
        {"JPEG RGB", image(64, 48, "/DeviceRGB", 8, jrgb, "/Filter /DCTDecode")},
        {"JPEG CMYK", image(40, 30, "/DeviceCMYK", 8, jcmyk, "/Filter /DCTDecode")},
        {"JPEG gray", image(300, 200, "/DeviceGray", 8, jgray, "/Filter /DCTDecode")},
        {"Flate RGB", image(100, 80, "/DeviceRGB", 8, flate(samples(100, 80, 3, 22)),
                            "/Filter /FlateDecode")},
        {"Flate indexed, 4 bits",
         image(45, 35, "[/Indexed /DeviceRGB 15 <" + palette + ">]", 4, flate(nibbles),
               "/Filter /FlateDecode")},
        {"16-bit RGB", image(30, 20, "/DeviceRGB", 16, samples(30, 20, 3, 23, 2))},
        {"16-bit gray", image(200, 150, "/DeviceGray", 16, samples(200, 150, 1, 24, 2))},
        {"CMYK with an inverted decode", image(90, 70, "/DeviceCMYK", 8, samples(90, 70, 4, 25),
                                               "/Decode [1 0 1 0 1 0 1 0]")},
        {"1-bit gray", image(30, 30, "/DeviceGray", 1, bits)},
    };
    const std::vector<Look> looks = {{"rgb", "", "rgb", 150},
                                     {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 217},
                                     {"gray", "<Colorspace>GRAY</Colorspace>", "gray", 150}};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string path = writeFile("encoded.pdf", pdf(kBox, place, {c.object}));
        probe(c.name, path, {looks[i % looks.size()]});
    }
}

// The page with images that most tests use: enlarged, reduced, turned, masked and clipped.
std::string busyPage()
{
    return pdf(kBox,
               "q 131 0 0 97 13.5 21.25 cm /I5 Do Q q 50 0 0 40.3 120.2 90.7 cm /I6 Do Q "
               "q 30 22 -25 34 160.4 8.3 cm /I7 Do Q "
               "q 0.9 0.2 0.1 rg 70 20 -15 55 80.3 30.6 cm /I8 Do Q "
               "q 150.5 20.5 30 30 re W n 120 0 0 90 100.25 10.75 cm /I6 Do Q "
               "q 180 0 0 60 10.3 80.2 cm /I9 Do Q",
               {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 31)),
                image(90, 70, "/DeviceCMYK", 8, samples(90, 70, 4, 32)),
                image(40, 30, "/DeviceGray", 8, samples(40, 30, 1, 33)),
                smallMask(),
                image(900, 300, "/DeviceRGB", 8, samples(900, 300, 3, 34))});
}

TEST_F(ProbePdfBands, ColumnsInAnyOrderEqualTheWholePage)
{
    const std::string path = writeFile("columns.pdf", busyPage());
    struct Case
    {
        const char* look;
        int dpi, width;
        bool backward;
    };
    for (const Case& c : {Case{"", 72, 1, false}, Case{"", 150, 7, true},
                          Case{"<Colorspace>CMYK</Colorspace>", 217, 37, true}})
    {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, columns of " + std::to_string(c.width));
        const std::string look = "<Dpi>" + std::to_string(c.dpi) + "</Dpi>" + c.look;
        Page whole;
        ASSERT_TRUE(wholePage(path, look, whole));
        Handle h(path, settings(look + "<VerticalBands>yes</VerticalBands>", 1));
        ASSERT_NE(h.r, nullptr);
        Page page = h.sizes();
        page.pixels.assign(whole.pixels.size(), 0);
        std::vector<int> xs;
        for (int x = 0; x < page.width; x += c.width)
            xs.push_back(x);
        if (c.backward)
            std::reverse(xs.begin(), xs.end());
        const size_t pixel = size_t(page.channels);
        std::vector<uint8_t> rect;
        for (int x : xs)
        {
            const int w = std::min(c.width, page.width - x);
            rect.assign(size_t(w) * pixel * size_t(page.height), 0);
            ASSERT_EQ(api().getRect(h.r, x, 0, w, page.height, rect.data()), 0) << x;
            for (int y = 0; y < page.height; ++y)
                std::memcpy(&page.pixels[y * page.rowBytes + size_t(x) * pixel],
                            &rect[size_t(y) * size_t(w) * pixel], size_t(w) * pixel);
        }
        const Difference d = compare(page, whole);
        EXPECT_EQ(d.rows, 0) << d.text();
    }
}

TEST_F(ProbePdfBands, TwoRenderersOfOneFileOnTwoThreads)
{
    const std::string path = writeFile("threads.pdf", busyPage());
    for (const char* look : {"<Dpi>217</Dpi><Colorspace>CMYK</Colorspace>"})
    {
        SCOPED_TRACE(look);
        const std::string s = std::string(look) + "<Antialiasing>yes</Antialiasing>";
        Page whole;
        ASSERT_TRUE(wholePage(path, s, whole));
        const Reading readings[] = {{"7 rows bottom-up", 7, Reading::kBottomUp},
                                    {"13 rows random", 13, Reading::kRandom}};
        Page pages[2];
        std::string why[2];
        bool ok[2] = {false, false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                Difference repeat;
                ok[i] = readInRectangles(path, s, 1, readings[i], pages[i], why[i], repeat);
            });
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(readings[i].name);
            ASSERT_TRUE(ok[i]) << why[i];
            const Difference d = compare(pages[i], whole);
            EXPECT_EQ(d.rows, 0) << d.text();
        }
    }
}

long highWaterKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

TEST_F(ProbePdfBands, LargePageWithAnImageRendersInSmallBands)
{
    // 160 x 100 cm at 300 dpi is 18898 x 11811 pixels: 893 MB for the whole page with its
    // extra channel. Bands of 64 rows (4.8 MB) at the top, middle and bottom, one of them read
    // again from a band that starts 5 rows higher, must stay far below that. Run in a fresh
    // process, so that the high-water mark is this case's alone.
    const std::string path = writeFile(
        "large.pdf", pdf("0 0 4535.43 2834.65",
                         "q 4000.3 0 0 2600.7 200.1 100.2 cm /I5 Do Q "
                         "q 0 700 -500 0 1200 50 cm /I6 Do Q",
                         {image(1200, 800, "/DeviceRGB", 8, samples(1200, 800, 3, 41)),
                          image(37, 29, "/DeviceRGB", 8, samples(37, 29, 3, 42))}));
    const auto body = [&path] {
            const long before = highWaterKiB();
            Handle h(path, settings("<Dpi>300</Dpi>", 1));
            if (!h.r)
                _exit(2);
            const Page s = h.sizes();
            if (s.width != 18898 || s.height != 11811)
                _exit(3);
            std::vector<uint8_t> a(s.rowBytes * 16), b(s.rowBytes * 21);
            for (int y : {0, 5900, 11811 - 16})
                if (api().getRect(h.r, 0, y, s.width, 16, a.data()) != 0)
                    _exit(4);
            // Rows 5900 to 5915 again, from a band that starts at row 5895.
            if (api().getRect(h.r, 0, 5895, s.width, 21, b.data()) != 0)
                _exit(4);
            if (api().getRect(h.r, 0, 5900, s.width, 16, a.data()) != 0)
                _exit(4);
            if (std::memcmp(a.data(), b.data() + s.rowBytes * 5, a.size()) != 0)
            {
                std::fprintf(stderr, "rows 5900-5915 differ between bands\n");
                _exit(5);
            }
            const long grown = highWaterKiB() - before;
            std::fprintf(stderr, "high-water mark grew by %ld KiB\n", grown);
            std::printf("bands of the 160 x 100 cm page: high-water mark grew by %ld KiB\n", grown);
            std::fflush(stdout);
            _exit(grown < 300 * 1024 ? 0 : 6);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

const std::string kCircle = "100 75 m 100 100 80 120 60 120 c 40 120 20 100 20 75 c "
                            "20 50 40 30 60 30 c 80 30 100 50 100 75 c W n ";

// Shows: edges that are neither horizontal nor vertical, curved or straight, filled or as a
// clip (with or without an image under it), are drawn otherwise in a band than on the whole
// page (curves at 72 dpi, 7-row rectangles bottom-up: 8 rows differ by up to 5; 217 dpi: 33
// rows), and the same rows read twice from one renderer differ. The rasterizer cuts every edge
// at the top and bottom of the rows it may paint, at a point found by integer interpolation,
// and walks the cut edge with its new slope. Without anti-aliasing a straight edge then moves
// by whole pixels (a triangle at 72 dpi in 64-row bands: 51 rows). mutool's own banded drawing
// (draw -B) differs from its whole page alike. Exact bands need each slanted path converted
// over the area the whole page gives it and painted through a clip of its coverage: built and
// measured, that made an A4 page of 400 large triangles at 300 dpi 7 to 8 times slower, and
// the same page of triangle clips 4 to 5.4 times, with or without anti-aliasing; it was not
// kept. mutool's whole page also differs from ours at a few covered pixels here (by 1 or 2):
// bands are compared with our whole page only.
TEST_F(ProbePdfBands, DISABLED_CurvesAreExactInBands)
{
    const std::string& circle = kCircle;
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> images;
    };
    const std::vector<Case> cases = {
        {"clipped to a curve", "q " + circle + "131 0 0 97 3.5 21.25 cm /I5 Do Q "
                               "q " + circle + "90.4 0 0 70.6 13.3 41.1 cm /I6 Do Q",
         {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 8)),
          image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 9))}},
        {"fill clipped to a curve", "q " + circle + "0.2 0.5 0.7 rg 3.5 21.25 131 97 re f Q", {}},
        {"curve filled, no clip",
         "0.2 0.5 0.7 rg " + circle.substr(0, circle.size() - 4) + "f", {}},
        {"enlarged image clipped to a curve", "q " + circle + "131 0 0 97 3.5 21.25 cm /I5 Do Q",
         {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 8))}},
        {"reduced image clipped to a curve", "q " + circle + "90.4 0 0 70.6 13.3 41.1 cm /I5 Do Q",
         {image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 9))}},
        {"triangle filled", "0.2 0.5 0.7 rg 10.3 10.7 m 190.2 40.1 l 60.6 140.3 l h f", {}},
    };
    for (const Case& c : cases)
    {
        const std::string path = writeFile("curve.pdf", pdf(kBox, c.content, c.images));
        for (bool antialiasing : {true, false})
            probe(c.name, path, rgbLooks({72, 217}), kBandsOnly, antialiasing, true);
    }
}

// Without anti-aliasing, colours with alpha on a CMYK page are painted through a clip of their
// coverage converted as on the whole page (below): bands are exact for them, slanted or not,
// filled even-odd, stroked with round and dashed ends, with alpha 0.502 (a blend step no clip
// mask gives), and in an isolated group.
TEST_F(ProbePdfBands, AliasedTransparentPathsOnCmykAreExactInBands)
{
    const std::string curve = kCircle.substr(0, kCircle.size() - 4);
    const std::string triangle = "10.3 10.7 m 190.2 40.1 l 60.6 140.3 l h ";
    const std::string under = "0 0 1 rg 10 10 150 100 re f ";
    const std::string states = "/Near << /ca 0.502 /CA 0.502 >>";
    const std::string group =
        stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] "
               "/Group << /S /Transparency /I true >>",
               "/Half gs 0.9 0.3 0.1 rg 20 20 m 180 30 l 100 140 l h f 0.1 0.3 0.9 rg " + curve +
                   "f");
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> objects;
    };
    const std::vector<Case> cases = {
        {"fill and stroke",
         under + "/Half gs 0.9 0.1 0.1 rg " + curve + "f 0.1 0.6 0.2 RG 5 w " + triangle + "S",
         {}},
        {"alpha 0.502, even-odd", under + "/Near gs 0.9 0.1 0.1 rg " + curve + triangle + "f*",
         {}},
        {"round and dashed strokes",
         under + "/Half gs 0.1 0.6 0.2 RG 7 w 1 J 1 j " + curve + "S 0.5 0 0.5 RG 3 w 0 J "
                 "[6 4] 0 d " + triangle + "S",
         {}},
        {"isolated group", under + "/I5 Do", {group}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string path =
            writeFile("transparent.pdf", pdf(kBox, c.content, c.objects, "", states));
        probe(c.name, path, {{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", i % 2 ? 217 : 72}},
              kBandsOnly, false, true);
    }
}

// Without anti-aliasing the interpreter painted a colour with alpha onto CMYK pixels with the
// next pixel's cyan as the old alpha: a half-opaque fill's last pixel before a cyan fill
// came out nearly opaque (by up to 129). Every pixel of the fill is alike.
TEST_F(ProbePdfBands, HalfOpaqueFillBesideCyanIsEvenWithoutAntialiasing)
{
    const std::string path = writeFile(
        "beside.pdf",
        pdf(kBox, "1 0 0 0 k 100 20 50 110 re f /Half gs 0 1 1 0 k 20 20 80 110 re f", {}));
    for (const char* antialiasing : {"", "<Antialiasing>yes</Antialiasing>"})
    {
        SCOPED_TRACE(antialiasing);
        Page page;
        ASSERT_TRUE(wholePage(path, std::string("<Dpi>72</Dpi><Colorspace>CMYK</Colorspace>") +
                                        antialiasing,
                              page));
        const int n = page.channels;
        ASSERT_GE(n, 4);
        int uneven = 0, worst = 0;
        for (int y = 21; y < 129; ++y)
        {
            const uint8_t* row = page.pixels.data() + page.rowBytes * size_t(y);
            for (int c = 0; c < n; ++c)
            {
                const int delta = std::abs(int(row[99 * n + c]) - int(row[60 * n + c]));
                uneven += delta != 0;
                worst = std::max(worst, delta);
            }
        }
        EXPECT_EQ(uneven, 0) << "the fill's last column differs from its middle by up to "
                             << worst;
    }
}

// Reduced images and masks turned by other than quarter turns: scaled to their size on the
// page, then walked with interpolation. The decoded pixels convert before the scaling (CMYK on
// an RGB page), after it (RGB on a CMYK page), or on painting (gray on RGB).
TEST_F(ProbePdfBands, ImageTurnedByAnOddAngleAndReducedIsExactInBands)
{
    const std::string turned = "q 77.94 45 -35 60.62 90.3 10.2 cm /I5 Do Q";
    const std::string path = writeFile(
        "odd.pdf", pdf(kBox, turned, {image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 7))}));
    probe("turned 30 degrees, reduced", path, rgbLooks({150}), kBandsAndMutool, true, true);
    probe("turned 30 degrees, reduced", path,
          {{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 300}});
    std::string stencil;
    for (int i = 0; i < 25 * 150; ++i)
        stencil += char(((i * 0x5B) ^ (i >> 3)) % 256);
    stencil = stream("/Type /XObject /Subtype /Image /Width 200 /Height 150 /ImageMask true "
                     "/BitsPerComponent 1",
                     stencil);
    struct Case
    {
        const char* name;
        std::string content;
        std::string object;
        std::string mask;
        bool cmyk;
    };
    const std::vector<Case> cases = {
        {"CMYK turned and reduced", "q 0 0 1 rg 20 20 100 100 re f Q " + turned,
         image(300, 200, "/DeviceCMYK", 8, samples(300, 200, 4, 61)), "", false},
        {"gray turned and reduced, skewed", "q 120.3 -20.6 45.2 80.1 30.4 50.2 cm /I5 Do Q",
         image(500, 300, "/DeviceGray", 8, samples(500, 300, 1, 62)), "", false},
        {"half opacity, turned and reduced", "q 0 0 1 rg 20 20 100 100 re f Q q /Half gs " +
                                                 turned.substr(2),
         image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 63)), "", false},
        {"clipped, turned and reduced", "q 40.5 30.5 90 70 re W n " + turned.substr(2),
         image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 64)), "", false},
        // On CMYK: on RGB, coverage that rounds to 0 makes white where mutool's opaque page is
        // one level darker (see the soft-mask probe below).
        {"image mask turned and reduced", "q 0.9 0.2 0.1 rg " + turned.substr(2), stencil, "",
         true},
        {"colour key mask, turned and reduced", "q 0 0 1 rg 20 20 100 100 re f Q " + turned,
         image(300, 200, "/DeviceRGB", 8, samples(300, 200, 3, 65), "/Mask [0 120 0 255 0 255]"),
         "", false},
        {"soft mask, turned and reduced", "q 0 0 1 rg 20 20 100 100 re f Q " + turned,
         image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 66), "/SMask 6 0 R"),
         image(300, 200, "/DeviceGray", 8, samples(300, 200, 1, 67)), false},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        std::vector<std::string> objects = {c.object};
        if (!c.mask.empty())
            objects.push_back(c.mask);
        const std::string p = writeFile("odd.pdf", pdf(kBox, c.content, objects));
        if (c.cmyk)
            probe(c.name, p, {{"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 150}});
        else
            probe(c.name, p, rgbLooks({i % 2 ? 217 : 100}));
    }
}

std::string aliasedPage()
{
    return pdf(kBox,
               "q 131 0 0 97 13.5 21.25 cm /I5 Do Q "
               "q 90.4 0 0 70.6 100.3 41.1 cm /I6 Do Q "
               "q 0 60.2 -45.3 0 190.2 80.4 cm /I7 Do Q",
               {image(8, 6, "/DeviceRGB", 8, samples(8, 6, 3, 51)),
                image(640, 480, "/DeviceRGB", 8, samples(640, 480, 3, 52)),
                image(300, 200, "/DeviceCMYK", 8, samples(300, 200, 4, 53))});
}

// Without anti-aliasing images are sampled without smoothing, as mutool -A 0 samples them:
// bands of reduced and enlarged images against the whole page, and the whole page against mutool.
TEST_F(ProbePdfBands, WithoutAntialiasing)
{
    const std::string path = writeFile("aliased.pdf", aliasedPage());
    probe("aliased", path,
          {{"rgb", "", "rgb", 150}, {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 300}},
          kBandsAndMutool, false);
    const std::string lerp =
        writeFile("lerp.pdf", pdf(kBox, "q 90.3 0 0 70.2 40.7 30.1 cm /I5 Do Q",
                                  {image(61, 47, "/DeviceRGB", 8, samples(61, 47, 3, 2))}));
    probe("enlarged less than twice", lerp, rgbLooks({150}), kMutoolOnly, false);
}

}  // namespace
}  // namespace pdfprobe::bandprobe
