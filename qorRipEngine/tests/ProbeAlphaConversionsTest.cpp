// ProbeAlphaConversionsTest.cpp (qorRipEngine tests)
// Sources with transparency on pages whose space differs from theirs, through the shared
// library: RGB, grey and CMYK with straight or premultiplied alpha, as PNG and TIFF, 8 and 16
// bits, on RGB, CMYK, grey, Lab and Multichannel pages of 8 and 16 bits, with and without an
// output profile, Multichannel ones of more and fewer inks than a source's colours. Each
// page holds every source over a copy of it flattened on white, which the conversions turn into
// the page's space: the two rows must agree, as a conversion keeps the source's transparency.
// Pages with the machine's own profiles are also compared with libvips converting the flatten,
// and sources placed over another object let it show where they are transparent.

#include "../interface/tests/InterfaceTestSupport.h"
#include "../../tests/support/TestProfiles.h"

#include <lcms2.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// The pointer itself is not read here: its initialiser runs before main and registers the
// environment, so googletest sets the library up ahead of the first test. Googletest takes
// ownership of the object, so it must not be deleted here.
testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

// The alpha ramp is fitted to this size. Columns 0 to 2 are fully transparent and columns 18 and
// 19 fully opaque in each row, so a narrower picture would lose its opaque part. The height is
// also the distance in rows between a source and its flatten on the two-row pages.
const int kWidth = 20, kHeight = 12;

// The order matters: sourceName() uses the value as an index into its table of names.
enum class Kind { kRgb, kGrey, kCmyk };
enum class Alpha { kStraight, kPremultiplied };

// One test picture, filled in by position as {kind, bits, png, alpha}. A PNG entry must be RGB or
// grey with straight alpha, as PNG holds neither CMYK nor premultiplied colour and writePng() does
// not check for them.
struct Source
{
    Kind kind;
    int bits;
    bool png;
    Alpha alpha;
};

// The transparency band is left out of this count; callers add 1 for it where the file has one.
int colours(Kind kind)
{
    return kind == Kind::kRgb ? 3 : kind == Kind::kGrey ? 1 : 4;
}

// Straight colour and alpha of pixel (x, y), band b, as a fraction: ramps and a bright colour
// under the transparent left columns, alpha from 0 to 1 across the rest.
double colourAt(Kind kind, int x, int y, int b)
{
    // RGB gives 1, 0, 1 and CMYK 0, 1, 0, 1: strong colours that differ plainly from white, so a
    // conversion that lets hidden colour through is seen in the comparison. Grey has its one band
    // at 1, which is also its white.
    if (x < 3)
        return kind == Kind::kCmyk ? (b == 1 || b == 3 ? 1.0 : 0.0) : (b == 1 ? 0.0 : 1.0);
    // The remainder keeps the ramp in 0 to just under 1 for whatever band is asked. At x 10, y 5,
    // band 1 the sum is 0.11 + 0.70 + 0.65 + 0.29 = 1.75, which gives 0.75.
    return std::fmod(0.11 + 0.07 * x + 0.13 * y + 0.29 * b, 1.0);
}

// Shared by the writers and the checks, so a test can tell from x and y alone which pixels are
// transparent, partly covered or opaque. Changing the ramp changes both together.
double alphaAt(int x, int y)
{
    if (x < 3)
        return 0.0;
    // At x 10, y 5 this is 7 / 15 + 2 * 0.05 = 0.567. The small step by row gives neighbouring
    // rows different alphas. From column 18 on the ramp reaches 1 and the minimum holds it there.
    // At x 3 each third row, from row 0, still has alpha 0.
    return std::min(1.0, (x - 3) / 15.0 + (y % 3) * 0.05);
}

// The samples of a source: straight or premultiplied colour with its alpha, or the colour
// flattened on the white of its kind (the most of a sample, no ink for CMYK), without alpha.
std::vector<uint16_t> samples(const Source& s, bool flat)
{
    // The result is interleaved row by row, each pixel's colours followed by its alpha unless
    // `flat`. Values are kept in 16 bits even for an 8-bit source, where they stop at 255;
    // appendSample() narrows them later.
    const int n = colours(s.kind);
    const double max = s.bits == 8 ? 255 : 65535;
    std::vector<uint16_t> out;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double a = alphaAt(x, y);
            for (int b = 0; b < n; ++b) {
                const double c = colourAt(s.kind, x, y, b);
                const double white = s.kind == Kind::kCmyk ? 0.0 : 1.0;
                // With colour 0.75 and alpha 0.567, premultiplied gives 0.425, and the flatten
                // gives 0.425 + 0.433 = 0.858 for RGB, or 219 at 8 bits, but 0.425 for CMYK, whose
                // white adds nothing. `flat` is tested first, so the straight and premultiplied
                // versions of a source have the same flatten.
                const double v = flat ? c * a + white * (1 - a)
                                      : s.alpha == Alpha::kPremultiplied ? c * a : c;
                // Both colour and alpha lie in 0 to 1, so the rounded product stays within the
                // sample's range and the cast cannot wrap.
                out.push_back(uint16_t(std::lround(v * max)));
            }
            if (!flat)
                out.push_back(uint16_t(std::lround(a * max)));
        }
    return out;
}

// A file that cannot be opened gives an empty vector rather than an error, and writeTiff() then
// embeds no profile.
std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// A sample of 8 bits, or of 16 in host order.
void appendSample(std::vector<uint8_t>& bytes, int bits, int v)
{
    if (bits == 8) {
        // The cast keeps the low byte, which is how negative Lab values are stored: -60 becomes
        // 196, the same bits as the signed byte. Callers keep their values in the range of the
        // sample, as nothing is clamped.
        bytes.push_back(uint8_t(v));
        return;
    }
    // Negative values wrap to two's complement here too: -60 * 256 is -15360 and becomes 50176.
    // Host order suits both users of these bytes, since libtiff takes samples in host order and
    // libvips reads memory the same way.
    const uint16_t wide = uint16_t(v);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&wide),
                 reinterpret_cast<const uint8_t*>(&wide) + 2);
}

// `profile`, when given, is embedded.
void writeTiff(const std::string& path, const Source& s, bool flat, const std::string& profile = "")
{
    // The TIFF gets its pixels from the same samples() call that the flatten and the libvips
    // reference use, so the files differ just in what the arguments say.
    const std::vector<uint16_t> values = samples(s, flat);
    const int n = colours(s.kind) + (flat ? 0 : 1);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A fatal assertion returns from this helper alone. The calling test goes on and meets the
    // absent file later, so the first failure in the log is the one to read.
    ASSERT_NE(tif, nullptr) << path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    // The count includes the alpha band. The EXTRASAMPLES tag below then says that the last sample
    // is alpha and of which sort; the two must agree.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, n);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.kind == Kind::kRgb ? PHOTOMETRIC_RGB
                                           : s.kind == Kind::kGrey ? PHOTOMETRIC_MINISBLACK
                                                                   : PHOTOMETRIC_SEPARATED);
    if (s.kind == Kind::kCmyk)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (!flat) {
        // Associated alpha tells a reader that the colour is already multiplied. The tag must
        // match what samples() wrote, or the reader would multiply the colour twice or not at all.
        const uint16_t extra = s.alpha == Alpha::kPremultiplied ? EXTRASAMPLE_ASSOCALPHA
                                                                : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const std::vector<uint8_t> icc = profile.empty() ? std::vector<uint8_t>() : bytesOf(profile);
    if (!icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    // One strip holds the whole picture, so a single write of strip 0 below is enough.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The pages are also 72 dpi, so one pixel of a source falls on one pixel of the page and the
    // checks can address pixels directly, with no resampling between them.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    std::vector<uint8_t> strip;
    for (const uint16_t v : values)
        appendSample(strip, s.bits, v);
    // The call returns the bytes written, or -1 on failure. A non-fatal check is used so that the
    // file is still closed afterwards.
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())),
              tmsize_t(strip.size()));
    TIFFClose(tif);
}

