// NRipGradientTransformTest.cpp (qorRipEngine tests)

#include "NRipGradientTransform.h"

#include "MarksTestSupport.h"

#include "NColor.h"
#include "NGradient.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipVariables.h"
#include "NXML.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <array>
#include <cmath>
#include <memory>

using NRipGradientTransformTest = MarkTest;

namespace
{

// Each stop is a colour, "@" and its position from 0 to 255. A percentage of 100 picks the red end
// and 0 the blue end.
const char* const kRedToBlue = "255,0,0@0;0,0,255@255";

std::string gradientElement(const std::string& attributes, const char* stops = kRedToBlue,
                            const char* space = "RGB")
{
    return std::string("<Gradient Space=\"") + space + "\" " + attributes + ">" + stops +
           "</Gradient>";
}

// Row y of an 8-bit image as pixels of `bands` samples.
std::vector<std::vector<int>> row(const QorVImage& image, int y)
{
    const std::vector<unsigned char> p = pixelsOf(image);
    const int bands = image.Bands();
    std::vector<std::vector<int>> out;
    for (int x = 0; x < image.Xsize(); ++x) {
        // Offset in samples, which equals bytes only for 8-bit images: in a 4-pixel-wide RGB
        // image, pixel (2, 1) starts at (4 + 2) * 3 = 18.
        const size_t at = (size_t(y) * image.Xsize() + x) * bands;
        out.emplace_back(p.begin() + long(at), p.begin() + long(at + bands));
    }
    return out;
}

// Lengths of the runs of equal pixels along a row, over the first `width` columns.
std::vector<int> runs(const std::vector<std::vector<int>>& pixels, int width)
{
    std::vector<int> lengths;
    // Column 0 opens the first run and is tested first, so the column before it is not read. Red,
    // blue, blue gives {1, 2}. The width must not exceed the row's length.
    for (int x = 0; x < width; ++x)
        if (x == 0 || pixels[size_t(x)] != pixels[size_t(x - 1)])
            lengths.push_back(1);
        else
            ++lengths.back();
    return lengths;
}

// Stands in for a job's variables: each "${x}" in a text becomes "7px". The search restarts from
// the beginning after every replacement and ends because "7px" doesn't contain the pattern.
class LengthVariables : public NRipVariables
{
public:
    LengthVariables() : NRipVariables("Variables", nullptr) {}
    int ReplaceStringVariables(std::string* text, int, unsigned long) override
    {
        for (size_t p; (p = text->find("${x}")) != std::string::npos;)
            text->replace(p, 4, "7px");
        return 0;
    }
};

const std::vector<int> kRed = {255, 0, 0};
const std::vector<int> kBlue = {0, 0, 255};

} // namespace

// Lays patches side by side and checks their colours and widths in row 0. The 9s of the page are
// what remains wherever the strip doesn't reach.
TEST_F(NRipGradientTransformTest, StripPatchesFollowThePercentages)
{
    // The parsed XML is freed at the end of this statement, so the gradient has to have taken over
    // its stops by then.
    NGradient reference(*std::unique_ptr<NXML>(makeXML(gradientElement(""))), nullptr, nullptr,
                        0);
    std::vector<int> middle(3);
    {
        unsigned char v[3];
        // Entry 128 is the halfway colour that the 50 percent patch must show.
        reference[128].Value(3, v);
        middle = {v[0], v[1], v[2]};
    }
    struct Case
    {
        const char* attributes;
        std::vector<std::vector<int>> expected; // row 0, from column 0
        std::vector<int> runLengths;            // of row 0 over the strip's width
        int width;
    };
    // Without attributes the strip is a single red pixel. Seven patches in 10 pixels have their
    // edges at k * 10 / 7, rounded to 1, 3, 4, 6, 7, 9 and 10, hence the widths 1, 2, 1, 2, 1, 2,
    // 1. A percentage above 100 and a percentbase of 0 both end at the first stop.
    const Case cases[] = {
        {"", {kRed, {9, 9, 9}}, {1}, 1},
        {R"(percentages="100,50,0" width="300px")", {}, {100, 100, 100}, 300},
        {R"(percentages="100,0,100,0,100,0,100" width="10px")", {kRed, kBlue, kBlue},
         {1, 2, 1, 2, 1, 2, 1}, 10},
        {R"(percentages="150" width="2px")", {kRed, kRed}, {2}, 2},
        {R"(percentbase="0" percentages="20" width="2px")", {kRed, kRed}, {2}, 2},
    };
    const QorVImage in = flatImage(320, 8, 3, 9, VIPS_INTERPRETATION_sRGB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto t = scene.add<NRipGradientTransform>(gradientElement(c.attributes));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        const auto pixels = row(out, 0);
        for (size_t x = 0; x < c.expected.size(); ++x)
            EXPECT_EQ(pixels[x], c.expected[x]) << "column " << x;
        EXPECT_EQ(runs(pixels, c.width), c.runLengths);
        // One column from each of the three 100-pixel patches.
        if (c.width == 300) {
            EXPECT_EQ(pixels[0], kRed);
            EXPECT_EQ(pixels[150], middle);
            EXPECT_EQ(pixels[299], kBlue);
        }
        // No case sets a height, so the strip is one row high and row 1 still shows the page.
        EXPECT_EQ(row(out, 1)[0], (std::vector<int>{9, 9, 9}));
    }
}