void writePng(const std::string& path, const Source& s, const std::string& profile = "")
{
    // `flat` is not offered here: a PNG in these tests carries its alpha, and its flatten is
    // written as a TIFF by writeTiff().
    const std::vector<uint16_t> values = samples(s, false);
    const int n = colours(s.kind) + 1;
    std::vector<uint8_t> bytes;
    for (const uint16_t v : values)
        appendSample(bytes, s.bits, v);
    // libvips takes its own copy of the buffer. Its size must be width * height * bands * bytes
    // per sample, which holds because samples() and `n` count the same bands.
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), kWidth, kHeight, n,
        s.bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    // Pixels from memory carry no meaning of their own, so the interpretation has to say whether
    // they are colour or grey and how wide. Whatever is not RGB is called grey, which is why a
    // CMYK source must not come here.
    const VipsInterpretation type =
        s.kind == Kind::kRgb ? (s.bits == 8 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16)
                             : (s.bits == 8 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16);
    VipsImage* typed = nullptr;
    // libvips measures resolution in pixels per millimetre, so 72 dpi is 72 / 25.4, about 2.83.
    // The values must be doubles, and the option list must end with a null pointer.
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", type, "xres", 72 / 25.4, "yres",
                        72 / 25.4, nullptr),
              0);
    if (profile.empty())
        EXPECT_EQ(vips_pngsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    else
        EXPECT_EQ(vips_pngsave(typed, path.c_str(), "profile", profile.c_str(), nullptr), 0)
            << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// ---- Profiles made with Little CMS ------------------------------------------------------------

using test_profiles::greyProfile;
using test_profiles::rgbProfile;
using test_profiles::srgbProfile;

// Fixes the second argument so that the function takes just a path and fits the profile makers
// held by PageSpace. The result says whether the file was made, and callers assert it.
bool cmykProfile(const std::string& path)
{
    return test_profiles::pressProfile(path, 0.0);
}

// A press whose darkest black is a dark grey (about L 14).
bool greyBlackProfile(const std::string& path)
{
    return test_profiles::pressProfile(path, 0.12);
}

// Presses of five to eight inks.
template <int kInks>
bool inkProfile(const std::string& path)
{
    // The ink count is a template parameter because a page's profile maker receives only a path:
    // inkProfile<6> is a plain function that can stand in the table of spaces.
    return test_profiles::pressProfile(path, 0.0, kInks);
}

// ---- Pages ----------------------------------------------------------------------------------

struct PageSpace
{
    // Goes into the Space element of the job, and also names the space of the output profile
    // unless profileSpace is set.
    const char* space;
    std::function<bool(const std::string&)> profile;   // null: the page has no profile
    const char* inks = "";                             // the ink set, on Multichannel pages
    const char* profileSpace = nullptr;                // the profile's space, when not the page's
};

std::string sourceName(const Source& s)
{
    const char* kinds[] = {"rgb", "grey", "cmyk"};
    // The name keeps sources apart in the folder, for example "rgb8.png" or
    // "grey16-premultiplied.tif". A PNG has no alpha word in its name, so two PNG entries of one
    // kind and depth would overwrite each other.
    return std::string(kinds[int(s.kind)]) + std::to_string(s.bits) +
           (s.png ? "" : s.alpha == Alpha::kStraight ? "-straight" : "-premultiplied") +
           (s.png ? ".png" : ".tif");
}

// Writes the picture pairs once per test and builds jobs that place them. A job's objects are
// numbered and placed from the positions in `sources`, so the checks can find source i at column i
// * kWidth, with its flatten kHeight rows lower.
class ProbeAlphaConversions : public interfacetest::JobTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, before anything is written into its folder.
        JobTest::SetUp();
        for (const Kind kind : {Kind::kRgb, Kind::kGrey, Kind::kCmyk})
            for (const int bits : {8, 16}) {
                // For each depth a kind gets two TIFFs, then a PNG unless it is CMYK: six entries
                // each for RGB and grey and four for CMYK, 16 in total. The order counts, as a
                // later test takes the first entry as its RGB source.
                for (const Alpha alpha : {Alpha::kStraight, Alpha::kPremultiplied})
                    sources.push_back({kind, bits, false, alpha});
                if (kind != Kind::kCmyk)
                    sources.push_back({kind, bits, true, Alpha::kStraight});
            }
        for (const Source& s : sources) {
            const std::string name = sourceName(s);
            if (s.png)
                writePng(folder.file(name), s);
            else
                writeTiff(folder.file(name), s, false);
            // The flatten is TIFF data even when the source's name ends in .png, since the name is
            // just the source's with a prefix. Writing it for both alpha forms gives equal pixels,
            // but lets each source have a partner found by its name.
            writeTiff(folder.file("flat-" + name), s, true);
        }
    }

    // A page of every source in a row, each over its flatten; `output` goes into the Output
    // element.
    std::string job(const std::string& output) const
    {
        // Indexes 0, 1, 2 and so on, so that column i of the page is entry i of `sources`.
        std::vector<size_t> all(sources.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        return job(output, all);
    }

    // A page of the sources `chosen`, in that order.
    std::string job(const std::string& output, const std::vector<size_t>& chosen) const
    {
        // Entry i gets Ids 2i + 1 for the source and 2i + 2 for its flatten. For i = 3 these are 7
        // and 8, both at left 60, with tops 0 and 12.
        std::string sourceList, objects;
        int id = 0;
        for (size_t i = 0; i < chosen.size(); ++i)
            for (const bool flat : {false, true}) {
                ++id;
                const std::string name = (flat ? "flat-" : "") + sourceName(sources[chosen[i]]);
                sourceList += "<Source Id=\"" + std::to_string(id) + "\" URL=\"" +
                              folder.file(name) + "\"/>";
                objects += "<Object Id=\"" + std::to_string(id) + "\" SourceID=\"" +
                           std::to_string(id) + "\" left=\"" + std::to_string(i * kWidth) +
                           "\" top=\"" + std::to_string(flat ? kHeight : 0) + "\"/>";
            }
        // `output` is pasted in as it stands, so it must be well-formed elements. The page is
        // exactly as wide as the chosen sources and two pictures high, so no pixel is left
        // uncovered.
        return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits>" + output + "</Output><Sources>" +
               sourceList + "</Sources><Layout><Page Id=\"1\" width=\"" +
               std::to_string(chosen.size() * kWidth) + "\" height=\"" +
               std::to_string(2 * kHeight) + "\"><Objects>" + objects +
               "</Objects></Page></Layout></Job>";
    }

    // Filled by SetUp() with files already on disk. A test may replace the list, but job() then
    // looks for files under the new names, so they have to be written first.
    std::vector<Source> sources;
};