// Values below 0 end at the last stop, values above 100 at the first, and an empty list acts like
// 100.
TEST_F(NRipGradientTransformTest, OutOfRangeTokensAndNoTokenTakeTheEndStops)
{
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"-20", kBlue}, {"", kRed}, {"150", kRed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto t = scene.add<NRipGradientTransform>(gradientElement(R"(width="3px")"));
        ASSERT_NE(t, nullptr);
        // Set after the element has been loaded and added, so the list reaches Link without
        // passing through the XML.
        t->SetAttributeForKey("percentages", c.first, 1);
        QorVImage out;
        ASSERT_EQ(t->Link(flatImage(4, 2, 3, 9, VIPS_INTERPRETATION_sRGB), out), 0);
        const auto pixels = row(out, 0);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixels[size_t(x)], c.second);
    }
}

TEST_F(NRipGradientTransformTest, LengthsInPixelsAndScale)
{
    struct Case
    {
        const char* attributes;
        double dpi;
        double sx, sy;
        std::vector<int> box; // of red in the output
    };
    // A resolution of 0 counts as 72 dpi, so 72pt, a plain 72 and 1in all come to 72 pixels, while
    // 25.4mm at 300 dpi is one inch or 300 pixels. The matrix scales position and size alike: left
    // 10 * 2 = 20, top 10 * 3 = 30. A width of 0.4 pixel draws nothing, and Link still succeeds.
    const Case cases[] = {
        {R"(width="72pt" height="1px")", 0, 1, 1, {0, 0, 72, 1}},
        {R"(width="72" height="1px")", 0, 1, 1, {0, 0, 72, 1}},
        {R"(width="1in" height="1px")", 0, 1, 1, {0, 0, 72, 1}},
        {R"(width="25.4mm" height="1px")", 300, 1, 1, {0, 0, 300, 1}},
        {R"(left="10px" top="10px" width="10px" height="10px")", 72, 2, 3, {20, 30, 20, 30}},
        {R"(width="0.4px" height="5px")", 72, 1, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        scene.object.resolutionX = scene.object.resolutionY = c.dpi;
        scene.object.SetGlobalMatrix(QorVTransform(c.sx, 0, 0, c.sy, 0, 0));
        auto t = scene.add<NRipGradientTransform>(gradientElement(c.attributes));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(flatImage(320, 64, 3, 9, VIPS_INTERPRETATION_sRGB), out), 0);
        // In the red band the strip is 255 and the page 9, so the box of 255 is the strip's left,
        // top, width and height.
        EXPECT_EQ(boxOf(out, 255), c.box);
    }
    // The scene's object is changed in place, so identity and 72 dpi are put back.
    scene.object.SetGlobalMatrix(QorVTransform());
    scene.object.resolutionX = scene.object.resolutionY = 72;
}

TEST_F(NRipGradientTransformTest, VariableInLeftIsReplaced)
{
    NRipBasePtrArray scope;
    // The variables have to be in scope when the element is added, as the reference in "left" is
    // resolved against this array.
    scope.push_back(new NRipBaseSharedPtr(new LengthVariables));
    auto t = scene.add<NRipGradientTransform>(gradientElement(R"(left="${x}")"), &scope);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(scene.refactored, 0);
    QorVImage out;
    ASSERT_EQ(t->Link(flatImage(10, 2, 3, 9, VIPS_INTERPRETATION_sRGB), out), 0);
    // Only "left" is given, so the strip has its default size of one pixel, moved to column 7.
    EXPECT_EQ(boxOf(out, 255), (std::vector<int>{7, 0, 1, 1}));
}

// An ink of 200 is stored as 255 - 200 = 55 in an 8-bit page. The same transform is linked to an
// 8-bit and then a 16-bit page, so nothing from the first Link may fix the depth of the second.
TEST_F(NRipGradientTransformTest, InksAreStoredInverted)
{
    const char* const stops = "200,40,0,10@0;0,0,0,0@255";
    NGradient reference(*std::unique_ptr<NXML>(makeXML(gradientElement("", stops, "CMYK"))),
                        nullptr, nullptr, 0);
    unsigned char v8[4];
    unsigned short v16[4];
    // The type of the buffer selects the depth in which Value answers.
    reference[0].Value(4, v8);
    reference[0].Value(4, v16);
    auto t = scene.add<NRipGradientTransform>(gradientElement(R"(width="2px")", stops, "CMYK"));
    ASSERT_NE(t, nullptr);
    QorVImage out8, out16;
    ASSERT_EQ(t->Link(flatImage(4, 2, 4, 0, VIPS_INTERPRETATION_CMYK), out8), 0);
    ASSERT_EQ(t->Link(typedImage(std::vector<uint16_t>(4 * 2 * 4, 0), 4, 2, 4,
                                 VIPS_INTERPRETATION_CMYK), out16), 0);
    const auto p8 = samplesOf<uint8_t>(out8);
    const auto p16 = samplesOf<uint16_t>(out16);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p8[size_t(i)], 255 - v8[i]) << "ink " << i;
        EXPECT_EQ(p16[size_t(i)], 65535 - v16[i]) << "ink " << i;
    }
}

TEST_F(NRipGradientTransformTest, BorderFramesTheStrip)
{
    const std::vector<int> green = {0, 255, 0};
    struct Case
    {
        const char* attributes;
        int width, height;
    };
    // The "@x" after the first border colour must not disturb it. A strip one pixel high consists
    // of edge pixels alone, so it turns green from end to end.
    const Case cases[] = {{R"(width="5px" height="4px" borderColor="0,255,0@x")", 5, 4},
                          {R"(width="5px" height="1px" borderColor="0,255,0")", 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto t = scene.add<NRipGradientTransform>(gradientElement(c.attributes));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(flatImage(8, 6, 3, 9, VIPS_INTERPRETATION_sRGB), out), 0);
        for (int y = 0; y < c.height; ++y) {
            const auto pixels = row(out, y);
            for (int x = 0; x < c.width; ++x) {
                const bool edge = x == 0 || y == 0 || x == c.width - 1 || y == c.height - 1;
                EXPECT_EQ(pixels[size_t(x)], edge ? green : kRed) << x << ", " << y;
            }
            // The first column past the strip keeps the page's colour: the border is drawn inside
            // the given width, not around it.
            EXPECT_EQ(pixels[size_t(c.width)], (std::vector<int>{9, 9, 9}));
        }
    }
}

namespace
{

// Record of what the host callback was asked, plus the call that should fail. Queries and stops
// share one count starting at 0, so failAt 0 hits the query and 1 the first stop, while 1000 is
// beyond the calls made here.
struct Substitution
{
    int queries = 0;
    int stops = 0;
    int queryFormat = -1;
    std::string path;
    int failAt = 1000; // the call (0: the query) that answers -1
};

int substitute(void* values, int, int* format, char* profile, int, char*, int, unsigned long*,
               void* data)
{
    auto& s = *static_cast<Substitution*>(data);
    // Taken before the counters move, which makes the first call number 0.
    const int call = s.queries + s.stops;
    // A null values pointer marks the query that comes before the stops; any other call carries a
    // stop's colour.
    if (!values) {
        ++s.queries;
        s.queryFormat = *format;
        s.path = profile;
    }
    else {
        ++s.stops;
    }
    // A positive answer accepts the call. The values are left as they came, so the gradient keeps
    // its own colours.
    return call == s.failAt ? -1 : 1;
}

} // namespace