// The largest difference between a source and its flatten, in 8-bit levels, for each source.
TEST_F(ProbeAlphaConversions, EveryPageShowsTheFlattenOfEverySource)
{
    // Each entry is rendered at 8 and at 16 bits. The profile makers give a profile where one is
    // wanted; a null one leaves the conversion to the library's own choice. The Multichannel page
    // with a CMYK profile needs profileSpace, as the profile's space is not the page's name.
    const std::vector<PageSpace> spaces = {
        {"RGB", nullptr},  {"RGB", rgbProfile},   {"CMYK", nullptr},
        {"CMYK", cmykProfile}, {"GRAY", nullptr}, {"GRAY", greyProfile},
        {"LAB", nullptr},
        {"MULTICHANNEL", nullptr},
        {"MULTICHANNEL", nullptr, "<InkSet NumChannels=\"6\"/>"},
        {"MULTICHANNEL", nullptr, "<InkSet NumChannels=\"2\"/>"},
        {"MULTICHANNEL", cmykProfile, "<InkSet NumChannels=\"4\"/>", "CMYK"},
        {"NCHA5", inkProfile<5>}, {"NCHA6", inkProfile<6>},
        {"NCHA7", inkProfile<7>}, {"NCHA8", inkProfile<8>},
        // Ink sets wider than the space: the inks past the converted channels are added.
        {"RGB", nullptr, "<InkSet NumChannels=\"4\"/>"},
        {"CMYK", nullptr, "<InkSet NumChannels=\"6\"/>"},
        {"CMYK", cmykProfile, "<InkSet NumChannels=\"5\"/>"},
    };
    // Counts on through the whole test, so each page with a profile writes a file name of its own
    // and none replaces a file that an earlier page used.
    int made = 0;
    for (const PageSpace& page : spaces)
        for (const int bits : {8, 16}) {
            std::string output = std::string("<Space>") + page.space + "</Space><BitsPerComponent>" +
                                 std::to_string(bits) + "</BitsPerComponent>" + page.inks;
            std::string what = std::string(page.space) + page.inks + " " +
                               std::to_string(bits) + " bits";
            if (page.profile) {
                const std::string profile = folder.file("page" + std::to_string(++made) + ".icc");
                // Outside the per-page lambda, so a profile that cannot be made ends the whole
                // test, unlike a page that fails to render.
                ASSERT_TRUE(page.profile(profile)) << profile;
                output += "<OutputProfile Filename=\"" + profile + "\" Space=\"" +
                          (page.profileSpace ? page.profileSpace : page.space) +
                          "\" intent=\"relative\"/>";
                what += " with a profile";
            }
            SCOPED_TRACE(what);
            // A page that fails stops only its own checks.
            [&] {
                CRipEngineData* handle = create(job(output));
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                // With no buffer the call reports the byte count and the page's size; the second
                // call fills a buffer of that length. The count is asked rather than worked out,
                // because the number of bands depends on the page.
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                // The offsets below are worked out from these sizes, so a page of another size
                // must stop here, before its pixels are read.
                ASSERT_EQ(width, int(sources.size()) * kWidth);
                ASSERT_EQ(height, 2 * kHeight);
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const size_t sampleSize = bits == 16 ? 2 : 1;
                const bool lab = std::string(page.space) == "LAB";
                const size_t row = size_t(size) / size_t(height);
                // Worked out from the buffer, so inks added by an ink set are compared as well. A
                // row of 2560 bytes on the 320-pixel page at 16 bits gives 2560 / 320 / 2 = 4
                // bands.
                const size_t bands = row / size_t(width) / sampleSize;
                for (size_t i = 0; i < sources.size(); ++i) {
                    // Every pixel; a 16-bit page composes through an 8-bit mask.
                    const bool partly = true;
                    // In 8-bit levels at both depths: 16-bit differences are divided down below
                    // before they are compared with it.
                    const double limit = bits == 16 ? 2.5 : 2.0;
                    double worst = 0;
                    int worstX = 0, worstY = 0;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x) {
                            const double a = alphaAt(x, y);
                            if (a > 0 && a < 1 && !partly)
                                continue;
                            // Coded 8-bit Lab: L, a and b, a and b signed, and a byte of
                            // their low bits that is not compared.
                            for (size_t b = 0; b < (lab && bits == 8 ? 3 : bands); ++b) {
                                // Byte offset within a row. For source 2, x 5, band 1, on three
                                // bands of 16 bits, it is ((40 + 5) * 3 + 1) * 2 = 272. The same
                                // offset serves both rows, as a flatten stands straight below its
                                // source.
                                const size_t at = ((i * kWidth + size_t(x)) * bands + b) * sampleSize;
                                const uint8_t* top = &pixels[size_t(y) * row + at];
                                const uint8_t* bottom = &pixels[size_t(y + kHeight) * row + at];
                                double d = 0;
                                if (lab && sampleSize == 1 && b > 0) {
                                    // Read as plain bytes, -1 and 1 would be 255 and 1, a
                                    // difference of 254; read as signed they differ by 2, as the
                                    // colours do.
                                    d = std::abs(int(int8_t(*top)) - int(int8_t(*bottom)));
                                }
                                else if (sampleSize == 1) {
                                    d = std::abs(int(*top) - int(*bottom));
                                }
                                else {
                                    // 16-bit Lab is signed.
                                    uint16_t t = 0, u = 0;
                                    // Copied byte by byte into a sample, as the byte buffer should
                                    // not be read through a pointer to a wider type.
                                    std::memcpy(&t, top, 2);
                                    std::memcpy(&u, bottom, 2);
                                    // Dividing by 257 takes 65535 to 255. Signed Lab has L up to
                                    // 32767, so half of that, 128.5, brings it to the same 255
                                    // levels.
                                    d = lab ? std::abs(int(int16_t(t)) - int(int16_t(u))) / 128.5
                                            : std::abs(int(t) - int(u)) / 257.0;
                                }
                                // The strict comparison keeps the first pixel that reaches the
                                // largest difference, so the message points to one definite place.
                                if (d > worst) {
                                    worst = d;
                                    worstX = x;
                                    worstY = y;
                                }
                            }
                        }
                    EXPECT_LE(worst, limit) << sourceName(sources[i]) << " at " << worstX << ", "
                                            << worstY;
                }
                // The job is closed as soon as it is checked, so pages do not pile up in memory,
                // and its entry is then removed so that no closed handle stays in the list.
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
}

// A Multichannel page without an ink count has the colour channels of its sources: a
// transparency band is no channel, so a source with alpha gives the page the bands its flatten
// gives, and composes through its alpha. Pages of one source, and of sources of 1, 3 and 4
// colours together.
TEST_F(ProbeAlphaConversions, MultichannelPagesCountColoursNotTransparency)
{
    // Pages of a single source come first, then the two mixed ones; each inner list holds
    // positions in `sources`.
    std::vector<std::vector<size_t>> pages;
    for (size_t i = 0; i < sources.size(); ++i)
        pages.push_back({i});
    size_t grey = 0, rgb = 0, cmyk = 0;
    // The conditional picks which variable to assign, so each ends with the last position of its
    // kind. With the order of SetUp() these are the 16-bit PNGs for grey and RGB, and the 16-bit
    // premultiplied TIFF for CMYK.
    for (size_t i = 0; i < sources.size(); ++i)
        (sources[i].kind == Kind::kGrey ? grey : sources[i].kind == Kind::kRgb ? rgb : cmyk) = i;
    pages.push_back({grey, rgb, cmyk});
    pages.push_back({grey, rgb});
    for (const int bits : {8, 16})
        for (const std::vector<size_t>& chosen : pages) {
            int most = 0;
            std::string what = std::to_string(bits) + " bits:";
            for (const size_t i : chosen) {
                // The expected band count is the largest colour count on the page: 4 for grey, RGB
                // and CMYK together, 3 for grey and RGB, and 1 for a grey source alone, although
                // its file has two bands.
                most = std::max(most, colours(sources[i].kind));
                what += " " + sourceName(sources[i]);
            }
            SCOPED_TRACE(what);
            [&] {
                CRipEngineData* handle = create(job("<Space>MULTICHANNEL</Space><BitsPerComponent>" +
                                                        std::to_string(bits) + "</BitsPerComponent>",
                                                    chosen));
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                const size_t sampleSize = bits == 16 ? 2 : 1;
                // A remainder would mean that the buffer is not whole pixels, and the division
                // below would hide it by rounding down.
                ASSERT_EQ(size_t(size) % (size_t(width) * size_t(height) * sampleSize), 0u);
                const size_t bands = size_t(size) / (size_t(width) * size_t(height) * sampleSize);
                // Not fatal, as the comparison of the rows below steps through samples and does
                // not need the band count.
                EXPECT_EQ(bands, size_t(most));
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const size_t row = size_t(size) / size_t(height);
                double worst = 0;
                // Walks the samples of a row without telling bands or sources apart: each one is
                // compared with the sample kHeight rows lower. Multichannel samples are unsigned,
                // so no band needs the signed reading that Lab does.
                for (size_t at = 0; at < row; at += sampleSize)
                    for (int y = 0; y < kHeight; ++y) {
                        uint16_t top = pixels[size_t(y) * row + at];
                        uint16_t bottom = pixels[size_t(y + kHeight) * row + at];
                        if (sampleSize == 2) {
                            std::memcpy(&top, &pixels[size_t(y) * row + at], 2);
                            std::memcpy(&bottom, &pixels[size_t(y + kHeight) * row + at], 2);
                        }
                        worst = std::max(worst, std::abs(int(top) - int(bottom)) /
                                                    (sampleSize == 2 ? 257.0 : 1.0));
                    }
                EXPECT_LE(worst, bits == 16 ? 2.5 : 2.0);
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
}

// Six inks, their samples the ramps of the other sources, with straight or premultiplied alpha,
// or without (`alpha` null), flattened on no ink when `flat`.
void writeSixInks(const std::string& path, const Alpha* alpha, bool flat)
{
    // `alpha` is a pointer so that null can stand for a file without the band. Its presence sets
    // the sample count, the EXTRASAMPLES tag and the extra byte per pixel, which must change
    // together.
    const int n = 6 + (alpha ? 1 : 0);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr) << path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, n);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    // Marks the separations as inks other than plain CMYK. The ink count that follows leaves alpha
    // out, so a file with alpha has seven samples and six inks.
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
    TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, 6);
    if (alpha) {
        const uint16_t extra = *alpha == Alpha::kPremultiplied ? EXTRASAMPLE_ASSOCALPHA
                                                               : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    std::vector<uint8_t> strip;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double a = alphaAt(x, y);
            for (int b = 0; b < 6; ++b) {
                // The RGB branch is used for the six bands, so the transparent columns hold 1, 0,
                // 1, 1, 1, 1: nearly full ink that would be plain to see if alpha were ignored.
                const double c = colourAt(Kind::kRgb, x, y, b);
                // No ink is 0, so flattening on it is the same as multiplying by alpha. The flat
                // and the premultiplied file therefore hold the same ink bytes and differ just in
                // the alpha band and its tag.
                const bool multiplied = flat || (alpha && *alpha == Alpha::kPremultiplied);
                strip.push_back(uint8_t(std::lround((multiplied ? c * a : c) * 255)));
            }
            if (alpha)
                strip.push_back(uint8_t(std::lround(a * 255)));
        }
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())),
              tmsize_t(strip.size()));
    TIFFClose(tif);
}