TEST_F(NRipGradientTransformTest, ColourSubstitutionAsksTheHost)
{
    struct Case
    {
        int failAt;
        const char* report;
    };
    // The failing call decides the message: a refused query is reported as a colour error, a
    // refused stop as a gradient error. An empty report stands for success.
    const Case cases[] = {{1000, ""},
                          {0, "Gradient transformation error: Color substitution error"},
                          {1, "Gradient transformation error: Gradient substitution error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        Substitution s;
        s.failAt = c.failAt;
        scene.job->SetColorSustitutionFn(&substitute, &s);
        auto t = scene.add<NRipGradientTransform>(
            gradientElement(R"(name="Red" percentages="100,0" width="4px")"));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        const int link = t->Link(flatImage(4, 2, 3, 9, VIPS_INTERPRETATION_sRGB), out);
        // The job would otherwise keep a pointer to s, which dies at the end of this pass. The
        // callback is removed before the checks, so no early exit can skip it.
        scene.job->SetColorSustitutionFn(nullptr, nullptr);
        EXPECT_EQ(s.queries, 1);
        EXPECT_EQ(s.queryFormat, int(NColor::FormatColorFromSpace(1, 8)));
        if (!*c.report) {
            EXPECT_EQ(link, 0);
            // The gradient has two stops, and the host must be asked about both at least once.
            EXPECT_GE(s.stops, 2);
            EXPECT_EQ(row(out, 0)[0], kRed);
            continue;
        }
        EXPECT_EQ(link, 1);
        EXPECT_EQ(handler.reports, std::vector<std::string>{c.report});
        handler.reports.clear();
    }
}

// A five-band page can't take the gradient's colours directly. The first half links without a job
// above the transform, the second with a job whose output module is set, and each must fail with
// its own message.
TEST_F(NRipGradientTransformTest, MultibandStripNeedsAJobAndItsOutputModule)
{
    const QorVImage in = flatImage(4, 2, 5, 9, VIPS_INTERPRETATION_MULTIBAND);
    {
        // Built by hand because the shared scene always brings a job. The object and the manager
        // are declared before the transform, so they are destroyed after it and its parent pointer
        // stays valid.
        TestObject alone("");
        NRipTransformManager manager;
        manager.SetParent(&alone);
        std::unique_ptr<NXML> xml(makeXML(gradientElement("")));
        NRipGradientTransform t;
        ASSERT_EQ(t.SetData(xml.get()), 0);
        t.SetParent(&manager);
        // Data, parent and Refactor come before Link, so that the missing job is the only thing
        // left to fail.
        ASSERT_EQ(t.Refactor(0, nullptr), 0);
        QorVImage out;
        EXPECT_EQ(t.Link(in, out), 1);
        EXPECT_EQ(handler.reports,
                  std::vector<std::string>{"Gradient transformation error: Missing job"});
        handler.reports.clear();
    }
    setOutputModule("0");
    auto t = scene.add<NRipGradientTransform>(gradientElement(""));
    ASSERT_NE(t, nullptr);
    QorVImage out;
    vips_error_clear();
    EXPECT_EQ(t->Link(in, out), 1);
    // This message comes from the conversion itself, so the job and its module were found.
    EXPECT_EQ(handler.reports, std::vector<std::string>{"VIPS error: nscmm_gen: NSCMM support disabled\n"});
    handler.reports.clear();
}

TEST_F(NRipGradientTransformTest, EightBitLabIsPackedAsLabQ)
{
    // Only the checksum is needed: it serves below as the tag that names the page's profile, so
    // the profile can be closed at once.
    qorCMMProfile profile = qorCMM_LockProfile(qorCMM_LoadStandardProfile(0), 1);
    ASSERT_NE(profile, nullptr);
    const int checksum = int(qorCMM_ChecksumProfile(profile));
    qorCMM_CloseProfile(&profile);

    // A LabQ image tagged with the cached Lab profile: the gradient is drawn as it is.
    VipsImage* plain = nullptr;
    VipsImage* packed = nullptr;
    ASSERT_EQ(vips_black(&plain, 4, 2, "bands", 3, nullptr), 0);
    VipsImage* lab3 = nullptr;
    // vips_black makes 8-bit samples. Packing to LabQ is meant for float Lab, hence the cast and
    // the explicit type.
    ASSERT_EQ(vips_cast(plain, &lab3, VIPS_FORMAT_FLOAT, nullptr), 0);
    lab3->Type = VIPS_INTERPRETATION_LAB;
    ASSERT_EQ(vips_Lab2LabQ(lab3, &packed, nullptr), 0);
    QorVImage in(packed);
    // libvips counts resolution in pixels per millimetre, so 72 dpi is 72 / 25.4.
    QorVImage memory = in.copy_set(VIPS_INTERPRETATION_LABQ, 72 / 25.4, 72 / 25.4, 0, 0);
    vips_image_set_int(memory.image(), "qor-icc-checksum", checksum);

    const char* const stops = "200,100,150@0";
    // The expected bytes are made independently of the strip: the gradient's Lab value is written
    // to a single float pixel, and libvips packs that pixel itself.
    NGradient reference(*std::unique_ptr<NXML>(makeXML(gradientElement("", stops, "LAB"))),
                        nullptr, nullptr, 0);
    double values[3];
    reference[0].Value(3, values);
    float colour[3] = {float(values[0]), float(values[1]), float(values[2])};
    // The samples are copied, so the image doesn't depend on the local array.
    VipsImage* one =
        vips_image_new_from_memory_copy(colour, sizeof colour, 1, 1, 3, VIPS_FORMAT_FLOAT);
    one->Type = VIPS_INTERPRETATION_LAB;
    VipsImage* oneQ = nullptr;
    ASSERT_EQ(vips_Lab2LabQ(one, &oneQ, nullptr), 0);
    const std::vector<unsigned char> expected = pixelsOf(QorVImage(oneQ));

    auto t = scene.add<NRipGradientTransform>(gradientElement(R"(width="2px")", stops, "LAB"));
    ASSERT_NE(t, nullptr);
    QorVImage out;
    ASSERT_EQ(t->Link(memory, out), 0);
    EXPECT_EQ(out.Coding(), VIPS_CODING_LABQ);
    const std::vector<unsigned char> strip = pixelsOf(out);
    // A LabQ pixel takes four bytes, so these are the strip's first pixel.
    ASSERT_GE(strip.size(), 4u);
    EXPECT_EQ(std::vector<unsigned char>(strip.begin(), strip.begin() + 4), expected);
    g_object_unref(oneQ);
    g_object_unref(one);
    g_object_unref(packed);
    g_object_unref(lab3);
    g_object_unref(plain);
}

namespace
{

// A flat image of one pixel repeated, in 8-bit, 16-bit, signed 16-bit or float samples.
QorVImage flatPixels(const std::vector<double>& pixel, int width, int height, VipsBandFormat format,
                     VipsInterpretation type)
{
    const int bands = int(pixel.size());
    if (format == VIPS_FORMAT_FLOAT) {
        std::vector<float> samples;
        for (int i = 0; i < width * height; ++i)
            for (double v : pixel)
                samples.push_back(float(v));
        return typedImage(samples, width, height, bands, type);
    }
    if (format == VIPS_FORMAT_UCHAR) {
        std::vector<uint8_t> samples;
        for (int i = 0; i < width * height; ++i)
            for (double v : pixel)
                samples.push_back(uint8_t(v));
        return typedImage(samples, width, height, bands, type);
    }
    std::vector<uint16_t> samples;
    // Negative Lab values go through int32_t because converting a negative double straight to an
    // unsigned type is undefined. -128 becomes 65408.
    for (int i = 0; i < width * height; ++i)
        for (double v : pixel)
            samples.push_back(uint16_t(int32_t(v)));
    QorVImage image = typedImage(samples, width, height, bands, type);
    // Relabels the same bits as signed, which turns 65408 back into -128. No sample is converted.
    if (format == VIPS_FORMAT_SHORT)
        image = image.copy_morph(bands, VIPS_FORMAT_SHORT, VIPS_CODING_NONE);
    return image;
}

// The samples of pixel (x, y) read as the image's band format.
std::vector<double> pixelAt(const QorVImage& image, int x, int y)
{
    const std::vector<unsigned char> bytes = pixelsOf(image);
    const int bands = image.Bands();
    const size_t size = vips_format_sizeof(VipsBandFormat(image.BandFmt()));
    // Byte offset of the pixel: in an 8-pixel-wide, four-band 16-bit image, pixel (2, 1) starts at
    // (8 + 2) * 4 * 2 = 80.
    const unsigned char* p = bytes.data() + (size_t(y) * image.Xsize() + x) * bands * size;
    std::vector<double> out;
    for (int b = 0; b < bands; ++b, p += size) {
        switch (VipsBandFormat(image.BandFmt())) {
        case VIPS_FORMAT_UCHAR: out.push_back(*p); break;
        case VIPS_FORMAT_USHORT: out.push_back(*reinterpret_cast<const uint16_t*>(p)); break;
        case VIPS_FORMAT_SHORT: out.push_back(*reinterpret_cast<const int16_t*>(p)); break;
        case VIPS_FORMAT_FLOAT: out.push_back(*reinterpret_cast<const float*>(p)); break;
        // An unexpected format fails the test and leaves the vector empty, so the caller's
        // comparison fails as well.
        default: ADD_FAILURE() << "format " << int(image.BandFmt()); break;
        }
    }
    return out;
}

} // namespace

// The strip takes the page's band format, bands and coding, so it inserts into pages of every
// depth: 16-bit Lab pages hold signed LabS samples, 8-bit Lab pages that are not packed hold
// plain 8-bit Lab, and a page's alpha band is fully opaque under the strip.
TEST_F(NRipGradientTransformTest, StripMatchesThePageFormat)
{
    // The tagged cases carry the checksum of this Lab profile; the untagged ones must give the
    // same strip without it.
    qorCMMProfile lab = qorCMM_LockProfile(qorCMM_LoadStandardProfile(0), 1);
    ASSERT_NE(lab, nullptr);
    const int labChecksum = int(qorCMM_ChecksumProfile(lab));
    qorCMM_CloseProfile(&lab);

    struct Case
    {
        const char* name;
        const char* space;
        const char* stops;
        VipsBandFormat format;
        VipsInterpretation type;
        std::vector<double> ground;   // the last sample is alpha when `alpha` is set
        bool tagged;
        bool alpha = false;
    };
    // Each entry pairs a page format with a gradient space it already matches, so the strip is
    // drawn without converting the page. The fractional, negative Lab stop of the first case would
    // lose its fractions if it went through 8 bits on the way.
    const Case cases[] = {
        {"LabS page", "LAB32", "12.5,-0.5,-64.25@0", VIPS_FORMAT_SHORT,
         VIPS_INTERPRETATION_LABS, {32767, 0, 0}, false},
        {"tagged LabS page", "LAB32", "50,60,40@0", VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS,
         {32767, 0, 0}, true},
        {"RGB 8", "RGB", "255,0,0@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, {9, 9, 9},
         false},
        {"RGB 16", "RGB", "255,0,0@0", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
         {2313, 2313, 2313}, false},
        {"CMYK 8", "CMYK", "200,40,0,10@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK,
         {0, 0, 0, 0}, false},
        {"CMYK 16", "CMYK", "200,40,0,10@0", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK,
         {0, 0, 0, 0}, false},
        {"Lab 8", "LAB", "50,-20,30@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB,
         {255, 128, 128}, false},
        {"tagged Lab 8", "LAB", "50,-20,30@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB,
         {255, 128, 128}, true},
        {"Lab 8 with alpha", "LAB", "50,-20,30@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB,
         {255, 128, 128, 40}, true, true},
        {"RGB 8 with alpha", "RGB", "255,0,0@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
         {9, 9, 9, 0}, false, true},
        {"RGB 16 with alpha", "RGB", "255,0,0@0", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
         {2313, 2313, 2313, 100}, false, true},
        {"LabS with alpha", "LAB32", "50,60,40@0", VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS,
         {32767, 0, 0, 0}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wide = c.format != VIPS_FORMAT_UCHAR;
        const int max = wide ? 65535 : 255;
        // Alpha is not part of the gradient's colour, so it is left out of the count passed to
        // Value.
        const unsigned colours = unsigned(c.ground.size()) - (c.alpha ? 1 : 0);
        NGradient reference(
            *std::unique_ptr<NXML>(makeXML(gradientElement("", c.stops, c.space))), nullptr,
            nullptr, 0);
        std::vector<double> expected;
        const unsigned space = reference.Space();
        // LabS puts L from 0 to 100 on 0 to 32767, and a and b at 256 steps per unit. For the
        // first case 12.5 becomes 4095.875 and so 4096, -0.5 becomes -128, and -64.25 becomes
        // -16448.
        if (space == 3 && wide) {
            double v[3];
            reference[0].Value(3, v);
            expected = {std::round(v[0] * 32767 / 100), std::round(v[1] * 256),
                        std::round(v[2] * 256)};
        }
        else if (wide) {
            uint16_t v[4] = {};
            reference[0].Value(colours, v);
            expected.assign(v, v + colours);
        }
        else {
            uint8_t v[4] = {};
            reference[0].Value(colours, v);
            expected.assign(v, v + colours);
        }
        // Ink is stored as its complement here too, at the depth of the page: 255 - v or 65535 -
        // v.
        if (space == 4)
            for (double& v : expected)
                v = max - v;
        // Opaque is the largest value of the sample type, which for signed 16-bit samples is 32767
        // and not 65535. It is added after the inversion, which must not touch it.
        if (c.alpha)
            expected.push_back(c.format == VIPS_FORMAT_SHORT ? 32767 : max);

        QorVImage in = flatPixels(c.ground, 8, 6, c.format, c.type);
        if (c.tagged)
            vips_image_set_int(in.image(), "qor-icc-checksum", labChecksum);
        auto t = scene.add<NRipGradientTransform>(
            gradientElement(R"(left="2px" top="1px" width="3px" height="2px")", c.stops,
                            c.space));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        const int linked = t->Link(in, out);
        // Not an ASSERT, so a format that fails to link doesn't hide the results of the cases
        // after it.
        EXPECT_EQ(linked, 0);
        if (linked != 0)
            continue;
        EXPECT_EQ(int(out.BandFmt()), int(c.format));
        EXPECT_EQ(out.Bands(), int(c.ground.size()));
        EXPECT_EQ(out.Coding(), VIPS_CODING_NONE);
        EXPECT_EQ(out.Xsize(), 8);
        // The strip covers columns 2 to 4 and rows 1 to 2; these are its first and last pixels.
        for (const auto& xy : {std::pair<int, int>{2, 1}, {4, 2}})
            EXPECT_EQ(pixelAt(out, xy.first, xy.second), expected)
                << xy.first << ", " << xy.second;
        // Neighbours just left of, right of, above and below the strip, which must keep the page's
        // samples, alpha included.
        for (const auto& xy : {std::pair<int, int>{1, 1}, {5, 2}, {2, 0}, {4, 3}})
            EXPECT_EQ(pixelAt(out, xy.first, xy.second), c.ground)
                << xy.first << ", " << xy.second;
    }
}

// A page with an alpha band that is converted into the gradient's space keeps its alpha, at the
// depth of the converted page: the colour bands are those of the same page without alpha, the
// page's alpha stays beside the strip and is opaque under it. An 8-bit page converted into Lab
// holds plain 8-bit Lab, as LabQ has no room for the alpha.
TEST_F(NRipGradientTransformTest, ConvertedPageKeepsItsAlpha)
{
    struct Case
    {
        const char* name;
        const char* space;
        const char* stops;
        VipsBandFormat format;
        VipsInterpretation type;
        std::vector<double> ground;     // with alpha
        VipsBandFormat outFormat;
        VipsInterpretation outType;
        int outBands;
        double alpha;                   // the page's alpha after the conversion
        double opaque;
    };
    // Alpha follows the depth of the converted page. From 8 to 16 bits it is multiplied by 257, as
    // 255 * 257 = 65535, so 40 becomes 10280. From unsigned to signed 16 bits it is halved, 100 to
    // 50. A float alpha of 0.9 gives 0.9 * 257 = 231.3 and so 231; cutting it to a whole number
    // before scaling would give 0.
    const Case cases[] = {
        {"grey 8 into RGB", "RGB", "255,0,0@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W,
         {9, 40}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_RGB, 4, 40, 255},
        {"grey 16 into CMYK", "CMYK", "200,40,0,10@0", VIPS_FORMAT_USHORT,
         VIPS_INTERPRETATION_GREY16, {2313, 100}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK,
         5, 100, 65535},
        {"RGB 8 into Lab", "LAB", "50,-20,30@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
         {9, 9, 9, 40}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB, 4, 40, 255},
        {"Lab 8 into CMYK", "CMYK", "200,40,0,10@0", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB,
         {150, 120, 140, 40}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, 5, 40, 255},
        {"float Lab into RGB 16", "RGB", "255,0,0@0", VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB,
         {60, 10, -10, 40}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, 4, 40 * 257, 65535},
        {"RGB 16 into LabS", "LAB32", "50,-20,30@0", VIPS_FORMAT_USHORT,
         VIPS_INTERPRETATION_RGB16, {2313, 2313, 2313, 100}, VIPS_FORMAT_SHORT,
         VIPS_INTERPRETATION_LABS, 4, 50, 32767},
        {"float Lab with a fractional alpha into RGB 16", "RGB", "255,0,0@0", VIPS_FORMAT_FLOAT,
         VIPS_INTERPRETATION_LAB, {60, 10, -10, 0.9}, VIPS_FORMAT_USHORT,
         VIPS_INTERPRETATION_RGB16, 4, 231, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same colour without its last sample, the alpha. Linking this page gives the
        // reference for the colour bands.
        const std::vector<double> plainGround(c.ground.begin(), c.ground.end() - 1);
        const std::string element = gradientElement(
            R"(left="2px" top="1px" width="3px" height="2px")", c.stops, c.space);
        // Two transforms from one element, one per page, so neither Link can influence the other.
        auto plainT = scene.add<NRipGradientTransform>(element);
        auto alphaT = scene.add<NRipGradientTransform>(element);
        ASSERT_NE(plainT, nullptr);
        ASSERT_NE(alphaT, nullptr);
        QorVImage plainOut, alphaOut;
        ASSERT_EQ(plainT->Link(flatPixels(plainGround, 8, 6, c.format, c.type), plainOut), 0);
        ASSERT_EQ(alphaT->Link(flatPixels(c.ground, 8, 6, c.format, c.type), alphaOut), 0);
        EXPECT_EQ(int(alphaOut.BandFmt()), int(c.outFormat));
        EXPECT_EQ(int(alphaOut.Type()), int(c.outType));
        EXPECT_EQ(alphaOut.Coding(), VIPS_CODING_NONE);
        ASSERT_EQ(alphaOut.Bands(), c.outBands);
        // Without alpha, an 8-bit page converted to Lab comes back packed as LabQ. It is unpacked
        // to plain 8-bit Lab so that its three bands can be compared with those of the page with
        // alpha.
        const bool packed = plainOut.Coding() == VIPS_CODING_LABQ;
        const QorVImage plain = packed ? plainOut.qorLabQ2LabPS() : plainOut;
        ASSERT_EQ(plain.Bands(), c.outBands - 1);
        // The first two points are opposite corners of the strip; the others lie just left of,
        // right of and below it.
        for (const auto& xy : {std::pair<int, int>{2, 1}, {4, 2}, {1, 1}, {5, 2}, {4, 3}}) {
            // The strip's area as half-open ranges: left 2 plus width 3 ends before column 5, top
            // 1 plus height 2 before row 3.
            const bool under = xy.first >= 2 && xy.first < 5 && xy.second >= 1 && xy.second < 3;
            std::vector<double> expected = pixelAt(plain, xy.first, xy.second);
            expected.push_back(under ? c.opaque : c.alpha);
            EXPECT_EQ(pixelAt(alphaOut, xy.first, xy.second), expected)
                << xy.first << ", " << xy.second;
        }
    }
}