// A page of five to eight inks without an output profile: a source of that many inks goes on
// it as it is, one with alpha composed through it as its flatten shows; a source of other
// colours cannot reach the inks, and the page fails with a report naming the object and its
// file, not when its pixels are converted.
TEST_F(ProbeAlphaConversions, InkPagesWithoutAProfileTakeOnlySourcesOfTheirInks)
{
    const std::string inks = folder.file("six.tif"), straight = folder.file("six-straight.tif"),
                      premultiplied = folder.file("six-premultiplied.tif"),
                      inksFlat = folder.file("six-flat.tif");
    const Alpha straightAlpha = Alpha::kStraight, premultipliedAlpha = Alpha::kPremultiplied;
    writeSixInks(inks, nullptr, false);
    writeSixInks(straight, &straightAlpha, false);
    writeSixInks(premultiplied, &premultipliedAlpha, false);
    writeSixInks(inksFlat, nullptr, true);
    // The first entry is the 8-bit RGB TIFF with straight alpha, already written by SetUp().
    const std::string rgb = folder.file(sourceName(sources.front()));
    // The object is 7 while its source is 1, so a report that says "Object 7" can have taken the
    // number from nothing but the object.
    const auto page = [&](const std::string& file) {
        return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits><Space>NCHA6</Space>"
               "<BitsPerComponent>8</BitsPerComponent></Output><Sources><Source Id=\"1\" URL=\"" +
               file + "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(kWidth) +
               "\" height=\"" + std::to_string(kHeight) +
               "\"><Objects><Object Id=\"7\" SourceID=\"1\"/></Objects></Page></Layout></Job>";
    };

    CRipEngineData* handle = create(page(inks));
    ASSERT_NE(handle, nullptr);
    long size = 0;
    int width = 0, height = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
    // 20 * 12 * 6 = 1440 bytes: one byte for each of six inks and nothing for a further band.
    EXPECT_EQ(size, long(kWidth) * kHeight * 6);
    expectNoReports();

    std::vector<std::vector<uint8_t>> shown;
    // The flatten goes first because shown[0] is the reference below; 1 is then straight and 2
    // premultiplied. Assertions here end the test itself, so the comparison is reached only with
    // the three pages present.
    for (const std::string& file : {inksFlat, straight, premultiplied}) {
        SCOPED_TRACE(file);
        handle = create(page(file));
        ASSERT_NE(handle, nullptr);
        // Cleared because the last page left its 1440 here, and a call that did not set the size
        // would otherwise pass the check on the old value.
        size = 0;
        ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
        ASSERT_EQ(size, long(kWidth) * kHeight * 6);
        shown.emplace_back(size_t(size));
        ASSERT_EQ(qorRE_GetRect(handle, nullptr, shown.back().data(), &size, nullptr, nullptr, 0),
                  0);
        expectNoReports();
    }
    for (size_t k = 1; k < shown.size(); ++k) {
        int worst = 0;
        for (size_t i = 0; i < shown[0].size(); ++i)
            worst = std::max(worst, std::abs(int(shown[0][i]) - int(shown[k][i])));
        EXPECT_LE(worst, 2) << (k == 1 ? straight : premultiplied);
    }

    handle = create(page(rgb));
    ASSERT_NE(handle, nullptr);
    // No buffer is passed, so the failure has to come while the page is being sized, before pixels
    // are asked for.
    EXPECT_NE(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
    // Taken right after the failing call. The pages before it were checked to have no reports, so
    // the first one in this list belongs to the RGB page.
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.front().text.find("Object 7 (" + rgb + ")"), std::string::npos)
        << reports.front().text;
    EXPECT_NE(reports.front().text.find("output profile of 6 channels"), std::string::npos)
        << reports.front().text;
}

// ---- Against libvips ---------------------------------------------------------------------------

// The reference: the straight source flattened on white by libvips (in floating point, rounded),
// then converted by libvips from `from` to `to` with the page's intent and black point.
std::vector<double> libvipsReference(const Source& s, const std::string& from,
                                     const std::string& to, bool blackPoint, int bits,
                                     int& bands)
{
    // The alpha is set to straight whatever the source's own, since vips_flatten() multiplies by
    // alpha itself and premultiplied colour would be multiplied twice. The pixels come from the
    // formulas, not from the file, so the library's loader has no part in the reference.
    const std::vector<uint16_t> values = samples({s.kind, s.bits, s.png, Alpha::kStraight}, false);
    const int n = colours(s.kind) + 1;
    // Floating point keeps the fractions of the flatten until the one rounding below, as samples()
    // does.
    std::vector<float> floats(values.begin(), values.end());
    VipsImage* memory =
        vips_image_new_from_memory_copy(floats.data(), floats.size() * sizeof(float), kWidth,
                                        kHeight, n, VIPS_FORMAT_FLOAT);
    const double max = s.bits == 8 ? 255 : 65535;
    // A single number stands for the background in each band: full scale for RGB and grey, 0 for
    // CMYK, where it means no ink.
    VipsArrayDouble* white = vips_array_double_newv(1, s.kind == Kind::kCmyk ? 0.0 : max);
    const bool eight = s.bits == 8;
    const VipsInterpretation type =
        s.kind == Kind::kCmyk   ? VIPS_INTERPRETATION_CMYK
        : s.kind == Kind::kGrey ? (eight ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16)
                                : (eight ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16);
    // Set to null so that the clean-up below can tell which images exist when the chain stops
    // early.
    VipsImage *typed = nullptr, *flat = nullptr, *rounded = nullptr, *cast = nullptr,
              *converted = nullptr;
    std::vector<double> out;
    // Each step runs only if the one before it succeeded. Rounding must come before the cast,
    // which cuts fractions off: 218.875 would become 218 instead of 219. The image has no profile
    // embedded, so input_profile decides how it is read.
    if (memory && vips_copy(memory, &typed, "interpretation", type, nullptr) == 0 &&
        vips_flatten(typed, &flat, "background", white, "max_alpha", max, nullptr) == 0 &&
        vips_round(flat, &rounded, VIPS_OPERATION_ROUND_RINT, nullptr) == 0 &&
        vips_cast(rounded, &cast, eight ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT, nullptr) == 0 &&
        vips_icc_transform(cast, &converted, to.c_str(), "input_profile", from.c_str(), "intent",
                           VIPS_INTENT_RELATIVE, "black_point_compensation", blackPoint,
                           "depth", bits, nullptr) == 0) {
        // Set on success alone. The caller starts from 0, so a failed conversion is also caught by
        // its check of the band count.
        bands = converted->Bands;
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(converted, &size);
        // 16-bit results are brought to 8-bit levels with their fraction kept, so one limit serves
        // both depths. Without pixels the loop does not run and the result stays empty.
        for (size_t i = 0; pixels && i < size / (bits == 8 ? 1 : 2); ++i)
            out.push_back(bits == 8 ? static_cast<uint8_t*>(pixels)[i]
                                    : static_cast<uint16_t*>(pixels)[i] / 257.0);
        g_free(pixels);
    }
    else {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and an empty result returned. Clearing the buffer keeps this error out of the
        // next message.
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
    }
    // Reached on success and failure alike, so the images that were made are released either way.
    for (VipsImage* image : {memory, typed, flat, rounded, cast, converted})
        if (image)
            g_object_unref(image);
    vips_area_unref(VIPS_AREA(white));
    return out;
}

struct ReferencePage
{
    const char* space;
    std::string profile;      // a file of the machine, or one the test makes
    // When set, it writes the profile and the test fills in the path; when null, `profile` must
    // already name a file, and the page is left out if that cannot be read.
    std::function<bool(const std::string&)> make;
    bool blackPoint;
};

// Each source on pages whose output profile is one of the machine's (those absent are left out)
// or one the test makes, black point compensation on and off, against libvips: within 2 levels.
// The made press has a grey black, so a black point setting that does not reach the conversion
// shows whatever the machine holds.
// Untagged RGB is sRGB to both; grey and CMYK sources carry a profile of their own.
TEST_F(ProbeAlphaConversions, EveryPageMatchesLibvipsConvertingTheFlattenOnWhite)
{
    const std::string ghostscript = "/usr/share/color/icc/ghostscript/";
    // Profiles that appear both with and without black point compensation let the setting be seen
    // to matter: the same page is compared with two different references.
    std::vector<ReferencePage> pages = {
        {"CMYK", ghostscript + "default_cmyk.icc", nullptr, true},
        {"CMYK", ghostscript + "default_cmyk.icc", nullptr, false},
        {"CMYK", "", greyBlackProfile, true},
        {"CMYK", "", greyBlackProfile, false},
        {"GRAY", ghostscript + "sgray.icc", nullptr, true},
        {"GRAY", ghostscript + "default_gray.icc", nullptr, false},
        {"GRAY", "/usr/share/color/icc/Gray.icc", nullptr, true},
        {"GRAY", "", greyProfile, true},
        {"RGB", "/usr/share/color/icc/colord/AdobeRGB1998.icc", nullptr, false},
        {"RGB", "", rgbProfile, true},
    };
    // The sRGB file is for libvips alone: the RGB sources are written without a profile. The grey
    // and CMYK files are both embedded in the sources and given to libvips.
    const std::string srgb = folder.file("srgb.icc"), grey = folder.file("grey.icc"),
                      cmyk = folder.file("cmyk.icc");
    ASSERT_TRUE(srgbProfile(srgb) && greyProfile(grey) && cmykProfile(cmyk));
    const std::vector<Source> tagged = {
        {Kind::kRgb, 8, true, Alpha::kStraight},
        {Kind::kRgb, 16, false, Alpha::kPremultiplied},
        {Kind::kGrey, 8, true, Alpha::kStraight},
        {Kind::kGrey, 16, false, Alpha::kStraight},
        {Kind::kCmyk, 8, false, Alpha::kStraight},
        {Kind::kCmyk, 16, false, Alpha::kPremultiplied},
    };
    // The one place that links a kind to its profile, used when the sources are written and again
    // for the reference, so the two sides start from the same colours.
    const auto profileOf = [&](const Source& s) {
        return s.kind == Kind::kRgb ? srgb : s.kind == Kind::kGrey ? grey : cmyk;
    };
    // Replaces the list made by SetUp(). The files get a "tagged-" prefix, as their plain names
    // would overwrite the untagged ones: "rgb8.png" is in both lists.
    sources = tagged;
    for (const Source& s : sources) {
        const std::string name = "tagged-" + sourceName(s);
        const std::string embedded = s.kind == Kind::kRgb ? "" : profileOf(s);
        if (s.png)
            writePng(folder.file(name), s, embedded);
        else
            writeTiff(folder.file(name), s, false, embedded);
    }
    int made = 0;
    // Taken by reference and not const, because the path of a made profile is stored in the entry
    // and read again for the job and the reference.
    for (ReferencePage& page : pages) {
        if (page.make) {
            page.profile = folder.file("made" + std::to_string(++made) + ".icc");
            ASSERT_TRUE(page.make(page.profile));
        }
        else if (access(page.profile.c_str(), R_OK) != 0) {
            continue;
        }
        // 16-bit pages with the test's own profiles only, to keep the test short.
        for (const int bits : {8, 16}) {
            if (bits == 16 && !page.make)
                continue;
            SCOPED_TRACE(std::string(page.space) + " " + page.profile + " " + std::to_string(bits) +
                         " bits, black point " + (page.blackPoint ? "on" : "off"));
            std::string sourceList, objects;
            for (size_t i = 0; i < sources.size(); ++i) {
                const std::string id = std::to_string(i + 1);
                sourceList += "<Source Id=\"" + id + "\" URL=\"" +
                              folder.file("tagged-" + sourceName(sources[i])) + "\"/>";
                objects += "<Object Id=\"" + id + "\" SourceID=\"" + id + "\" left=\"" +
                           std::to_string(i * kWidth) + "\" top=\"0\"/>";
            }
            // Built here rather than with job(), as the profile needs its blackPoint attribute and
            // the page is a single row: what it is compared with comes from libvips, not from a
            // second row.
            const std::string job =
                "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                "<ResolutionUnits>dpi</ResolutionUnits><Space>" + std::string(page.space) +
                "</Space><BitsPerComponent>" + std::to_string(bits) +
                "</BitsPerComponent><OutputProfile Filename=\"" + page.profile + "\" Space=\"" +
                page.space + "\" intent=\"relative\" blackPoint=\"" +
                (page.blackPoint ? "yes" : "no") + "\"/></Output><Sources>" + sourceList +
                "</Sources><Layout><Page Id=\"1\" width=\"" +
                std::to_string(sources.size() * kWidth) + "\" height=\"" +
                std::to_string(kHeight) + "\"><Objects>" + objects +
                "</Objects></Page></Layout></Job>";
            [&] {
                CRipEngineData* handle = create(job);
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                ASSERT_EQ(width, int(sources.size()) * kWidth);
                ASSERT_EQ(height, kHeight);
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const size_t sampleSize = bits == 16 ? 2 : 1;
                const size_t row = size_t(size) / size_t(height);
                const size_t bands = row / size_t(width) / sampleSize;
                const bool cmykPage = std::string(page.space) == "CMYK";
                for (size_t i = 0; i < sources.size(); ++i) {
                    int referenceBands = 0;
                    const std::vector<double> reference = libvipsReference(
                        sources[i], profileOf(sources[i]), page.profile, page.blackPoint, bits,
                        referenceBands);
                    // Fatal, because the reference is indexed below with the page's band count. A
                    // failed conversion leaves 0 bands and stops here.
                    ASSERT_EQ(size_t(referenceBands), bands);
                    ASSERT_EQ(reference.size(), size_t(kWidth * kHeight) * bands);
                    double worst = 0, worstPage = 0, worstReference = 0;
                    int worstX = 0, worstY = 0;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x)
                            for (size_t b = 0; b < bands; ++b) {
                                const size_t at = size_t(y) * row +
                                    ((i * kWidth + size_t(x)) * bands + b) * sampleSize;
                                // Still the page's own coding. A CMYK page is turned round before
                                // the comparison, since libvips counts ink upwards from 0: a page
                                // byte of 200 becomes 55.
                                uint16_t v = pixels[at];
                                if (sampleSize == 2)
                                    std::memcpy(&v, &pixels[at], 2);
                                // The page holds CMYK as 255 for no ink.
                                const double value = (cmykPage ? (sampleSize == 2 ? 65535 : 255) - v
                                                               : v) /
                                                     (sampleSize == 2 ? 257.0 : 1.0);
                                // The reference holds one source alone, so its index has no column
                                // offset for i, while the offset into the page does.
                                const double expected =
                                    reference[(size_t(y) * kWidth + size_t(x)) * bands + b];
                                if (std::abs(value - expected) > worst) {
                                    // Both values are kept beside the difference, so a failure
                                    // shows what the page held and what libvips gave, in 8-bit
                                    // levels and with ink counted upwards on CMYK pages.
                                    worst = std::abs(value - expected);
                                    worstPage = value;
                                    worstReference = expected;
                                    worstX = x;
                                    worstY = y;
                                }
                            }
                    EXPECT_LE(worst, 2.0) << sourceName(sources[i]) << " at " << worstX << ", "
                                          << worstY << ": " << worstPage << " for "
                                          << worstReference;
                }
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
    }
}

// ---- Lab with alpha --------------------------------------------------------------------------

// A 72-dpi job of one page of `width` × `height` pixels in `space` holding `objects`.
std::string pageJob(const char* space, int bits, const std::string& sources,
                    const std::string& objects, int width, int height)
{
    // `sources` and `objects` are finished elements pasted in as they are, so the caller sees to
    // it that their Ids match. No OutputProfile is given.
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<ResolutionUnits>dpi</ResolutionUnits><Space>" + std::string(space) +
           "</Space><BitsPerComponent>" + std::to_string(bits) +
           "</BitsPerComponent></Output><Sources>" + sources +
           "</Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\"><Objects>" + objects +
           "</Objects></Page></Layout></Job>";
}

// A CIELab TIFF of 8 or 16 bits: with unassociated alpha, or flattened on Lab's white (written
// at 16 bits, in the steps of the 16-bit Lab the loader reads both into).
void writeLabTiff(const std::string& path, int bits, bool flat)
{
    const int n = flat ? 3 : 4;
    // The flatten is 16-bit even for an 8-bit source, because blending gives values between the
    // 8-bit steps; rounding them to bytes would add an error of its own to the comparison.
    const int fileBits = flat ? 16 : bits;
    std::vector<uint8_t> strip;
    const auto put = [&](int v) { appendSample(strip, fileBits, v); };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // L from 0 to 100, a and b from -128 to 127, alpha from 0 to 1, at the file's steps.
            const double l = x < 3 ? 55 : 20 + 3.5 * x + y;
            // The ramps stay within -60 to 59, and b within -40 to 59, so they fit a signed byte.
            // The transparent columns hold 90 and -90, a strong colour that must not show.
            const int a = x < 3 ? 90 : (x * 13 + y * 7) % 120 - 60;
            const int b = x < 3 ? -90 : (x * 5 + y * 11) % 100 - 40;
            const double alpha = alphaAt(x, y);
            // The 16-bit Lab of the loader: L to 32767, a and b times 256, alpha to 32767.
            const double l16 = bits == 8 ? std::lround(l * 2.55) * 32767.0 / 255 : l * 327.67;
            // An 8-bit file stores alpha in 255 steps, so the flatten has to start from the
            // rounded value. At x 11, y 4 alpha is 0.5833, stored as 149, which is 0.5843 and
            // gives 19146 of 32767. From a 16-bit file it is 19114.
            const double a8 = bits == 8 ? std::lround(alpha * 255) / 255.0 : alpha;
            const double a16 = bits == 8 ? std::lround(a8 * 32767) : std::lround(alpha * 32767);
            if (!flat) {
                // The file's L is unsigned over the full 16 bits while l16 stops at 32767, hence
                // the doubling. At 8 bits L is stretched from 100 to 255.
                put(bits == 8 ? int(std::lround(l * 2.55)) : int(std::lround(l16)) * 2);
                put(bits == 8 ? a : a * 256);
                put(bits == 8 ? b : b * 256);
                // 16-bit alpha is unsigned in the file, as L is.
                put(bits == 8 ? int(std::lround(alpha * 255)) : int(a16) * 2 + (int(a16) >> 14));
                continue;
            }
            // The blend runs in the loader's steps. For the 8-bit file at x 11, y 4, L 20431 at
            // alpha 0.5843 over white 32767 gives 25559, written as 51118.
            const double o = a16 / 32767.0;
            const double lBits = bits == 8 ? l16 : std::lround(l16);
            put(int(std::lround(lBits * o + 32767 * (1 - o))) * 2);
            // White has a and b at 0, so blending with it just scales them by alpha: -9 * 256 *
            // 0.5843 is -1346. The negative result is stored as two's complement by
            // appendSample().
            put(int(std::lround(a * 256 * o)));
            put(int(std::lround(b * 256 * o)));
        }
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr) << path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, n);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, fileBits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // In this coding L is unsigned and a and b are signed, which is what the values put into the
    // strip follow.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
    if (!flat) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())),
              tmsize_t(strip.size()));
    TIFFClose(tif);
}

// A sample in 8-bit levels: coded 8-bit Lab holds a and b signed, 16-bit Lab is signed.
double sampleLevel(const uint8_t* p, size_t b, bool lab, size_t sampleSize)
{
    // L is the first band and unsigned, so it is read as a plain byte; just the bands after it are
    // signed. Other spaces have no signed bands.
    if (sampleSize == 1)
        return lab && b > 0 ? double(int8_t(*p)) : double(*p);
    uint16_t v = 0;
    std::memcpy(&v, p, 2);
    // Half of 257 is used for Lab because its L ends at 32767, not 65535. One unit of a or b is
    // 256 steps, so it counts as about 2 levels on a 16-bit page and as 1 on an 8-bit page.
    return lab ? int16_t(v) / 128.5 : v / 257.0;
}

// Lab TIFFs of 8 and 16 bits with alpha, each over its flatten on Lab's white, on RGB, CMYK, Lab
// and Multichannel pages: the two rows agree within 2 levels.
TEST_F(ProbeAlphaConversions, LabWithAlphaShowsItsFlattenOnEveryPage)
{
    const int depths[] = {8, 16};
    std::string sourceList, objects;
    for (int i = 0; i < 2; ++i)
        for (const bool flat : {false, true}) {
            const std::string name = "lab" + std::to_string(depths[i]) + (flat ? "-flat" : "") +
                                     ".tif";
            writeLabTiff(folder.file(name), depths[i], flat);
            // Ids run 1 and 2 for the 8-bit pair and 3 and 4 for the 16-bit pair, in step with the
            // two nested loops.
            const std::string id = std::to_string(2 * i + (flat ? 2 : 1));
            sourceList += "<Source Id=\"" + id + "\" URL=\"" + folder.file(name) + "\"/>";
            objects += "<Object Id=\"" + id + "\" SourceID=\"" + id + "\" left=\"" +
                       std::to_string(i * kWidth) + "\" top=\"" +
                       std::to_string(flat ? kHeight : 0) + "\"/>";
        }
    for (const char* space : {"RGB", "CMYK", "LAB", "MULTICHANNEL"})
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(space) + " " + std::to_string(bits) + " bits");
            const std::string job =
                pageJob(space, bits, sourceList, objects, 2 * kWidth, 2 * kHeight);
            // The checks sit in a lambda so that a fatal assertion leaves this page alone and the
            // loop goes on to the next space and depth.
            [&] {
                CRipEngineData* handle = create(job);
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                ASSERT_EQ(width, 2 * kWidth);
                ASSERT_EQ(height, 2 * kHeight);
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const bool lab = std::string(space) == "LAB";
                const size_t sampleSize = bits == 16 ? 2 : 1;
                const size_t row = size_t(size) / size_t(height);
                const size_t bands = row / size_t(width) / sampleSize;
                // The fourth byte of coded Lab (low bits) is not compared.
                const auto level = [&](const uint8_t* p, size_t b) {
                    return sampleLevel(p, b, lab, sampleSize);
                };
                for (int i = 0; i < 2; ++i) {
                    double worst = 0;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x)
                            for (size_t b = 0; b < (lab && bits == 8 ? 3 : bands); ++b) {
                                // The column of the pair, i * kWidth, is the same in both rows, so
                                // one offset is enough and just the row changes.
                                const size_t at =
                                    ((size_t(i) * kWidth + size_t(x)) * bands + b) * sampleSize;
                                worst = std::max(
                                    worst,
                                    std::abs(level(&pixels[size_t(y) * row + at], b) -
                                             level(&pixels[size_t(y + kHeight) * row + at], b)));
                            }
                    EXPECT_LE(worst, 2.0) << depths[i] << "-bit Lab";
                }
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
}

} // namespace

// ---- Over another object ---------------------------------------------------------------------

// An opaque navy RGB PNG of `width` by `height`.
void writeNavy(const std::string& path, int width, int height)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width * height; ++i)
        bytes.insert(bytes.end(), {0, 0, 128});
    // The image is 3 bands without alpha, so it covers whatever it is laid on.
    VipsImage* memory = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                        3, VIPS_FORMAT_UCHAR);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr),
              0);
    EXPECT_EQ(vips_pngsave(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// Every source, and Lab TIFFs with alpha, over a navy object that fills the top row, each with
// its flatten on white below it; the last column shows the navy alone. Where a source is
// transparent the navy shows through it, where it is opaque the page shows its flatten, on RGB,
// CMYK and Lab pages alike.
TEST_F(ProbeAlphaConversions, AlphaObjectsLetTheObjectsUnderThemShow)
{
    std::vector<std::string> names;
    // Names rather than Source entries are collected, so that the Lab files, which Source cannot
    // describe, can join the list.
    for (const Source& s : sources)
        names.push_back(sourceName(s));
    for (const int bits : {8, 16}) {
        const std::string name = "lab" + std::to_string(bits) + ".tif";
        writeLabTiff(folder.file(name), bits, false);
        writeLabTiff(folder.file("flat-" + name), bits, true);
        names.push_back(name);
    }
    // One column more than there are sources. Nothing is laid over the navy there, so it shows how
    // the page itself holds that colour, whatever its space.
    const int columns = int(names.size()) + 1;
    writeNavy(folder.file("navy.png"), columns * kWidth, kHeight);
    // The navy is the first object in the list, and the sources come after it in order to lie on
    // top of it.
    std::string sourceList = "<Source Id=\"1\" URL=\"" + folder.file("navy.png") + "\"/>";
    std::string objects = "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/>";
    // Id 1 is taken by the navy, so the pairs are numbered from 2.
    int id = 1;
    for (size_t i = 0; i < names.size(); ++i)
        for (const bool flat : {false, true}) {
            const std::string n = std::to_string(++id);
            sourceList += "<Source Id=\"" + n + "\" URL=\"" +
                          folder.file((flat ? "flat-" : "") + names[i]) + "\"/>";
            objects += "<Object Id=\"" + n + "\" SourceID=\"" + n + "\" left=\"" +
                       std::to_string(i * kWidth) + "\" top=\"" +
                       std::to_string(flat ? kHeight : 0) + "\"/>";
        }
    for (const char* space : {"RGB", "CMYK", "LAB"})
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(space) + " " + std::to_string(bits) + " bits");
            const std::string job =
                pageJob(space, bits, sourceList, objects, columns * kWidth, 2 * kHeight);
            [&] {
                CRipEngineData* handle = create(job);
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                ASSERT_EQ(width, columns * kWidth);
                ASSERT_EQ(height, 2 * kHeight);
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const bool lab = std::string(space) == "LAB";
                const size_t sampleSize = bits == 16 ? 2 : 1;
                const size_t row = size_t(size) / size_t(height);
                const size_t bands = row / size_t(width) / sampleSize;
                // Gives the level of a pixel by column and position, so the navy column, a source
                // and its flatten are read in the same way.
                const auto level = [&](int column, int x, int y, size_t b) {
                    return sampleLevel(&pixels[size_t(y) * row +
                                               ((size_t(column) * kWidth + size_t(x)) * bands + b) *
                                                   sampleSize],
                                       b, lab, sampleSize);
                };
                for (size_t i = 0; i < names.size(); ++i) {
                    double worstClear = 0, worstOpaque = 0;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x) {
                            const double a = alphaAt(x, y);
                            // Partly covered pixels mix with the navy in the top row but with
                            // white in the flatten, so there is nothing on the page to hold them
                            // against.
                            if (a > 0 && a < 1)
                                continue;
                            for (size_t b = 0; b < (lab && bits == 8 ? 3 : bands); ++b) {
                                const double top = level(int(i), x, y, b);
                                // Transparent: the navy alone; opaque: the flatten below.
                                const double want = a == 0 ? level(columns - 1, x, y, b)
                                                           : level(int(i), x, y + kHeight, b);
                                // The two cases are kept apart so that a failure tells whether
                                // hidden colour covered the navy or opaque colour was converted
                                // wrongly. The exact comparison with 0 holds because alphaAt()
                                // returns a true zero there.
                                double& worst = a == 0 ? worstClear : worstOpaque;
                                worst = std::max(worst, std::abs(top - want));
                            }
                        }
                    EXPECT_LE(worstClear, 2.0) << names[i] << " where transparent";
                    EXPECT_LE(worstOpaque, 2.0) << names[i] << " where opaque";
                }
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
}

// ---- Opaque grey with an alpha band ------------------------------------------------------------

namespace
{

// A grey ramp, 8 or 16 bits, with an alpha band that is opaque everywhere when `alpha`.
void writeOpaqueGrey(const std::string& path, int bits, bool alpha)
{
    std::vector<uint8_t> bytes;
    const auto put = [&](int v) { appendSample(bytes, bits, v); };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int v = (x * 13 + y * 7) % 256;
            // Multiplying by 257 spreads 0 to 255 over the 16-bit range, and adding y fills in low
            // bits that an 8-bit file could not hold: 165 in row 5 becomes 42405 + 5 = 42410.
            // Nothing is added at 255, where 65535 would wrap round to 0.
            put(bits == 8 ? v : v * 257 + (v == 255 ? 0 : y));
            if (alpha)
                put(bits == 8 ? 255 : 65535);
        }
    // The band count follows `alpha`, as the loop above puts a second sample after each grey one
    // in that case.
    VipsImage* memory = vips_image_new_from_memory_copy(
        bytes.data(), bytes.size(), kWidth, kHeight, alpha ? 2 : 1,
        bits == 8 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_copy(memory, &typed, "interpretation",
                        bits == 8 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr),
              0);
    // The file format is chosen by libvips from the extension, so one function writes both the PNG
    // and the TIFF.
    EXPECT_EQ(vips_image_write_to_file(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

} // namespace

// A grey source's opaque pixels are converted alike whether or not the file has an alpha band:
// grey with an opaque alpha band, as PNG and TIFF, lands within a level of the same grey
// without it, on pages of every colour space.
TEST_F(ProbeAlphaConversions, OpaqueGreyWithAlphaMatchesGreyWithoutIt)
{
    std::vector<std::string> names;
    for (const int bits : {8, 16})
        for (const char* extension : {".png", ".tif"}) {
            const std::string name = "opaque" + std::to_string(bits) + extension;
            // Unlike the flattens made by SetUp(), both files of a pair have the same format and
            // depth here, so the alpha band is the one thing that differs between them.
            writeOpaqueGrey(folder.file(name), bits, true);
            writeOpaqueGrey(folder.file("flat-" + name), bits, false);
            names.push_back(name);
        }
    std::string sourceList, objects;
    int id = 0;
    for (size_t i = 0; i < names.size(); ++i)
        for (const bool flat : {false, true}) {
            const std::string n = std::to_string(++id);
            sourceList += "<Source Id=\"" + n + "\" URL=\"" +
                          folder.file((flat ? "flat-" : "") + names[i]) + "\"/>";
            objects += "<Object Id=\"" + n + "\" SourceID=\"" + n + "\" left=\"" +
                       std::to_string(i * kWidth) + "\" top=\"" +
                       std::to_string(flat ? kHeight : 0) + "\"/>";
        }
    const int columns = int(names.size());
    // Grey pages are included as well, where the source is already in the page's kind of colour.
    for (const char* space : {"RGB", "CMYK", "LAB", "GRAY"})
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(space) + " " + std::to_string(bits) + " bits");
            [&] {
                CRipEngineData* handle = create(
                    pageJob(space, bits, sourceList, objects, columns * kWidth, 2 * kHeight));
                ASSERT_NE(handle, nullptr);
                long size = 0;
                int width = 0, height = 0;
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
                ASSERT_EQ(height, 2 * kHeight);
                std::vector<uint8_t> pixels(static_cast<size_t>(size));
                ASSERT_EQ(qorRE_GetRect(handle, nullptr, pixels.data(), &size, nullptr, nullptr, 0),
                          0);
                const bool lab = std::string(space) == "LAB";
                const size_t sampleSize = bits == 16 ? 2 : 1;
                const size_t row = size_t(size) / size_t(height);
                const size_t bands = row / size_t(width) / sampleSize;
                // Alpha is opaque throughout, so no pixel is left out and the background plays no
                // part; what is measured is the conversion of the grey alone.
                for (size_t i = 0; i < names.size(); ++i) {
                    double worst = 0;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x)
                            for (size_t b = 0; b < (lab && bits == 8 ? 3 : bands); ++b) {
                                const size_t at =
                                    ((i * kWidth + size_t(x)) * bands + b) * sampleSize;
                                const double top = sampleLevel(&pixels[size_t(y) * row + at], b,
                                                               lab, sampleSize);
                                const double bottom = sampleLevel(
                                    &pixels[size_t(y + kHeight) * row + at], b, lab, sampleSize);
                                worst = std::max(worst, std::abs(top - bottom));
                            }
                    // Tighter than the limits of the other tests, since nothing is blended here
                    // and no rounding of a mix has to be allowed for.
                    EXPECT_LE(worst, 1.0) << names[i];
                }
                qorRE_CloseJob(&handles.back());
                handles.pop_back();
            }();
        }
}
